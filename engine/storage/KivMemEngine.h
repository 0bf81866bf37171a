// In-memory table storage: the process-wide database "MEMORY", its table
// data class and the record manager that keeps the rows in numbered slots,
// packed.
//
// ---------------------------------------------------------------------------
// Record manager storage (one table):
//
//   slot chunks      one block per ChunkSlots slots (a power of two), made as
//                    its first slot is used: the packed records
//                    (KivRecordPack.h) of slots s with s / ChunkSlots = the
//                    chunk's number, one after another in the order written
//   record offsets   Capacity x uint32: where slot s's packed record starts in
//                    its chunk
//   deletion bitmap  ceil(Capacity / 8) bytes; slot s is bit (s mod 8) of
//                    byte (s / 8), least significant bit first; 1 = deleted
//
//   item numbers     Capacity x uint16: the item number of the record that
//                    slot s holds (1..65535, never 0)
//
// A record ID names slot s as (s, item number of s). Each insert gives its
// record the next item number of the table (1, 2, ... 65535, then 1 again),
// so an ID kept from before its record was deleted does not name the new
// record that took the slot (unless exactly a multiple of 65535 records were
// inserted meanwhile): updates and deletes through it fail with 11645.
// Zone maps: for every block of kZoneSlots slots (block b = slots
// b*kZoneSlots ...) and every field with ordinals (KivHasFieldOrdinal), the
// lowest and highest ordinal of the values stored there:
//
//   zones            ZoneBlocks x ZoneColumns x 16 bytes: Low (int64), High
//                    (int64) of block b, column c at (b * ZoneColumns + c) * 16;
//                    Low > High: no value yet; INT64_MIN..INT64_MAX after a NaN
//
//   groupZones       the same for groups of kZoneGroupBlocks blocks: each
//                    covers the zones of its blocks
//
// A zone covers every value (NULLs aside) that a live record of its block
// holds in its field. Inserts and updates widen it; deletes leave it as it
// is (a deleted record's values only make it wider than needed), and it
// starts empty again when the table's storage is released. A scan with
// field bounds passes over every group and block whose zone lies outside a
// bound, and over single records whose value does, so it keeps slot order;
// the groups keep a scan of a large table from reading every block's zone.
//
// Reads in mode "current" go by the slot alone and answer the ID of what
// they found. Slots LowSlot..HighSlot hold every
// live record (both 0 when the table is empty); a new record always goes to
// HighSlot + 1 (slot 0 in an empty table), so slots freed below HighSlot are
// never reused while a trailing run of deleted slots is (deleting the highest
// record moves HighSlot back). A scan therefore returns the records in
// insertion order. When the last record goes, the chunks and arrays are
// released and Capacity falls to 0. Growing adds a new chunk beside the
// others, so the table never holds all its rows twice while it grows.
//
// A chunk's block fills from its start: a new record, or an updated one
// that no longer fits where it was, is written after the last one. The
// bytes of deleted and replaced records are counted as garbage; when a
// chunk runs out of room while at least a third of it is garbage, its live
// records are copied into a new block in slot order instead of growing it.
// A chunk of two thirds garbage is copied so at once, and a chunk whose
// last live record goes is freed. A chunk whose last slot
// has been filled is cut to the bytes it holds. Records move only inside
// these calls, under the table's write lock.
// ---------------------------------------------------------------------------
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivRecordPack.h"

class TKivMemoryPageManager;
class TKivMemoryTableData;

// ---------------------------------------------------------------------------
// TKivMemoryRecordManager: the rows of one in-memory table. Owned by its
// TKivMemoryTableData; called only under that table's lock (write for
// changes, read for reads and record numbers), so it takes no lock itself.
// Invariants: RecordCount() == number of clear bits among slots
// LowSlot..HighSlot; when RecordCount() == 0 the arrays are released,
// Capacity == 0 and LowSlot == HighSlot == 0; NoHoles implies the live
// slots are exactly 0..RecordCount()-1.
// ---------------------------------------------------------------------------
class TKivMemoryRecordManager : public TKivBaseRecordManager {
 public:
  // Fails with 10011 for recordSize 0. REQUIRES: allocBy > 0.
  TKivMemoryRecordManager(TKivMemoryTableData* table, int32_t recordSize, int32_t allocBy);

