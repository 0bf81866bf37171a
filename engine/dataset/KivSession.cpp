// Session list, sessions and database components.
#include "dataset/KivSession.h"

#include <algorithm>
#include <random>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "dataset/KivDataSet.h"
#include "dataset/KivFields.h"
#include "dataset/KivRowSets.h"
#include "eval/KivEvalServices.h"
#include "platform/KivText.h"
#include "sql/KivExpressionsParser.h"
#include "storage/KivLocalEngine.h"

namespace {

// The name the list's built-in default session carries; while that session is listed, no other
// session can take it, because SetSessionName rejects any name FindOther finds.
constexpr std::string_view kDefaultSessionName = "Default";

// Pseudo-random numbers for generated names: 0 .. limit - 1.
uint32_t RandomBelow(uint32_t limit) {
  // One generator for the whole process, seeded once from random_device; the mutex serialises
  // draws, since a shared mt19937 must not be advanced by two threads at once.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(mutex);
  // The distribution's bounds are inclusive, hence limit - 1: with 2147483647, as database
  // construction passes, results run from 0 to 2147483646.
  return std::uniform_int_distribution<uint32_t>(0, limit - 1)(generator);
}

// The name the engine session gets. The storage finds its process-wide
// databases by their exact upper-case names, while components compare names
// without regard to case, so 'memory' must reach "MEMORY".
std::string EngineDatabaseName(const std::string& name) {
  // AnsiSameText ignores case, so 'memory' or 'Memory' becomes the constant's exact spelling; any
  // other name passes unchanged.
  if (KivPlatform::AnsiSameText(name, kMemoryDatabaseName)) return std::string(kMemoryDatabaseName);
  if (KivPlatform::AnsiSameText(name, kTempDatabaseName)) return std::string(kTempDatabaseName);
  return name;
}

}  // namespace

// Holds a session's lock for one scope (Lock/Unlock on every exit path).
class TKivSessionLock {
 public:
  // With startIfInactive, the outermost lock also starts the session; if that start throws, Lock
  // has already undone itself, which matters because no destructor runs after a throwing
  // constructor.
  TKivSessionLock(TKivSession& session, bool write, bool startIfInactive = false)
      : session_(session) {
    session_.Lock(write, startIfInactive);
  }
  ~TKivSessionLock() { session_.Unlock(); }
  TKivSessionLock(const TKivSessionLock&) = delete;
  TKivSessionLock& operator=(const TKivSessionLock&) = delete;

 private:
  TKivSession& session_;
};

// --- session list -----------------------------------------------------------------

TKivSessionList& TKivSessionList::Instance() {
  static TKivSessionList list;
  return list;
}

TKivSessionList::TKivSessionList() {
  // The database list (and "MEMORY" in it) is created first, so it is
  // destroyed after the sessions that disconnect from it.
  TKivDatabaseList::Instance();
  // What storage needs from the layers above it (filter parser, "TEMP").
  KivRegisterEvalServices();
  KivRegisterSqlServices();
  // What the operators and commands need of this layer (table components).
  KivRegisterDatasetServices();
  // Built after every service is registered; as the first session added to the empty list, Add
  // marks it default.
  defaultSession_.reset(new TKivSession(*this, TKivSession::TDefaultTag{}));
}

TKivSessionList::~TKivSessionList() {
  std::vector<TKivSession*> sessions;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied under the mutex so the loop below can call Remove, which takes the same mutex,
    // without deadlock.
    sessions = sessions_;
  }
  // Newest sessions go first.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    TKivSession* session = *it;
    if (session == defaultSession_.get()) {
      // The default session's destructor stops it and removes it from the list itself.
      defaultSession_.reset();
      continue;
    }
    // The application still owns this one: stop it and cut its link.
    try {
      session->SetActive(false);
    } catch (const std::exception&) {
      // Shutdown has no one to report to; the databases are freed with the
      // database list anyway.
    }
    Remove(*session);
    // Cut so that the session's later destructor skips Remove on this list, and its Lock and
    // Unlock skip the engine lock.
    session->list_ = nullptr;
  }
}

void TKivSessionList::Add(TKivSession& session) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the first session ever added becomes default; removing it later does not pass the flag
  // on.
  if (sessions_.empty()) session.isDefault_ = true;
  sessions_.push_back(&session);
}

