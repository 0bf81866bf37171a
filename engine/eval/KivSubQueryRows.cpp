/*
 * Keeps the sub-query factory the query component registers and opens derived tables through it,
 * raising 30938 when none is registered; release and acquire ordering publishes a registration
 * across threads.
 */
#include "eval/KivSubQueryRows.h"

#include <atomic>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace {

// Constant-initialised: a registration during static initialisation finds it.
constinit std::atomic<TKivNewSubQueryRowSet> gNewSubQuery{nullptr};

}  // namespace

void KivRegisterSubQueryRowSet(TKivNewSubQueryRowSet factory) {
  gNewSubQuery.store(factory, std::memory_order_release);
}

std::unique_ptr<TKivRowSet> KivNewSubQueryRowSet(const TKivSubQuerySource& source) {
  const TKivNewSubQueryRowSet factory = gNewSubQuery.load(std::memory_order_acquire);
  if (factory == nullptr) KivRaise(30938, KivMsg::kNoTableComponents);
  return factory(source);
}