  // Live slots among bitmap byte values: the number of zero bits of each.
  static const std::array<uint8_t, 256> kLiveCount;

  void Reset() override;
  // Appends after HighSlot, growing the arrays by AllocBy slots when full;
  // false (nothing changed) when memory runs out.
  bool InsertRecord(const uint8_t* buffer, TKivRecordID& recordID, TKivSessionID session) override;
  // False (nothing changed) when the record no longer fits where it was
  // and memory runs out; never after PrepareUpdate for the same record.
  bool UpdateRecord(const uint8_t* buffer, TKivRecordID recordID, TKivSessionID session) override;
  // Makes the room an update of live record `recordID` to `buffer` needs,
  // so that nothing else the update changes (the indexes) has to be taken
  // back when memory runs out. Fails like an allocation; the records stay
  // as they are.
  void PrepareUpdate(const uint8_t* buffer, TKivRecordID recordID);
  bool DeleteRecord(TKivRecordID recordID, TKivSessionID session) override;
  bool IsRecordValid(TKivRecordID recordID, TKivSessionID session) const override;
  // Physical order: see the table at the top of KivMemEngine.cpp.
  void ReadRecord(TKivNavigationRequest& request) override;
  // Passes over blocks and records outside the bounds (zone maps above).
  void ReadNextWithin(TKivNavigationRequest& request, const TKivFieldBounds& bounds) override;
  int32_t RecordSize() const override { return recordSize_; }

  // Copies a live record into `buffer` (RecordSize bytes).
  // REQUIRES: IsRecordValid(id).
  void CopyRecord(TKivRecordID recordID, uint8_t* buffer) const {
    packer_.Unpack(SlotAt(recordID.PageNo), buffer);
  }
  // The bytes the chunks hold for records, live or not, and those of them
  // no live record owns.
  size_t StoredBytes() const;
  size_t GarbageBytes() const;
  // Puts a deleted record back into its slot under its own ID (undoing a
  // delete); false when the slot is taken or memory runs out. `kept`: where
  // KeptAt said the record was while held; its bytes are taken from there
  // when they are still there, with no memory needed.
  bool RestoreRecord(const uint8_t* buffer, TKivRecordID recordID, uint64_t kept = 0);

  // Statement undo. While a statement that may be taken back holds the
  // records, each record it replaces or deletes stays where it is: an
  // update is written after its chunk's last record, and no chunk is
  // compacted or freed. Putting such a record back then needs no memory:
  // its slot points at its old bytes again. Release lets the chunks tidy
  // up once the last holder is done. Holders nest.
  void Hold() { ++holds_; }
  void Release();
  // Where live record `recordID` is stored, to be put back while held; 0
  // names nothing. REQUIRES: IsRecordValid(id).
  uint64_t KeptAt(TKivRecordID recordID) const;
  // Points updated record `recordID` at the bytes `kept` names again (they
  // hold `buffer`, packed); false when storage was released since, and the
  // caller writes the record with UpdateRecord instead.
  bool PutBack(const uint8_t* buffer, TKivRecordID recordID, uint64_t kept);

  // 1-based ordinal of slot among the live records, -1 when slot is not
  // below Capacity.
  int64_t PhysicalRecNo(int32_t slot) const;
  // Slot of the n-th live record (n from 1). Fails with 10457 when the
  // bitmap has fewer live positions. REQUIRES: n >= 1.
  int32_t SlotOfRecNo(int64_t n) const;
  // 11642 for a slot outside 0..Capacity-1.
  bool IsSlotDeleted(int32_t slot) const;
  // The ID of the record in a slot below Capacity (11642 otherwise).
  TKivRecordID IDOf(int32_t slot) const;
  // Fails with 11645 when the ID's slot holds a live record other than the
  // one the ID was issued for. IDs outside LowSlot..HighSlot and deleted
  // slots pass (the caller's own checks refuse them).
  void CheckNotReplaced(TKivRecordID recordID) const;