void TKivSessionList::Remove(TKivSession& session) {
  std::lock_guard<std::mutex> guard(mutex_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &session), sessions_.end());
}

int32_t TKivSessionList::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int32_t>(sessions_.size());
}

// Returns the first match in list order, compared without case; except lets a session test a name
// while ignoring itself.
TKivSession* TKivSessionList::FindOther(std::string_view name, const TKivSession* except) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (TKivSession* session : sessions_)
    if (session != except && KivPlatform::AnsiSameText(session->SessionName(), name))
      return session;
  return nullptr;
}

TKivSession* TKivSessionList::LookupSession(std::string_view name) const {
  // An empty name means the default session; the name "Default" also finds it through FindOther.
  if (name.empty()) return defaultSession_.get();
  return FindOther(name, nullptr);
}

TKivSession& TKivSessionList::SessionByName(std::string_view name) const {
  TKivSession* session = LookupSession(name);
  if (session == nullptr) KivRaiseFmt(20002, KivMsg::kInvalidSessionName, {name});
  return *session;
}

// --- session ----------------------------------------------------------------------

TKivSession::TKivSession(TKivComponent* owner)
    : TKivComponent(owner), list_(&TKivSessionList::Instance()) {
  // Each session registers with the process-wide list on construction, which makes the first one
  // default.
  list_->Add(*this);
}

TKivSession::TKivSession(TKivSessionList& list, TDefaultTag) : list_(&list) {
  sessionName_ = std::string(kDefaultSessionName);
  list_->Add(*this);
}

TKivSession::~TKivSession() {
  try {
    Stop();
  } catch (const std::exception&) {
    // A destructor has no one to report to; what did not disconnect goes
    // with the database list at shutdown.
  }
  // Databases the application owns outlive their session: they attach to
  // the session their SessionName names when they connect again.
  {
    TKivMutexLock guard(listMutex_);
    // Databases keep a pointer back to their session; it is cleared so none points at freed
    // memory, and DoConnect resolves SessionName again.
    for (TKivDatabase* database : databases_) database->session_ = nullptr;
    databases_.clear();
  }
  if (list_ != nullptr) list_->Remove(*this);
}

int32_t TKivSession::DatabaseCount() const {
  TKivMutexLock guard(listMutex_);
  return static_cast<int32_t>(databases_.size());
}

TKivDatabase& TKivSession::Database(int32_t i) const {
  TKivMutexLock guard(listMutex_);
  return *databases_[static_cast<size_t>(i)];
}

std::vector<TKivDatabase*> TKivSession::DatabasesSnapshot() const {
  TKivMutexLock guard(listMutex_);
  return databases_;
}

TKivDatabase* TKivSession::FindOtherNamed(std::string_view name, const TKivDatabase* except) const {
  TKivMutexLock guard(listMutex_);
  for (TKivDatabase* database : databases_)
    if (database != except && KivPlatform::AnsiSameText(database->DatabaseName(), name))
      return database;
  return nullptr;
}

void TKivSession::Lock(bool write, bool startIfInactive) {
  if (list_ != nullptr) {
    if (write)
      list_->EngineLock().BeginWrite();
    else
      list_->EngineLock().BeginRead();
  }
  ++lockDepth_;
  // Only the outermost lock may start the session, so nested locks taken during Start do not start
  // it again.
  if (lockDepth_ == 1 && startIfInactive && !active_) {
    try {
      SetActive(true);
    } catch (...) {
      // Undoes both the depth count and the engine lock taken above before the error goes on.
      Unlock();
      throw;
    }
  }
}

void TKivSession::Unlock() {
  // Must pair with each Lock; the depth drops even when there is no list.
  --lockDepth_;
  if (list_ != nullptr) list_->EngineLock().Release();
}

void TKivSession::SetActive(bool active) {
  // Repeated calls with the current state do nothing.
  if (active == active_) return;
  if (active)
    Start();
  else
    Stop();
}

void TKivSession::Start() {
  // The handler runs before the name check, so it can still give the session a name.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) KivDatabaseError(KivMsg::kSessionNameMissing);
  // A non-default session starts the default one first; the default skips this step, which would
  // otherwise call itself.
  if (!isDefault_ && list_ != nullptr) list_->DefaultSession().SetActive(true);
  TKivSessionLock lock(*this, true);
  active_ = true;
}

