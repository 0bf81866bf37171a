// The client side's connection layer: the process-wide session list, the
// session components and the database components, which turn a dataset's
// SessionName and DatabaseName into a connected engine session.
//
// Start-up and shutdown: TKivSessionList::Instance() is created on first use
// and touches the storage's process-wide database list first (creating
// "MEMORY"), so C++ destroys the session list, and with it the sessions and
// the databases they created, before the database list and its tables.
// Components the application owns must be destroyed before that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/KivBaseEngine.h"

class TKivLocalSession;
class TKivDataSet;
class TKivSession;
class TKivDatabase;

// ---------------------------------------------------------------------------
// TKivComponent: what the components share: a name and an owner (a link;
// the owner is whoever frees the component, e.g. the window).
// ---------------------------------------------------------------------------
class TKivComponent {
 public:
  explicit TKivComponent(TKivComponent* owner = nullptr) : owner_(owner) {}
  virtual ~TKivComponent() = default;
  TKivComponent(const TKivComponent&) = delete;
  TKivComponent& operator=(const TKivComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(std::string_view name) { name_ = std::string(name); }
  TKivComponent* Owner() const { return owner_; }

 private:
  std::string name_;
  TKivComponent* owner_;  // not owned
};

// ---------------------------------------------------------------------------
// TKivSessionList: every session of the process, in creation order. Owns the
// default session ("Default", the first one listed); sessions the
// application creates list and unlist themselves. mutex_ guards the list;
// the engine-wide lock serialises lookups (read) against connects and
// session starts and stops (write).
// ---------------------------------------------------------------------------
class TKivSessionList {
 public:
  static TKivSessionList& Instance();

  TKivSessionList(const TKivSessionList&) = delete;
  TKivSessionList& operator=(const TKivSessionList&) = delete;
  // Stops and unlists every session, last first; frees the default session.
  ~TKivSessionList();

  // Empty name: the default session; otherwise the first session whose
  // SessionName equals the name ignoring case, or none.
  TKivSession* LookupSession(std::string_view name) const;
  // LookupSession, failing with 20002 when there is none.
  TKivSession& SessionByName(std::string_view name) const;
  TKivSession& DefaultSession() const { return *defaultSession_; }
  int32_t Count() const;
  TKivReadWriteThreadSyncByCriticalSections& EngineLock() { return engineLock_; }

 private:
  friend class TKivSession;
  TKivSessionList();
  void Add(TKivSession& session);
  void Remove(TKivSession& session);
  // A session other than `except` named `name` (ignoring case), or none.
  TKivSession* FindOther(std::string_view name, const TKivSession* except) const;

  mutable std::mutex mutex_;
  std::vector<TKivSession*> sessions_;  // guarded by mutex_; not owned (but see defaultSession_)
  TKivReadWriteThreadSyncByCriticalSections engineLock_;
  std::unique_ptr<TKivSession> defaultSession_;  // also listed in sessions_
};

// ---------------------------------------------------------------------------
// TKivSession: a named scope for database components. Lists the databases
// attached to it (links) and owns the temporary ones it created on demand.
// Used by one thread at a time; lookups and connects run under the
// engine-wide lock through Lock/Unlock.
// ---------------------------------------------------------------------------
class TKivSession : public TKivComponent {
 public:
  // Lists itself in the session list.
  explicit TKivSession(TKivComponent* owner = nullptr);
  // Stops (freeing its temporary databases, disconnecting the others),
  // detaches the remaining databases and unlists itself.
  ~TKivSession() override;

  bool Active() const { return active_; }
  // Starting fires OnStartup, needs a SessionName ("Session name missing")
  // and starts the default session first; stopping frees the temporary
  // databases and disconnects the others, last attached first.
  void SetActive(bool active);
  bool AutoSessionName() const { return autoSessionName_; }
  // On: the session names itself "<component name>_<n>", the first n from 1
  // that no other session uses.
  void SetAutoSessionName(bool on);
  const std::string& SessionName() const { return sessionName_; }
  // Refused under AutoSessionName, while active, and for a name another
  // session uses (ignoring case).
  void SetSessionName(std::string_view name);
  void SetName(std::string_view name) override;
  bool KeepConnections = true;  // copied into temporary databases
  std::function<void(TKivSession&)> OnStartup;
  bool IsDefault() const { return isDefault_; }
  int32_t LockDepth() const { return lockDepth_; }

  int32_t DatabaseCount() const;
  // REQUIRES: 0 <= i < DatabaseCount().
  TKivDatabase& Database(int32_t i) const;

  // A database of this session owned by `owner` with HandleShared set and
  // that name (ignoring case); else the first database of that name; else none.
  TKivDatabase* LookupDatabase(std::string_view name, const TKivComponent* owner);
  // LookupDatabase, creating a temporary database of that name when none is
  // found; connects it and counts one more holder. None when the database
  // can be neither connected in memory nor found as a file.
  TKivDatabase* AcquireDatabase(std::string_view name, const TKivComponent* owner);
  // One holder less; at 0 a database without KeepConnection is freed
  // (temporary) or disconnected.
  void ReleaseDatabase(TKivDatabase& database);

