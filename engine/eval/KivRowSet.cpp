/*
 * Keeps the two row-set factories the dataset layer registers and makes row sets through them. A
 * call made before any registration raises 30938 instead of calling a null pointer. The release
 * stores and acquire loads let a factory registered on one thread be seen, fully set up, by
 * callers on another.
 */
#include "eval/KivRowSet.h"

#include <atomic>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace {

constexpr int32_t kErrNoTableComponents = 30938;

// Constant-initialised, so a registration made while another library's
// statics are initialised finds them ready.
constinit std::atomic<TKivNewTableRowSet> gNewTable{nullptr};
constinit std::atomic<TKivNewResultRowSet> gNewResult{nullptr};

// Both makers share it, so each missing factory reports the same code and message.
[[noreturn]] void RaiseNotRegistered() {
  KivRaise(kErrNoTableComponents, KivMsg::kNoTableComponents);
}

}  // namespace

void KivRegisterRowSetFactories(TKivNewTableRowSet newTable, TKivNewResultRowSet newResult) {
  gNewTable.store(newTable, std::memory_order_release);
  gNewResult.store(newResult, std::memory_order_release);
}

std::unique_ptr<TKivRowSet> KivNewTableRowSet() {
  const TKivNewTableRowSet factory = gNewTable.load(std::memory_order_acquire);
  if (factory == nullptr) RaiseNotRegistered();
  return factory();
}

std::unique_ptr<TKivRowSet> KivNewResultRowSet(std::string_view sessionName, TKivFieldDefs& fields,
                                               TKivIndexDefs& indexes) {
  const TKivNewResultRowSet factory = gNewResult.load(std::memory_order_acquire);
  if (factory == nullptr) RaiseNotRegistered();
  return factory(sessionName, fields, indexes);
}