void TKivSession::Stop() {
  if (!active_) return;
  TKivSessionLock lock(*this, true);
  // Snapshot, because freeing a temporary detaches it from databases_ while the loop runs.
  const std::vector<TKivDatabase*> databases = DatabasesSnapshot();
  // Last attached goes first; temporaries are destroyed, while the application's databases are
  // only disconnected and stay attached.
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
    if ((*it)->Temporary())
      FreeTemporary(**it);
    else
      (*it)->Disconnect();
  }
  active_ = false;
}

// Example: Name "Sess" with "Sess_1" held by another session gives "Sess_2"; an empty Name gives
// "Session_1" when that name is free.
std::string TKivSession::NextAutoName() const {
  const std::string base = Name().empty() ? "Session" : Name();
  for (int n = 1;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (list_ == nullptr || list_->FindOther(candidate, this) == nullptr) return candidate;
  }
}

void TKivSession::SetAutoSessionName(bool on) {
  // Switching only while inactive; turning it on replaces the name at once, while turning it off
  // keeps the generated name.
  if (on == autoSessionName_) return;
  if (active_) KivDatabaseError(KivMsg::kActiveSessionOperation);
  autoSessionName_ = on;
  if (on) sessionName_ = NextAutoName();
}

void TKivSession::SetName(std::string_view name) {
  TKivComponent::SetName(name);
  // A rename regenerates the session name only while auto naming is on and the session is
  // inactive.
  if (autoSessionName_ && !active_) sessionName_ = NextAutoName();
}

void TKivSession::SetSessionName(std::string_view name) {
  if (autoSessionName_) KivDatabaseError(KivMsg::kAutoSessionNameEnabled);
  if (active_) KivDatabaseError(KivMsg::kActiveSessionOperation);
  // Duplicates compare without case and ignore this session, so re-setting its own name in other
  // case is allowed.
  if (list_ != nullptr && list_->FindOther(name, this) != nullptr)
    KivDatabaseErrorFmt(KivMsg::kDuplicateSessionName, {name});
  sessionName_ = std::string(name);
}

TKivDatabase* TKivSession::LookupDatabase(std::string_view name, const TKivComponent* owner) {
  TKivMutexLock guard(listMutex_);
  // The first pass prefers a shared database of the asking owner; the second takes any database of
  // that name, whatever its owner or HandleShared.
  if (owner != nullptr) {
    for (TKivDatabase* database : databases_)
      if (database->Owner() == owner && database->HandleShared &&
          KivPlatform::AnsiSameText(database->DatabaseName(), name))
        return database;
  }
  for (TKivDatabase* database : databases_)
    if (KivPlatform::AnsiSameText(database->DatabaseName(), name)) return database;
  return nullptr;
}

TKivDatabase* TKivSession::AcquireDatabase(std::string_view name, const TKivComponent* owner) {
  TKivDatabase* database = nullptr;
  {
    // A read lock that starts the session if it is inactive, released before any connecting.
    TKivSessionLock lock(*this, false, true);
    database = LookupDatabase(name, owner);
  }
  TKivDatabase* created = nullptr;
  // With no database of that name, a temporary one is made; it is owned by temporaries_ and takes
  // the session's KeepConnections.
  if (database == nullptr) {
    std::unique_ptr<TKivDatabase> temporary(
        new TKivDatabase(*this, name, TKivDatabase::TTemporaryTag{}));
    temporary->KeepConnection = KeepConnections;
    created = temporary.get();
    TKivMutexLock guard(listMutex_);
    temporaries_.push_back(std::move(temporary));
    database = created;
  }

  // A local database without a file name counts as reachable; otherwise the file is checked
  // through the connected engine session, or through a throwaway probe session.
  bool reachable = database->LocalDatabase && database->DatabaseFileName.empty();
  if (!reachable) {
    if (database->Connected()) {
      reachable = database->EngineSession()->DatabaseFileExists();
    } else {
      TKivLocalSession probe;
      probe.DatabaseFileName = database->DatabaseFileName;
      reachable = probe.DatabaseFileExists();
    }
  }
  if (!reachable) {
    // Only a temporary made by this call is freed; a found database is left as it was.
    if (created != nullptr) FreeTemporary(*created);
    return nullptr;
  }
  try {
    database->Connect();
  } catch (...) {
    if (created != nullptr) FreeTemporary(*created);
    throw;
  }
  // Each successful acquire adds one holder, to be given back through ReleaseDatabase.
  database->AddHolder();
  return database;
}