  // Slots one zone summarises.
  static constexpr int32_t kZoneSlots = 64;
  // Blocks one group zone summarises.
  static constexpr int32_t kZoneGroupBlocks = 8;
  // The zone of block `block` for field `fieldNo` into low and high (low >
  // high: no value yet); false when the field has no zone or the block is
  // beyond the zones kept.
  bool ZoneOf(int32_t block, int32_t fieldNo, int64_t& low, int64_t& high) const;
  // The same for the group of blocks `group`.
  bool GroupZoneOf(int32_t group, int32_t fieldNo, int64_t& low, int64_t& high) const;

  // Calls visit(record) for every live record, in slot order, with the
  // record in a buffer of the manager's own.
  template <typename F>
  void ForEachRecord(F&& visit) const {
    if (GetRecordCount() == 0) return;
    TKivMemBlock record(static_cast<size_t>(recordSize_));
    for (int32_t s = lowSlot_; s <= highSlot_; ++s) {
      if (IsSlotDeleted(s)) continue;
      packer_.Unpack(SlotAt(s), record.data());
      visit(static_cast<const uint8_t*>(record.data()));
    }
  }
  // A copy of every record, slot and item number and of the zones, for a
  // transaction to put back (fails like an allocation when memory runs out).
  std::unique_ptr<TKivMemoryRecordManager> Clone() const;
  // Goes on issuing item numbers where `newer` stands, so that no record ID
  // issued by `newer` names a record of this one it was not issued for.
  void ContinueItemNumbersOf(const TKivMemoryRecordManager& newer) {
    nextItemNo_ = newer.nextItemNo_;
  }

  TKivMemoryTableData* Table() const { return table_; }
  int32_t Capacity() const { return capacity_; }
  int32_t AllocBy() const { return allocBy_; }
  int32_t LowSlot() const { return lowSlot_; }
  int32_t HighSlot() const { return highSlot_; }
  bool NoHoles() const { return noHoles_ != 0; }
  // Slots per chunk of record storage.
  int32_t ChunkSlots() const { return 1 << chunkShift_; }

 private:
  void SetDeleted(int32_t slot, bool deleted);
  // The slot arrays (bitmap, item numbers, offsets, zones) for `capacity`
  // slots, then Capacity. Fails like an allocation; Capacity stays then.
  void GrowCapacity(int32_t capacity);
  // A field with a zone: where it stands in a record buffer and in a packed
  // record, and how to read it.
  struct TZoneColumn {
    int32_t FieldNo;
    int32_t Offset;
    int32_t StoredOffset;
    uint8_t DataType;
  };
  // The packed records of one chunk's slots.
  struct TChunk {
    TKivMemBlock Bytes;
    size_t Used = 0;     // bytes written from the block's start, live or not
    size_t Garbage = 0;  // bytes among Used that no live record owns
  };
  // Zones for every block that slots below `capacity` fall into (new ones
  // empty). Fails like a block allocation; nothing changes then.
  void GrowZones(int32_t capacity);
  // Widens the zones of the slot's block by the record's values.
  void WidenZones(int32_t slot, const uint8_t* record);
  // Where slot s's packed record starts in its chunk. REQUIRES: s < Capacity.
  uint32_t OffsetOf(int32_t s) const {
    uint32_t offset;
    std::memcpy(&offset, offsets_.data() + static_cast<size_t>(s) * sizeof offset, sizeof offset);
    return offset;
  }
  void SetOffset(int32_t s, uint32_t offset) {
    std::memcpy(offsets_.data() + static_cast<size_t>(s) * sizeof offset, &offset, sizeof offset);
  }
  // Where slot s's packed record is stored. REQUIRES: s holds a record.
  uint8_t* SlotAt(int32_t s) const {
    return chunks_[static_cast<size_t>(s) >> chunkShift_].Bytes.data() + OffsetOf(s);
  }
  // Packs `record` into slot s, making its chunk (and any chunk before it)
  // when s is the first slot used in it. `replacing`: s holds a live
  // record, which the new one replaces. Fails like an allocation; nothing
  // changes then.
  void StoreRecord(int32_t s, const uint8_t* record, bool replacing);
  // Room in chunk c for `bytes` more after its last record: the block
  // grown, or its live records copied into a new one.
  void MakeRoom(size_t c, size_t bytes);
  // Copies the live records of chunk c into a new block with `room` bytes
  // to spare. Fails like an allocation; nothing changes then.
  void Compact(size_t c, size_t room);
  // The packed record at `kept` when it names a place of the current
  // storage in slot s's chunk, else null.
  const uint8_t* KeptBytes(int32_t s, uint64_t kept) const;
  // Compacts chunk c when two thirds of it are garbage (a failure to
  // allocate leaves it as it is).
  void KeepGarbageDown(size_t c);
  // Unless held: frees chunk c's block when no live record is left in it,
  // else compacts it when mostly garbage.
  void TidyChunk(size_t c);
  // Counts the record of slot s, just deleted, as garbage of its chunk,
  // and tidies the chunk.
  void Discard(int32_t s);
  uint8_t* ZoneAt(int32_t block, size_t column) const {
    return zones_.data() + (static_cast<size_t>(block) * zoneColumns_.size() + column) * 16;
  }
  // The zone of `fieldNo` among the zones of one block or group, or null.
  const uint8_t* FieldZone(const uint8_t* zones, int32_t fieldNo) const;
  uint8_t* GroupZoneAt(int32_t group, size_t column) const {
    return groupZones_.data() + (static_cast<size_t>(group) * zoneColumns_.size() + column) * 16;
  }
  [[noreturn]] void RaiseOutOfRange(int32_t slot, int32_t itemNo) const;

