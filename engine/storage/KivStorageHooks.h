// What storage needs from the layers above it, which it may not include:
//  - the parser of a cursor's filter text (the expression layer), used by
//    TKivLocalCursor::SetFilter(text);
//  - the temporary database "TEMP" (the temporary-table layer), listed by
//    TKivDatabaseList beside "MEMORY".
// The upper layer registers each once at its start-up. The slots are
// constant-initialised, so a registration made while another library's
// statics are being initialised finds them ready; registration order
// against the creation of the database list does not matter either (see
// KivRegisterTemporaryDatabase).
#pragma once

#include <memory>
#include <string_view>

class TKivCursor;
class TKivDatabaseData;
class TKivRecordCondition;

// Parses a dataset filter text into a condition bound to the cursor; fails
// with EKivException as the parser does (the text is the user's).
using TKivFilterParser = std::unique_ptr<TKivRecordCondition> (*)(TKivCursor& cursor,
                                                                  std::string_view text,
                                                                  bool partialCompare,
                                                                  bool caseInsensitive);
// Makes the one temporary database "TEMP" of the process.
using TKivDatabaseFactory = std::unique_ptr<TKivDatabaseData> (*)();

// Thread-safe; a later registration replaces the parser.
void KivRegisterFilterParser(TKivFilterParser parser);
// Null until registered.
TKivFilterParser KivRegisteredFilterParser();

// Thread-safe; only the first registration counts. When the database list
// exists already, "TEMP" is added to it now, else the list adds it when it
// is created; either way exactly once.
void KivRegisterTemporaryDatabase(TKivDatabaseFactory factory);
// For the database list's constructor only: marks the list as created and
// answers the factory registered so far (null: none yet, the registration
// will add "TEMP" itself).
TKivDatabaseFactory KivTemporaryDatabaseForNewList();