void TKivSession::ReleaseDatabase(TKivDatabase& database) {
  // RemoveHolder never goes below zero, so an extra release leaves 0.
  const int32_t left = database.RemoveHolder();
  // A database that is disconnecting is closing its datasets right now;
  // it finishes on its own.
  if (left != 0 || database.KeepConnection || database.disconnecting_) return;
  // The last holder out frees a temporary database outright; a named one is only disconnected.
  if (database.Temporary())
    FreeTemporary(database);
  else
    database.Disconnect();
}

void TKivSession::AttachDatabase(TKivDatabase& database) {
  TKivMutexLock guard(listMutex_);
  databases_.push_back(&database);
}

void TKivSession::DetachDatabase(TKivDatabase& database) {
  TKivMutexLock guard(listMutex_);
  databases_.erase(std::remove(databases_.begin(), databases_.end(), &database), databases_.end());
}

void TKivSession::FreeTemporary(TKivDatabase& database) {
  std::unique_ptr<TKivDatabase> doomed;
  {
    TKivMutexLock guard(listMutex_);
    auto it =
        std::find_if(temporaries_.begin(), temporaries_.end(),
                     [&](const std::unique_ptr<TKivDatabase>& p) { return p.get() == &database; });
    // A database not made by AcquireDatabase is ignored.
    if (it == temporaries_.end()) return;
    // Unlisted before it is destroyed, so its destructor sees a consistent
    // list; destroyed outside the mutex, as its destructor detaches itself.
    doomed = std::move(*it);
    temporaries_.erase(it);
  }
  doomed.reset();
}

// --- database ---------------------------------------------------------------------

TKivDatabase::TKivDatabase(TKivComponent* owner) : TKivComponent(owner) {
  databaseName_ = "KivDB_" + std::to_string(RandomBelow(2147483647u));
  auto* ownerSession = dynamic_cast<TKivSession*>(owner);
  // A session owner hosts the database; any other owner, or none, attaches it to the default
  // session.
  session_ = ownerSession != nullptr ? ownerSession : &TKivSessionList::Instance().DefaultSession();
  // Connecting attaches to the session SessionName names; one owned by a
  // session names that session, so it stays there.
  if (ownerSession != nullptr) sessionName_ = ownerSession->SessionName();
  session_->AttachDatabase(*this);
}

TKivDatabase::TKivDatabase(TKivSession& session, std::string_view name, TTemporaryTag)
    : TKivComponent(&session), databaseName_(name), temporary_(true), session_(&session) {
  session_->AttachDatabase(*this);
}

TKivDatabase::~TKivDatabase() {
  // Set first, so that ReleaseDatabase calls made while datasets let go return early instead of
  // freeing this object a second time.
  disconnecting_ = true;
  try {
    DoDisconnect();
  } catch (const std::exception&) {
    // A destructor has no one to report to; the engine session is freed
    // with this object either way.
  }
  // Datasets that still hold this database under other flags let go of it.
  std::vector<TKivDataSet*> left;
  {
    TKivReadLockGuard guard(lock_);
    left = dataSets_;
  }
  // Iterates over a copy, because DatabaseGone may unregister the dataset from dataSets_.
  for (TKivDataSet* dataSet : left) dataSet->DatabaseGone();
  if (session_ != nullptr) session_->DetachDatabase(*this);
}

void TKivDatabase::SetDatabaseName(std::string_view name) {
  if (Connected()) KivDatabaseError(KivMsg::kOpenDatabaseOperation);
  if (session_ == nullptr) {
    databaseName_ = std::string(name);
    return;
  }
  // An idle temporary of the same name is freed and the search repeats; any other clash raises.
  while (TKivDatabase* other = session_->FindOtherNamed(name, this)) {
    if (other->Temporary() && other->RefCount() == 0 && other->DataSetCount() == 0)
      session_->FreeTemporary(*other);
    else
      KivDatabaseError(KivMsg::kOpenDatabaseOperation);
  }
  // Other threads compare the names of a session's databases under its
  // list mutex.
  std::string copy(name);
  // LookupDatabase and FindOtherNamed read names under this mutex, so the swap happens under it
  // too.
  TKivMutexLock guard(session_->listMutex_);
  databaseName_.swap(copy);
}