  TKivMemoryTableData* table_;  // not owned (the owner)
  int32_t recordSize_;
  int32_t allocBy_;
  int32_t capacity_ = 0;
  int32_t lowSlot_ = 0;
  int32_t highSlot_ = 0;
  uint8_t noHoles_ = 255;
  int32_t chunkShift_;          // log2 of the slots per chunk
  TKivRecordPacker packer_;     // fixed at creation
  std::vector<TChunk> chunks_;  // record storage, in slot order
  TKivMemBlock offsets_;        // Capacity x uint32: slot s in its chunk
  TKivMemBlock bitmap_;         // ceil(Capacity / 8) bytes
  TKivMemBlock items_;          // Capacity x uint16 item numbers
  uint16_t nextItemNo_ = 1;     // never 0; kept across Reset
  int32_t holds_ = 0;           // statements holding the records (Hold)
  // The storage's number, new at creation and at each Reset, that a kept
  // place carries: a place kept from released storage names nothing.
  uint32_t generation_;
  std::vector<TZoneColumn> zoneColumns_;  // fixed at creation
  TKivMemBlock zones_;                    // zoneBlocks_ x zoneColumns_ zones
  int32_t zoneBlocks_ = 0;                // blocks with zones: covers Capacity
  TKivMemBlock groupZones_;               // zoneGroups_ x zoneColumns_ zones
  int32_t zoneGroups_ = 0;                // groups covering zoneBlocks_
};

// ---------------------------------------------------------------------------
// TKivMemoryTableImage: an in-memory table as it was when a transaction
// first changed it: its records (a copy), the definitions of its fields,
// indexes, constraints and sequences, and its name. Owned by the
// transaction.
// ---------------------------------------------------------------------------
struct TKivMemoryTableImage {
  std::unique_ptr<TKivMemoryRecordManager> Records;
  TKivFieldDefs Fields;
  TKivIndexDefs Indexes;
  TKivConstraintDefs Constraints;
  TKivSequenceDefs Sequences;
  std::string Name;
};

// ---------------------------------------------------------------------------
// TKivMemoryTableData: one in-memory table. Owned by the database
// "MEMORY"; lives until DropTable or the process ends (closing the last
// cursor does not drop it). AllocBy is fixed at creation.
// ---------------------------------------------------------------------------
class TKivMemoryTableData : public TKivTableData {
 public:
  TKivMemoryTableData(TKivDatabaseData* database, int32_t allocBy);
  ~TKivMemoryTableData() override;

  int32_t AllocBy() const { return allocBy_; }
  TKivMemoryRecordManager* MemoryRecordManager() const;

  TKivPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  // 10025 without field definitions, then the common creation sequence.
  void CreateTable(TKivCursor& cursor, TKivFieldDefs& fieldDefs, TKivConstraintDefs& constraintDefs,
                   TKivIndexDefs& indexDefs) override;
  // The base checks; then drops the indexes and, unless forced while
  // cursors are still attached, removes this object from its database and
  // destroys it. The caller must not touch the table afterwards.
  void DropTable(TKivBaseSession* session, bool ignoreReferences, bool force) override;
  // 11494 with foreign-key delete actions, the base checks (10072), then
  // releases every record and commits the session's index pages.
  void EmptyTable(TKivCursor& cursor) override;
  // 11491 when a table of the new name exists, then the base rename.
  void RenameTable(TKivCursor& cursor, std::string_view newName) override;
  // 31230 while cursors are attached. The records are rewritten into a new
  // record manager (record IDs change, insertion order stays); a failure
  // leaves the table as it was.
  void AlterFields(TKivCursor& cursor, const TKivFieldDefs& fields,
                   const std::vector<int32_t>& sources,
                   const std::vector<std::string>& notNull) override;
  void AttachCursor(TKivCursor& cursor) override;
  int64_t RecordIDToNumber(TKivRecordID recordID) const override { return recordID.PageNo; }
  TKivRecordID NumberToRecordID(int64_t number) const override {
    return TKivRecordID{static_cast<int32_t>(number), 0};
  }
  int CompareRecordIDs(TKivRecordID a, TKivRecordID b) const override;
  // 10010 without record manager, 10018 without cursor buffer.
  bool InsertRecord(TKivCursor& cursor) override;
  // 10013 without record manager.
  bool DeleteRecord(TKivCursor& cursor) override;
  // 10014 without record manager, 10017 without cursor buffer.
  bool UpdateRecord(TKivCursor& cursor) override;
  // 11312 without record manager; releases all storage at once when the
  // cursor sees every record, else deletes record by record (11311 when the
  // cursor sees more records than exist).
  void DeleteAllRecords(TKivCursor& cursor) override;
  bool SupportsStatementUndo() const override { return true; }
  // Holds the records for the statement (TKivMemoryRecordManager::Hold) on
  // its first note, and answers where record id is kept.
  uint64_t KeepForUndo(TKivStatementUndo& undo, TKivRecordID id) override;
  // Releases the records the statement held.
  void EndStatementUndo(TKivStatementUndo& undo) override;
  // Under the write lock: records put back as noted, then every index
  // rebuilt from them (a failure is rare, the rebuild simple). The cursor
  // goes to the beginning.
  void UndoStatement(TKivCursor& cursor, TKivStatementUndo& undo) override;
  void GoToRecordNo(TKivCursor& cursor, int64_t recNo) override;
  int64_t GetPhysicalRecNo(TKivCursor& cursor) override;
  // 10009 without record manager.
  int64_t GetPhysicalRecordCount() override;
  // The session's last issued value (30012 when it has none).
  int64_t GetLastAutoincValue(int32_t fieldNo, TKivBaseSession* session) override;
  void SetAutoincValue(int32_t fieldNo, TKivCursor& cursor, int64_t value) override;
  // Hold the table's read lock from one call to the other.
  void BeginTableRead(TKivSessionID session) override KIV_NO_THREAD_SAFETY_ANALYSIS;
  void EndTableRead(TKivSessionID session) override KIV_NO_THREAD_SAFETY_ANALYSIS;

  // The table as it stands, under its write lock. REQUIRES: created.
  std::unique_ptr<TKivMemoryTableImage> TakeImage();
  // Puts the image back under the write lock: records, sequences,
  // constraints, and every index rebuilt from the records with the
  // ObjectIDs it had. The name is the database's to restore (it needs the
  // database's lock). Cursors still attached keep their index IDs; their
  // positions are re-checked as after any foreign change.
  void RestoreImage(TKivMemoryTableImage& image, TKivSessionID session);

 private:
  TKivMemoryRecordManager& RequireRecordManager(int32_t nativeError) const;
  TKivSequenceDef& AutoincSequence(int32_t fieldNo) const;

  int32_t allocBy_;
  // Index pages of this table; declared before nothing that outlives it:
  // the destructor releases the indexes first.
  std::unique_ptr<TKivMemoryPageManager> pageManager_;
};

