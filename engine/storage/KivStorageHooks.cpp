#include "storage/KivStorageHooks.h"

#include <atomic>
#include <mutex>

#include "storage/KivLocalEngine.h"

namespace {

constinit std::atomic<TKivFilterParser> gFilterParser{nullptr};

// gTempMutex guards both, so that exactly one of the list's constructor
// and the registration adds "TEMP". A plain (constant-initialised) mutex:
// usable during static initialisation.
constinit std::mutex gTempMutex;
constinit TKivDatabaseFactory gTempFactory = nullptr;  // guarded by gTempMutex
constinit bool gListCreated = false;                   // guarded by gTempMutex

}  // namespace

void KivRegisterFilterParser(TKivFilterParser parser) {
  gFilterParser.store(parser, std::memory_order_release);
}

TKivFilterParser KivRegisteredFilterParser() {
  return gFilterParser.load(std::memory_order_acquire);
}

void KivRegisterTemporaryDatabase(TKivDatabaseFactory factory) {
  bool addNow = false;
  {
    std::lock_guard<std::mutex> lock(gTempMutex);
    if (gTempFactory != nullptr || factory == nullptr) return;
    gTempFactory = factory;
    addNow = gListCreated;
  }
  // Outside gTempMutex: the list takes its own lock.
  if (addNow) TKivDatabaseList::Instance().AddDatabase(factory());
}

TKivDatabaseFactory KivTemporaryDatabaseForNewList() {
  std::lock_guard<std::mutex> lock(gTempMutex);
  gListCreated = true;
  return gTempFactory;
}