void TKivDatabase::SetSessionName(std::string_view name) {
  if (Connected()) KivDatabaseError(KivMsg::kOpenDatabaseOperation);
  sessionName_ = std::string(name);
}

void TKivDatabase::SetConnected(bool connected) {
  if (connected)
    DoConnect();
  else
    DoDisconnect();
}

void TKivDatabase::MoveToSession(TKivSession& session) {
  if (session_ != nullptr) session_->DetachDatabase(*this);
  session.AttachDatabase(*this);
  session_ = &session;
}

void TKivDatabase::DoConnect() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(*this);
  if (databaseName_.empty() && !temporary_) KivDatabaseError(KivMsg::kDatabaseNameMissing);
  // A temporary database stays with the session that created it.
  TKivSession& session = temporary_ && session_ != nullptr
                             ? *session_
                             : TKivSessionList::Instance().SessionByName(sessionName_);
  if (&session != session_) MoveToSession(session);
  // Starts the session, and the default session before it, if either is inactive.
  session.SetActive(true);
  {
    TKivSessionLock lock(session, true);
    auto engine = std::make_unique<TKivLocalSession>();
    engine->DatabaseName = EngineDatabaseName(databaseName_);
    engine->DatabaseFileName = DatabaseFileName;
    engine->SetConnected(true);
    // The member is set only after SetConnected returns, so a throw there discards the half-made
    // engine session.
    engineSession_ = std::move(engine);
  }
  if (AfterConnect) AfterConnect(*this);
}

void TKivDatabase::DoDisconnect() {
  if (!Connected()) return;
  if (BeforeDisconnect) BeforeDisconnect(*this);
  // Kept and restored by TRestore on every exit, including errors, so a disconnect nested in the
  // destructor leaves the flag set.
  const bool wasDisconnecting = disconnecting_;
  disconnecting_ = true;
  struct TRestore {
    bool& flag;
    bool value;
    ~TRestore() { flag = value; }
  } restore{disconnecting_, wasDisconnecting};

  std::vector<TKivDataSet*> attached;
  {
    TKivReadLockGuard guard(lock_);
    // Copied because datasets may unregister while they release their connection.
    attached = dataSets_;
  }
  for (TKivDataSet* dataSet : attached) dataSet->ReleaseConnection();
  std::unique_ptr<TKivLocalSession> engine = std::move(engineSession_);
  if (engine->IsConnected()) engine->SetConnected(false);
  engine.reset();
  {
    TKivWriteLockGuard guard(lock_);
    // Holders are reset to zero, since every attached dataset has just let go.
    refCount_ = 0;
  }
  if (AfterDisconnect) AfterDisconnect(*this);
}

bool TKivDatabase::TableExists(std::string_view tableName) {
  // An empty name answers false without connecting.
  if (tableName.empty()) return false;
  const bool wasConnected = Connected();
  if (!wasConnected) {
    try {
      DoConnect();
    } catch (const std::exception&) {
      // A failed connect answers false instead of raising.
      return false;
    }
  }
  const bool exists = engineSession_->TableExists(tableName);
  // Disconnects only when this call made the connection.
  if (!wasConnected) DoDisconnect();
  return exists;
}

int32_t TKivDatabase::RefCount() const {
  TKivReadLockGuard guard(lock_);
  return refCount_;
}

int32_t TKivDatabase::DataSetCount() const {
  TKivReadLockGuard guard(lock_);
  return static_cast<int32_t>(dataSets_.size());
}

void TKivDatabase::RegisterDataSet(TKivDataSet& dataSet) {
  TKivWriteLockGuard guard(lock_);
  // A dataset registered twice is listed once.
  if (std::find(dataSets_.begin(), dataSets_.end(), &dataSet) == dataSets_.end())
    dataSets_.push_back(&dataSet);
}

void TKivDatabase::UnregisterDataSet(TKivDataSet& dataSet) {
  TKivWriteLockGuard guard(lock_);
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), &dataSet), dataSets_.end());
}

void TKivDatabase::AddHolder() {
  TKivWriteLockGuard guard(lock_);
  ++refCount_;
}

int32_t TKivDatabase::RemoveHolder() {
  TKivWriteLockGuard guard(lock_);
  if (refCount_ > 0) --refCount_;
  return refCount_;
}
