/*
 * Hands the storage layer a factory for temporary databases; the function-local static makes the
 * registration run once, however often or concurrently it is called.
 */
#include "eval/KivEvalServices.h"

#include <memory>

#include "eval/KivTempEngine.h"
#include "storage/KivStorageHooks.h"

namespace {

std::unique_ptr<TKivDatabaseData> MakeTemporaryDatabase() {
  return std::make_unique<TKivTemporaryDatabaseData>();
}

}  // namespace

void KivRegisterEvalServices() {
  static const bool registered = [] {
    KivRegisterTemporaryDatabase(&MakeTemporaryDatabase);
    return true;
  }();
  (void)registered;
}
