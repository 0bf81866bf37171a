// What the SQL processor and its commands need of the component that owns
// them, the query component of the layer above: the settings a statement
// inherits, and deleting rows the way the owner's database reports
// deletions. The query component implements it and hands it to the
// processor it creates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TKivRowSet;

class TKivSQLOwner {
 public:
  virtual ~TKivSQLOwner() = default;

  // The database, session and storage a statement's tables default to.
  virtual const std::string& DatabaseName() const = 0;
  virtual const std::string& SessionName() const = 0;  // empty: the default session
  virtual bool InMemory() const = 0;
  // Whether the owner asks for a live (editable) result.
  virtual bool RequestLive() const = 0;
  // Deletes every row `rows` shows (a live result over one table): at once,
  // or one by one with the owner as the sender of the database's delete
  // events when it has any. `deleted` counts the rows as they go, so a
  // failure part-way leaves the number deleted before it.
  virtual void DeleteRows(TKivRowSet& rows, int32_t& deleted) = 0;
};

// The private table component a statement reaches its table through, for
// one execution: the owner's database and session, the table `name` (empty:
// none, for the database alone), in memory when the statement names MEMORY
// or the owner is set so.
std::unique_ptr<TKivRowSet> KivStatementTableRows(const TKivSQLOwner& owner, std::string_view name,
                                                  bool inMemory);