 private:
  friend class TKivSessionList;
  friend class TKivDatabase;
  friend class TKivSessionLock;
  struct TDefaultTag {};
  TKivSession(TKivSessionList& list, TDefaultTag);

  // Split hold of the engine lock (TKivSessionLock pairs them); the
  // analysis cannot follow a hold whose mode is a parameter.
  void Lock(bool write, bool startIfInactive) KIV_NO_THREAD_SAFETY_ANALYSIS;
  void Unlock() KIV_NO_THREAD_SAFETY_ANALYSIS;
  void Start();
  void Stop();
  void AttachDatabase(TKivDatabase& database);
  void DetachDatabase(TKivDatabase& database);
  void FreeTemporary(TKivDatabase& database);
  std::string NextAutoName() const;

  TKivSessionList* list_;  // not owned; none once the list is gone
  bool isDefault_ = false;
  bool active_ = false;
  bool autoSessionName_ = false;
  std::string sessionName_;
  int32_t lockDepth_ = 0;
  // A copy of databases_, for walking the list while it may change.
  std::vector<TKivDatabase*> DatabasesSnapshot() const;
  // The first database other than `except` named `name` (ignoring case).
  TKivDatabase* FindOtherNamed(std::string_view name, const TKivDatabase* except) const;

  // Every database component without an owning session lists itself in the
  // default session, from whatever thread creates or frees it: the lists
  // are guarded by listMutex_, a leaf (nothing else is taken under it).
  mutable TKivMutex listMutex_;
  // Attachment order; not owned.
  std::vector<TKivDatabase*> databases_ KIV_GUARDED_BY(listMutex_);
  // Also listed in databases_.
  std::vector<std::unique_ptr<TKivDatabase>> temporaries_ KIV_GUARDED_BY(listMutex_);
};

// ---------------------------------------------------------------------------
// TKivDatabase: a database component. Owns its engine session while
// connected (Connected() is true exactly then); counts the datasets that
// hold it; lists the datasets attached to it (links: each unlists itself).
// Belongs to one session at a time (a link); a temporary one is owned by
// that session. lock_ guards the dataset list and the holder count.
// ---------------------------------------------------------------------------
class TKivDatabase : public TKivComponent {
 public:
  // Attaches to the owner when the owner is a session (and takes its
  // SessionName), else to the default session; named "KivDB_<random>".
  explicit TKivDatabase(TKivComponent* owner = nullptr);
  // Disconnects (closing the datasets still attached) and detaches.
  ~TKivDatabase() override;

  const std::string& DatabaseName() const { return databaseName_; }
  // Refused while connected, and when another database of the session has
  // that name, unless that one is a temporary database nobody holds (which
  // is then freed).
  void SetDatabaseName(std::string_view name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);  // refused while connected
  bool Connected() const { return engineSession_ != nullptr; }
  void SetConnected(bool connected);
  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }

  bool KeepConnection = true;
  bool LocalDatabase = true;
  std::string DatabaseFileName;  // empty for "MEMORY"
  bool ReadOnly = false;
  bool Exclusive = false;
  bool HandleShared = false;
  std::function<void(TKivDatabase&)> BeforeConnect;
  std::function<void(TKivDatabase&)> AfterConnect;
  std::function<void(TKivDatabase&)> BeforeDisconnect;
  std::function<void(TKivDatabase&)> AfterDisconnect;
  // Consulted by a query around every run of its text: a before-handler
  // that answers false blocks the run.
  std::function<bool(TKivDataSet& query)> BeforeExecuteSQL;
  std::function<void(TKivDataSet& query)> AfterExecuteSQL;
  // Reported by the DELETE command around each row it removes; while either
  // is set it deletes row by row instead of all at once. The sender is the
  // query that runs the statement.
  std::function<void(TKivDataSet& sender)> BeforeDeleteRecord;
  std::function<void(TKivDataSet& sender)> AfterDeleteRecord;

  bool Temporary() const { return temporary_; }
  int32_t RefCount() const;
  int32_t DataSetCount() const;
  TKivSession* Session() const { return session_; }
  // The engine session while connected (datasets give it to their cursors).
  TKivLocalSession* EngineSession() const { return engineSession_.get(); }

  // False for an empty name; connects for the question when needed (false
  // when that fails) and restores the previous connection state.
  bool TableExists(std::string_view tableName);

 private:
  friend class TKivSession;
  friend class TKivDataSet;
  struct TTemporaryTag {};
  TKivDatabase(TKivSession& session, std::string_view name, TTemporaryTag);

  void DoConnect();
  void DoDisconnect();
  void MoveToSession(TKivSession& session);
  void RegisterDataSet(TKivDataSet& dataSet);
  void UnregisterDataSet(TKivDataSet& dataSet);
  void AddHolder();
  // One holder less (not below 0); answers the count left.
  int32_t RemoveHolder();

  std::string databaseName_;
  std::string sessionName_;
  bool temporary_ = false;
  bool disconnecting_ = false;      // datasets closing now must not free this database
  TKivSession* session_ = nullptr;  // not owned
  std::unique_ptr<TKivLocalSession> engineSession_;
  mutable TKivReadWriteThreadSyncByCriticalSections lock_;
  int32_t refCount_ = 0;                // guarded by lock_
  std::vector<TKivDataSet*> dataSets_;  // guarded by lock_; not owned
};