// ---------------------------------------------------------------------------
// TKivMemoryDatabaseData: the database "MEMORY", one per process (created by
// the process-wide database list). Every session it admits gets session
// identifier 0, so all sessions share one identity towards its tables.
// ---------------------------------------------------------------------------
//
// Transactions (KivMemTransaction.cpp). One session at a time may hold a
// transaction on the database. The first change a table sees inside it
// (rows, indexes, sequences, name) first copies the table whole
// (TKivMemoryTableImage); tables created inside it are noted, tables
// dropped inside it are kept unlisted. Rollback destroys the created
// tables, puts every image back and lists the dropped tables again;
// commit frees the images and the dropped tables. While a transaction is
// open, every other session's change to any table of the database fails
// (31200); their reads see the uncommitted rows. A session that
// disconnects with a transaction open has it rolled back.
// Locking: txOwner_ is written under txMutex_ and the database's write
// lock and read without them; tx_ is guarded by txMutex_, which is taken
// after a table's lock and never held while taking another engine lock.
// A rollback puts the images back with no database lock held (each under
// its table's write lock alone), between two holds of the database lock
// that check and then set names and table lists back; the transaction
// stays open until the second, so no other session changes a table
// meanwhile.
// ---------------------------------------------------------------------------
class TKivMemoryDatabaseData : public TKivDatabaseData {
 public:
  TKivMemoryDatabaseData();
  ~TKivMemoryDatabaseData() override;

  bool InTransaction(const TKivBaseSession& session) const override;
  // 31201 while another session holds a transaction here.
  void StartTransaction(TKivBaseSession& session) override;
  void CommitTransaction(TKivBaseSession& session) override;
  void RollbackTransaction(TKivBaseSession& session) override;
  // 31200 for any session but the one holding the transaction; for that
  // one, the table's image on its first change.
  void BeforeTableChange(TKivTableData& table, const TKivBaseSession* session) override;
  // 31200 for any session but the one holding the transaction.
  void CheckTableChange(const TKivTableData& table, const TKivBaseSession* session) override;
  bool KeepDroppedTable(std::unique_ptr<TKivTableData>& table,
                        const TKivBaseSession* session) override;
  // Rolls back the session's open transaction first.
  void RemoveSession(TKivBaseSession& session) override;
  // Rolls back; where that is refused (31202), the changes stay.
  void LeaveTransaction(TKivBaseSession& session) override;
  // 31203 while a rollback puts back the fields of that table: a cursor
  // opened now would hold buffers of the layout that is going.
  void BeforeAttach(const TKivTableData& table) override;

  void AddSession(TKivBaseSession& session) override;
  // A new TKivMemoryTableData with the cursor's AllocBy and TableName,
  // entered in the table list; the caller runs its CreateTable.
  TKivTableData* CreateTableData(TKivCursor& cursor) override;
  // Finds only: an in-memory table is created by an in-memory cursor that
  // brings its definitions, never as a side effect of opening.
  TKivTableData* OpenTableData(TKivCursor& cursor) override;

 private:
  struct TTransaction {
    // Tables changed inside the transaction that existed before it, each
    // with its image, in the order of their first change.
    std::vector<std::pair<TKivMemoryTableData*, std::unique_ptr<TKivMemoryTableImage>>> Images;
    // Tables created inside it (links; a failed creation may have freed
    // one, so they are only ever compared and looked up in the list).
    std::vector<const TKivTableData*> Created;
    // Tables that existed before it and were dropped inside it.
    std::vector<std::unique_ptr<TKivTableData>> Dropped;
  };
  // Ends the transaction keeping its changes: the kept state is handed
  // over to be freed. REQUIRES: the database's write lock.
  void KeepTransaction();
  // Ends the transaction putting everything back; 31202 (nothing put back,
  // the transaction still open) while a table whose fields changed is open.
  // Takes the database's lock itself, twice. REQUIRES: not held.
  void UndoTransaction();
  // Tables unlisted by a rollback that cursors still had open: handed over
  // to be freed once no cursor is attached (at a later transaction's end or
  // with the database). REQUIRES: the database's write lock.
  void HandOverUnattachedOrphans();

  std::atomic<const TKivBaseSession*> txOwner_{nullptr};
  mutable TKivMutex txMutex_;
  std::unique_ptr<TTransaction> tx_ KIV_GUARDED_BY(txMutex_);
  std::vector<std::unique_ptr<TKivTableData>> orphans_ KIV_GUARDED_BY(lock_);
  // Tables whose fields a rollback is putting back (BeforeAttach).
  std::vector<const TKivTableData*> restoring_ KIV_GUARDED_BY(lock_);
};
