#include "eval/KivEvalServices.h"

#include <memory>
#include <string_view>

#include "eval/KivExpressions.h"
#include "eval/KivTempEngine.h"
#include "storage/KivStorageHooks.h"

namespace {

std::unique_ptr<TKivRecordCondition> ParseCursorFilter(TKivCursor& cursor, std::string_view text,
                                                       bool partialCompare, bool caseInsensitive) {
  return TKivExpression::ParseFilter(cursor, text, partialCompare, caseInsensitive);
}

std::unique_ptr<TKivDatabaseData> MakeTemporaryDatabase() {
  return std::make_unique<TKivTemporaryDatabaseData>();
}

}  // namespace

void KivRegisterEvalServices() {
  static const bool registered = [] {
    KivRegisterFilterParser(&ParseCursorFilter);
    KivRegisterTemporaryDatabase(&MakeTemporaryDatabase);
    return true;
  }();
  (void)registered;
}
