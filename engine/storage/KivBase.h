// Table metadata (field, index, constraint and sequence definitions and their
// collections), the record buffer layout, field access on a record buffer,
// and the per-table managers that own the definitions.
//
// Files: KivBase.cpp (definitions and collections), KivBaseRecord.cpp (field
// access on a record buffer and the managers).
//
// ---------------------------------------------------------------------------
// Record buffer: one row while it is read, built or written. For n fields in
// definition order, F = ceil(n / 8):
//
//   offset                       size          content
//   0                            F             null flags: field i is bit (i mod 8) of
//                                              byte (i / 8), least significant bit first;
//                                              a set bit means NULL
//   F                            DataSize(0)   field 0
//   Offset(i-1) + DataSize(i-1)  DataSize(i)   field i (packed, no alignment gaps)
//   RecordSize = Offset(n-1) + DataSize(n-1)
//
// A slot holds, by data type (DataSize from FieldDataSize):
//   1, 3   8-bit text, zero-terminated, Size + 1 bytes; bytes after the zero undefined
//   2, 4   UTF-16 text, one zero code unit at the end, (Size + 1) * 2 bytes
//   5..17, 21, 22  the value in the processor's native little-endian form
//   18..20 8 bytes referring to the BLOB's memory block (owned by the storage)
//   23, 24 Size raw bytes
// Slots are not aligned: read and write wider values with memcpy. The
// in-memory and temporary tables store a record without the unused ends of
// its text fields (KivRecordPack.h) and hand it out as this buffer.
//
// Cursor buffer: a record buffer followed by 7 bytes.
//
//   offset            size  content
//   0                 R     the record (R = RecordSize)
//   R                 4     record ID: slot or page number (int32)
//   R + 4             2     record ID: item number within the page (16-bit)
//   R + 6             1     bookmark flag, owned by the dataset layer (3 after an insert)
//
// Example, the tool's table GCD (ID AutoInc, SOR Varchar 255, PSZ Varchar 20,
// HZ/ZI/TV/TF Double, KOD/AP/SORREND Integer): null flags 2 bytes; offsets
// 2, 6, 262, 283, 291, 299, 307, 315, 319, 323; record 327; cursor buffer 334.
// ---------------------------------------------------------------------------
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/KivSmallObjects.h"
#include "base/KivThreadAnnotations.h"
#include "storage/KivStorageTypes.h"
#include "value/KivVariant.h"

class TKivTableData;     // the shared per-table object (KivBaseEngine.h)
class TKivDatabaseData;  // the database a table lives in
class TKivBaseSession;   // the engine session a cursor works for
class TKivPageManager;   // the table's page store
class TKivIndex;         // one open index object
struct TKivIndexKeyContext;  // one record change, for the indexes (KivBTree.h)

// Record ID and bookmark flag appended to a record in a cursor's buffer.
inline constexpr int32_t kCursorBufferExtra = kRecordIDSize + 1;

// Bytes of null flags in front of the fields of a record of n fields.
constexpr int32_t NullFlagsSize(int32_t fieldCount) {
  return (fieldCount + 7) / 8;
}

// Bytes a value of that data type occupies in a record buffer, given the
// declared size (characters for texts, bytes for BYTES/VARBYTES; ignored for
// fixed-size types). Unknown data types fail with 30050.
// REQUIRES: size >= 0 and the result fits in 32 bits.
int32_t FieldDataSize(uint8_t dataType, int32_t size);

// Advanced field types 12..19: values issued by a sequence.
constexpr bool IsAutoincFieldType(uint8_t fieldType) {
  return fieldType >= 12 && fieldType <= 19;
}

// ---------------------------------------------------------------------------
// TKivMetaObjectDef: base of every definition. Owned by exactly one
// collection (or by whoever built it until it is added to one).
// ObjectID is unique within a database once the table core numbers the
// definition; -1 before.
// ---------------------------------------------------------------------------
class TKivMetaObjectDef : public TKivSmallObject {
 public:
  TKivMetaObjectDef() = default;
  virtual ~TKivMetaObjectDef() = default;
  TKivMetaObjectDef(const TKivMetaObjectDef&) = delete;
  TKivMetaObjectDef& operator=(const TKivMetaObjectDef&) = delete;

  // Copies every attribute of `source` into this definition.
  // REQUIRES: source is of this definition's class or a class derived from it.
  virtual void Assign(const TKivMetaObjectDef& source);

  std::string Name;  // at most 255 characters; looked up without regard to case
  int32_t ObjectID = -1;
};

// ---------------------------------------------------------------------------
// TKivFieldDef: one column. Owned by a TKivFieldDefs.
// Invariants: DataType and DataSize follow FieldType and Size (SetFieldType is
// their only writer besides Assign); Offset is written only by
// TKivFieldDefs::ComputeLayout (or copied by Assign). DefaultValue is owned;
// NULL means no default.
// ---------------------------------------------------------------------------
class TKivFieldDef : public TKivMetaObjectDef {
 public:
  // Block size of a BLOB field unless declared otherwise: one memory page.
  static constexpr int32_t kDefaultBlobBlockSize = 4096;

  TKivFieldDef() = default;

  void Assign(const TKivMetaObjectDef& source) override;

  // Stores the declared type and size and derives DataType (first row of the
  // SQL type table with that advanced type; none -> 30007 "Unknown") and
  // DataSize (FieldDataSize). On failure nothing changes.
  // REQUIRES: size >= 0.
  void SetFieldType(uint8_t fieldType, int32_t size);

  uint8_t DataType() const { return dataType_; }    // base type, 1..24 once set
  uint8_t FieldType() const { return fieldType_; }  // advanced type, 1..35 once set
  int32_t Size() const { return size_; }            // declared size
  int32_t DataSize() const { return dataSize_; }    // bytes in a record buffer
  int32_t Offset() const { return offset_; }        // position in a record buffer

  int32_t BaseFieldNo = 0;   // in a projected list: the table field shown here
  int32_t SequenceID = -1;   // autoinc fields: ObjectID of the issuing sequence
  TKivVariant DefaultValue;  // owned; NULL = no default
  // BLOB fields only; the in-memory storage ignores the first two.
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = kDefaultBlobBlockSize;
  // Autoinc fields: the sequence the table core creates takes these.
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;

 private:
  friend class TKivFieldDefs;  // ComputeLayout places the fields

  uint8_t dataType_ = 0;
  uint8_t fieldType_ = 0;
  int32_t size_ = 0;
  int32_t dataSize_ = 0;
  int32_t offset_ = 0;
};

// One column of an index: a plain value.
struct TKivIndexColumn {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// ---------------------------------------------------------------------------
// TKivIndexDef: one index of a table. Owned by a TKivIndexDefs (the table's
// index manager holds the copy in force, cursors hold their own copies).
// RootPage is -1 while the index has no page.
// ---------------------------------------------------------------------------
class TKivIndexDef : public TKivMetaObjectDef {
 public:
  TKivIndexDef() = default;

  void Assign(const TKivMetaObjectDef& source) override;

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  // Grows with empty columns or drops the columns past n.
  // REQUIRES: n >= 0.
  void SetColumnCount(int32_t n);
  // REQUIRES: 0 <= i < ColumnCount().
  TKivIndexColumn& Column(int32_t i);
  const TKivIndexColumn& Column(int32_t i) const;

  uint8_t IndexKind = 0;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPage = -1;
  bool Internal = false;  // made by the engine for its own use; never saved

 private:
  std::vector<TKivIndexColumn> columns_;
};

// Kinds of constraint definitions. Other codes are unknown: a kind code read
// from outside fails with 30316, an entry of unknown kind that is copied
// fails with 30035.
enum TKivConstraintKind : uint8_t {
  ckPrimary = 0,           // TKivConstraintDefPrimary
  ckForeignKey = 1,        // TKivConstraintDefForeignKey
  ckUnique = 2,            // TKivConstraintDefUnique
  ckNotNull = 3,           // TKivConstraintDefNotNull
  ckCheck = 4,             // TKivConstraintDefCheck
  ckForeignKeyAction = 5,  // TKivConstraintDefForeignKeyAction
};

// ---------------------------------------------------------------------------
// TKivConstraintDef: base of the constraint definitions; its Kind is fixed at
// construction and selects the class. Owned by a TKivConstraintDefs.
// Name and field/index IDs are resolved by the table core at creation.
// ---------------------------------------------------------------------------
class TKivConstraintDef : public TKivMetaObjectDef {
 public:
  // A bare definition of any kind code; the typed classes below are what the
  // engine creates for the known kinds.
  explicit TKivConstraintDef(uint8_t kind) : kind_(kind) {}

  // Copies Name and ObjectID (and the attributes of the class); Kind stays.
  void Assign(const TKivMetaObjectDef& source) override;

  uint8_t Kind() const { return kind_; }

  // A new definition of the class that matches a kind code read from
  // outside the engine; unknown codes fail with 30316.
  static std::unique_ptr<TKivConstraintDef> CreateOfKind(uint8_t kind);

 private:
  uint8_t kind_;
};

// Unique key: the enforcing index and the key columns (by field name; the
// table core resolves them to field ObjectIDs).
class TKivConstraintDefUnique : public TKivConstraintDef {
 public:
  TKivConstraintDefUnique() : TKivConstraintDef(ckUnique) {}
  void Assign(const TKivMetaObjectDef& source) override;

  std::string IndexName;
  int32_t IndexID = -1;
  std::vector<std::string> Columns;
  std::vector<int32_t> ColumnFieldIDs;  // parallel to Columns once resolved

 protected:
  explicit TKivConstraintDefUnique(uint8_t kind) : TKivConstraintDef(kind) {}
};

// Primary key: a unique key whose columns must not be NULL.
class TKivConstraintDefPrimary : public TKivConstraintDefUnique {
 public:
  TKivConstraintDefPrimary() : TKivConstraintDefUnique(ckPrimary) {}
};

// Actions that another table's foreign key demands of this table when a
// referenced row is deleted or updated.
class TKivConstraintDefForeignKeyAction : public TKivConstraintDef {
 public:
  TKivConstraintDefForeignKeyAction() : TKivConstraintDef(ckForeignKeyAction) {}
  void Assign(const TKivMetaObjectDef& source) override;

  uint8_t DeleteAction = 0;
  uint8_t UpdateAction = 0;
  std::string ReferencingTableName;       // action entries: the table holding the key
  std::string ReferencingConstraintName;  // action entries: that table's key

 protected:
  explicit TKivConstraintDefForeignKeyAction(uint8_t kind) : TKivConstraintDef(kind) {}
};

// Foreign key: the referencing columns must name a row of the referenced table.
class TKivConstraintDefForeignKey : public TKivConstraintDefForeignKeyAction {
 public:
  TKivConstraintDefForeignKey() : TKivConstraintDefForeignKeyAction(ckForeignKey) {}
  void Assign(const TKivMetaObjectDef& source) override;

  std::vector<std::string> Columns;
  std::string ReferencedTableName;
  std::vector<std::string> ReferencedColumns;
  uint8_t MatchKind = 0;
};

// NOT NULL on one field.
class TKivConstraintDefNotNull : public TKivConstraintDef {
 public:
  TKivConstraintDefNotNull() : TKivConstraintDef(ckNotNull) {}
  void Assign(const TKivMetaObjectDef& source) override;

  std::string FieldName;
  int32_t FieldID = -1;
};

// Range check on one field; a NULL bound is no bound. Owns both bounds.
class TKivConstraintDefCheck : public TKivConstraintDef {
 public:
  TKivConstraintDefCheck() : TKivConstraintDef(ckCheck) {}
  void Assign(const TKivMetaObjectDef& source) override;

  std::string FieldName;
  int32_t FieldID = -1;
  TKivVariant MinValue;
  TKivVariant MaxValue;
};

// ---------------------------------------------------------------------------
// TKivSequenceDef: a 64-bit counter. Owned by a TKivSequenceDefs (one per
// table for its autoinc fields; the database keeps one for object IDs).
// A new definition counts 1, 2, 3, ... up to 4294967295 and then restarts.
// ---------------------------------------------------------------------------
class TKivSequenceDef : public TKivMetaObjectDef {
 public:
  TKivSequenceDef() = default;
  void Assign(const TKivMetaObjectDef& source) override;

  uint8_t DataType = bftUnsignedInt32;
  int64_t MinValue = 0;
  int64_t MaxValue = 4294967295LL;
  int64_t CurrentValue = 0;  // the last value issued (or the initial value)
  int64_t Increment = 1;
  bool Cycled = true;
};

// ---------------------------------------------------------------------------
// TKivMetaObjectDefs: an ordered collection that owns its definitions.
// Invariant: every entry is non-null and of the collection's kind.
// Not thread-safe: a table's collections are guarded by the table's lock,
// a cursor's copies belong to the cursor.
// ---------------------------------------------------------------------------
class TKivMetaObjectDefs {
 public:
  TKivMetaObjectDefs() = default;
  virtual ~TKivMetaObjectDefs() = default;
  TKivMetaObjectDefs(const TKivMetaObjectDefs&) = delete;
  TKivMetaObjectDefs& operator=(const TKivMetaObjectDefs&) = delete;

  virtual int32_t Count() const;
  // Appends; the collection takes ownership.
  // REQUIRES: def is non-null and of the collection's kind.
  virtual void Add(std::unique_ptr<TKivMetaObjectDef> def);
  // Creates a definition of the collection's kind with its defaults, appends
  // and returns it. This base has no kind: fails with 30339.
  virtual TKivMetaObjectDef& InternalAddCreated();
  // Replaces the content by copies of other's definitions, in order. A name
  // already present (ignoring case) fails with 10424, leaving the copies
  // made before it. Unnamed definitions are never duplicates of each other.
  virtual void Assign(const TKivMetaObjectDefs& other);
  // REQUIRES: 0 <= index < Count().
  virtual void Delete(int32_t index);
  // REQUIRES: 0 <= index <= Count(); def as for Add.
  virtual void Insert(int32_t index, std::unique_ptr<TKivMetaObjectDef> def);
  // Takes the entry at `from` out and puts it back at `to`.
  // REQUIRES: both in 0 .. Count() - 1.
  virtual void Move(int32_t from, int32_t to);
  virtual void Clear();

  // REQUIRES: 0 <= index < Count().
  TKivMetaObjectDef* Get(int32_t index) const;
  // Frees the old entry. REQUIRES: as Get and Add.
  void Replace(int32_t index, std::unique_ptr<TKivMetaObjectDef> def);
  // Position of the first definition of that name (ignoring case), or -1.
  int32_t IndexOfName(std::string_view name) const;
  TKivMetaObjectDef* FindByName(std::string_view name) const;
  int32_t IndexOfObjectID(int32_t id) const;
  TKivMetaObjectDef* FindByObjectID(int32_t id) const;

  // For messages: the class name of the collection.
  virtual const char* ClassName() const { return "TKivMetaObjectDefs"; }

 protected:
  // Whether def may be held by this collection.
  virtual bool IsOwnKind(const TKivMetaObjectDef& def) const;
  // Runs after every change of the entries (derived summaries stay current).
  virtual void EntriesChanged() {}
  // 10424 when a definition named like `source` is already held.
  void CheckNotDuplicate(const TKivMetaObjectDef& source) const;

  std::vector<std::unique_ptr<TKivMetaObjectDef>> items_;

 private:
  bool batching_ = false;  // Assign refreshes the summaries once, at its end
};

// ---------------------------------------------------------------------------
// TKivFieldDefs: a table's (or a cursor's) columns and the record layout.
// Offsets are valid after ComputeLayout (Assign copies them as they are).
// The summary flags follow every change of the entries and are refreshed by
// ComputeLayout (a DefaultValue set after adding its field counts from then).
// ---------------------------------------------------------------------------
class TKivFieldDefs : public TKivMetaObjectDefs {
 public:
  TKivFieldDef& InternalAddCreated() override;
  const char* ClassName() const override { return "TKivFieldDefs"; }

  // Appends a field declared with an advanced field type (SetFieldType).
  TKivFieldDef& AddFieldDef(std::string_view name, uint8_t fieldType, int32_t size);
  // Appends a field declared as the dataset layer declares it: the platform
  // type maps to the advanced type (30289 when it has none).
  TKivFieldDef& AddDatasetField(std::string_view name, TKivPlatformFieldType platformType,
                                int32_t size);

  // REQUIRES: 0 <= index < Count().
  TKivFieldDef* GetFieldDef(int32_t index) const;
  TKivFieldDef* FindByName(std::string_view name) const;

  // Places every field after the null flags, packed in order, and fills the
  // summary flags.
  void ComputeLayout();
  // Offset + DataSize of the last field; 0 without fields (the table core
  // refuses such a table).
  int32_t RecordSize() const;

  bool HasVariableFields() const { return hasVariableFields_; }
  bool HasAutoincFields() const { return hasAutoincFields_; }
  bool HasDefaultValues() const { return hasDefaultValues_; }

 protected:
  bool IsOwnKind(const TKivMetaObjectDef& def) const override;
  void EntriesChanged() override;

 private:
  void ComputeFlags();

  bool hasVariableFields_ = false;  // a text of data type 3/4 or a BLOB 18..20
  bool hasAutoincFields_ = false;   // a FieldType in 12..19
  bool hasDefaultValues_ = false;   // a non-NULL DefaultValue
};

// The empty field list of anything not open; shared, never edited.
const std::shared_ptr<const TKivFieldDefs>& KivNoFieldDefs();

class TKivIndexDefs : public TKivMetaObjectDefs {
 public:
  TKivIndexDef& InternalAddCreated() override;
  const char* ClassName() const override { return "TKivIndexDefs"; }

  // REQUIRES: 0 <= index < Count().
  TKivIndexDef* GetIndexDef(int32_t index) const;
  // Frees the old entry. REQUIRES: as GetIndexDef, def non-null.
  void SetIndexDef(int32_t index, std::unique_ptr<TKivIndexDef> def);
  // The first definition flagged Primary, or none.
  TKivIndexDef* FindPrimary() const;
  TKivIndexDef* FindByName(std::string_view name) const;

 protected:
  bool IsOwnKind(const TKivMetaObjectDef& def) const override;
};

// ---------------------------------------------------------------------------
// TKivConstraintDefs: holds definitions of every kind. There is no one kind
// to create, so InternalAddCreated keeps the base failure (30339); Assign
// creates per source entry the class of its kind (30035 for unknown kinds).
// Invariant: the two flags describe the current entries.
// ---------------------------------------------------------------------------
class TKivConstraintDefs : public TKivMetaObjectDefs {
 public:
  void Assign(const TKivMetaObjectDefs& other) override;
  const char* ClassName() const override { return "TKivConstraintDefs"; }

  // REQUIRES: 0 <= index < Count().
  TKivConstraintDef* GetConstraintDef(int32_t index) const;
  TKivConstraintDef* FindByName(std::string_view name) const;

  bool HasForeignKeys() const { return hasForeignKeys_; }
  bool HasForeignKeyActions() const { return hasForeignKeyActions_; }

 protected:
  bool IsOwnKind(const TKivMetaObjectDef& def) const override;
  void EntriesChanged() override;

 private:
  bool hasForeignKeys_ = false;        // an entry of kind 1
  bool hasForeignKeyActions_ = false;  // an entry of kind 5
};

class TKivSequenceDefs : public TKivMetaObjectDefs {
 public:
  TKivSequenceDef& InternalAddCreated() override;
  const char* ClassName() const override { return "TKivSequenceDefs"; }

  // REQUIRES: 0 <= index < Count().
  TKivSequenceDef* GetSequenceDef(int32_t index) const;
  TKivSequenceDef* FindByName(std::string_view name) const;
  TKivSequenceDef* FindByObjectID(int32_t id) const;

 protected:
  bool IsOwnKind(const TKivMetaObjectDef& def) const override;
};

// ---------------------------------------------------------------------------
// Field access on a record buffer. `fields` is the table field list that
// describes the buffer's layout (a cursor maps its projected field numbers
// through BaseFieldNo first); fieldNo counts in it and names its null flag.
// A slot that the layout does not place behind the null flags (a list whose
// layout was never computed) or, on reading, text without its terminator,
// counts as a failed copy.
// ---------------------------------------------------------------------------

// True when the field is not NULL. destination (room for DataSize bytes)
// receives:
//  - nothing when it is null (the answer still tells NULL or not);
//  - nothing for BLOB-family fields (types 31..35; their content goes through
//    streams);
//  - for 8-bit text (types 1, 2) the text and its terminating zero;
//  - for wide text (types 3, 4): destination is a `const uint8_t**` and gets
//    the address of the value inside the buffer;
//  - otherwise DataSize bytes.
// Fails with 10000 for a field number not below fields.Count(), 10002 (plain)
// or 10733 (text) when the copy fails.
// REQUIRES: fieldNo >= 0; buffer laid out by fields.
bool GetFieldData(int32_t fieldNo, const TKivFieldDefs& fields, void* destination,
                  const uint8_t* buffer);

// Stores a value: a null source sets the field NULL. Text (types 1..4) is
// read up to its terminator (one zero byte; one zero code unit for wide
// text), stored as NULL when empty, and cut without error to fit the slot.
// Other types copy DataSize bytes from source. Fails with 10004 for a field
// number not below fields.Count(), 10732 (plain) or 10734 (text) when the copy
// fails.
// REQUIRES: fieldNo >= 0; buffer laid out by fields.
void SetFieldData(int32_t fieldNo, const TKivFieldDefs& fields, const void* source,
                  uint8_t* buffer);

// REQUIRES: fieldNo >= 0 and below the buffer's field count.
bool IsNullFlagSet(int32_t fieldNo, const uint8_t* buffer);
void SetNullFlag(bool setNull, int32_t fieldNo, uint8_t* buffer);

// ---------------------------------------------------------------------------
// TKivBaseSequenceManager: owns a table's sequence definitions and issues
// their values. Owned by the table (TKivTableData), which holds its lock for
// writing while values are issued. Database and table are links, not owned.
// ---------------------------------------------------------------------------
class TKivBaseSequenceManager {
 public:
  TKivBaseSequenceManager(TKivTableData* table, TKivDatabaseData* database)
      : table_(table), database_(database) {}
  virtual ~TKivBaseSequenceManager() = default;
  TKivBaseSequenceManager(const TKivBaseSequenceManager&) = delete;
  TKivBaseSequenceManager& operator=(const TKivBaseSequenceManager&) = delete;

  // Advances the sequence of that ObjectID by its Increment and returns the
  // new value. Past MaxValue a cycled sequence restarts at MinValue; any
  // other fails with 30009 and keeps the advanced value, so every later call
  // fails too. An unknown ID fails with 30010. The issued value is handed to
  // RememberIssuedValue for the session.
  virtual int64_t NextValue(int32_t sequenceId, TKivBaseSession* session);

  TKivSequenceDefs& SequenceDefs() { return sequenceDefs_; }
  const TKivSequenceDefs& SequenceDefs() const { return sequenceDefs_; }
  TKivTableData* Table() const { return table_; }
  TKivDatabaseData* Database() const { return database_; }

 protected:
  // Records the value as the session's last one for that sequence name. The
  // per-session list belongs to the session object; this base keeps nothing.
  virtual void RememberIssuedValue(TKivBaseSession* session, const std::string& sequenceName,
                                   int64_t value);

 private:
  TKivSequenceDefs sequenceDefs_;
  TKivTableData* table_;        // not owned
  TKivDatabaseData* database_;  // not owned
};

// ---------------------------------------------------------------------------
// TKivBaseFieldManager: owns a table's field definitions (with their layout)
// and initialises new records. Owned by the table; guarded by its lock.
// ---------------------------------------------------------------------------
class TKivBaseFieldManager {
 public:
  TKivBaseFieldManager(TKivTableData* table, TKivBaseSequenceManager* sequences)
      : table_(table), sequences_(sequences) {}
  virtual ~TKivBaseFieldManager() = default;
  TKivBaseFieldManager(const TKivBaseFieldManager&) = delete;
  TKivBaseFieldManager& operator=(const TKivBaseFieldManager&) = delete;

  // Copies the definitions (10424 on a duplicate name, leaving the held
  // ones as they were), lays them out and numbers every entry as its own
  // base field, so the list doubles as a cursor's unprojected view.
  void AssignFieldDefs(const TKivFieldDefs& defs);

  // Fills a new record whose null flags are all set: every field with a
  // default gets it (converted to the field's data type; 30051/30052 when it
  // does not convert) and, for an insert only, every autoinc field the next
  // value of its sequence for the session, cut to the field's DataSize.
  // BLOB-family fields take no default.
  // REQUIRES: buffer laid out by FieldDefs(); a sequence manager when the
  // fields have autoinc fields.
  void ApplyDefaults(TKivBaseSession* session, uint8_t* buffer, bool forInsert);

  const TKivFieldDefs& FieldDefs() const { return *fieldDefs_; }
  // The definitions as an immutable snapshot: cursors share it instead of
  // copying it on every open. A change never edits a shared list; it
  // installs a new one, so a snapshot stays as it was taken.
  std::shared_ptr<const TKivFieldDefs> SharedFieldDefs() const { return fieldDefs_; }
  // The held list for an edit in place (copied first while a cursor shares
  // it). REQUIRES: the table's write lock.
  TKivFieldDefs& EditFieldDefs();
  TKivBaseSequenceManager* SequenceManager() const { return sequences_; }
  TKivTableData* Table() const { return table_; }

 private:
  std::shared_ptr<TKivFieldDefs> fieldDefs_ = std::make_shared<TKivFieldDefs>();
  TKivTableData* table_;                // not owned
  TKivBaseSequenceManager* sequences_;  // not owned (the table owns it)
};

// ---------------------------------------------------------------------------
// TKivBaseConstraintManager: owns a table's constraint definitions. Owned by
// the table; guarded by its lock.
// ---------------------------------------------------------------------------
class TKivBaseConstraintManager {
 public:
  explicit TKivBaseConstraintManager(TKivTableData* table) : table_(table) {}
  virtual ~TKivBaseConstraintManager() = default;
  TKivBaseConstraintManager(const TKivBaseConstraintManager&) = delete;
  TKivBaseConstraintManager& operator=(const TKivBaseConstraintManager&) = delete;

  // Copies the definitions (10424 on a duplicate name, 30035 on an unknown kind).
  void AssignConstraintDefs(const TKivConstraintDefs& defs) { constraintDefs_.Assign(defs); }

  // True while the table has no constraint: inserts and updates skip the checks.
  bool NoConstraints() const { return constraintDefs_.Count() == 0; }

  TKivConstraintDefs& ConstraintDefs() { return constraintDefs_; }
  const TKivConstraintDefs& ConstraintDefs() const { return constraintDefs_; }
  TKivTableData* Table() const { return table_; }

 private:
  TKivConstraintDefs constraintDefs_;
  TKivTableData* table_;  // not owned
};

// Frees an open index object. Set by the code that creates the object, where
// its class is complete; this unit only knows the name TKivIndex.
struct TKivIndexDeleter {
  void (*Free)(TKivIndex* index) = nullptr;
  void operator()(TKivIndex* index) const {
    if (index != nullptr && Free != nullptr) Free(index);
  }
};
using TKivIndexPtr = std::unique_ptr<TKivIndex, TKivIndexDeleter>;

// Wraps a newly created index object of a class derived from TKivIndex.
template <class T>
TKivIndexPtr MakeIndexPtr(std::unique_ptr<T> index) {
  return TKivIndexPtr(index.release(), TKivIndexDeleter{[](TKivIndex* p) {
                        std::default_delete<T>()(static_cast<T*>(p));
                      }});
}

// ---------------------------------------------------------------------------
// TKivBaseIndexManager: owns a table's index definitions (the copies in
// force, root pages included) and the index objects opened on them. Owned by
// the table; guarded by its lock. Page manager and table are links.
// ---------------------------------------------------------------------------
class TKivBaseIndexManager {
 public:
  TKivBaseIndexManager(TKivTableData* table, TKivPageManager* pageManager)
      : table_(table), pageManager_(pageManager) {}
  virtual ~TKivBaseIndexManager() = default;
  TKivBaseIndexManager(const TKivBaseIndexManager&) = delete;
  TKivBaseIndexManager& operator=(const TKivBaseIndexManager&) = delete;

  // Replaces the definitions by copies (root pages copied as they are).
  void AssignIndexDefs(const TKivIndexDefs& defs) { indexDefs_.Assign(defs); }

  // Open index objects, in the order they were opened.
  int32_t OpenIndexCount() const { return static_cast<int32_t>(openIndexes_.size()); }
  // REQUIRES: 0 <= i < OpenIndexCount().
  TKivIndex* OpenIndex(int32_t i) const;
  // REQUIRES: index non-null.
  void AddOpenIndex(TKivIndexPtr index);
  // Frees the open object at i (its definition and pages stay).
  // REQUIRES: 0 <= i < OpenIndexCount().
  void ReleaseOpenIndex(int32_t i);
  void ReleaseAllOpenIndexes() { openIndexes_.clear(); }

  // --- index operations (KivIndexManager.cpp). The table data calls every
  // changing one under its write lock and commits the session's pages after.
  // Field definitions for the keys: the link set here, else the table's.
  void SetFieldManager(const TKivBaseFieldManager* fieldManager) { fieldManager_ = fieldManager; }
  const TKivBaseFieldManager* KeyFieldManager() const;
  // The open object of the definition with that ObjectID, opened on first
  // use; 20018 when no definition has it.
  TKivIndex* GetIndex(int32_t indexID);
  // Frees the open object of that ID, if any (definition and pages stay).
  void ReleaseIndexObject(int32_t indexID);
  // Appends a copy of def with the given ObjectID and builds it from the
  // records the reader delivers; the stored copy takes the built root. A
  // failed build removes the definition again. Returns the ObjectID.
  int32_t AddIndex(TKivSessionID session, TKivRecordReader& reader, const TKivIndexDef& def,
                   int32_t objectID);
  void DropIndex(TKivSessionID session, int32_t indexID);
  void DropAllIndexes(TKivSessionID session);
  // Gives the index's pages back; its stored root becomes -1.
  void EmptyIndex(TKivSessionID session, int32_t indexID);
  void EmptyIndexes(TKivSessionID session);
  // One read in the order of request.IndexID: unless at the beginning or
  // end, the current record is re-read (mode 0) to rebuild its key; when it
  // no longer exists the result is 3 and no index step is made.
  void ReadRecordByIndex(TKivNavigationRequest& request, TKivRecordReader& reader);
  // Keep every index in step with a record change (see TKivIndex).
  void InsertKeys(const TKivIndexKeyContext& context);
  void UpdateKeys(const TKivIndexKeyContext& context);
  // Re-reads the stored record into context.CurrentBuffer first; does
  // nothing when it no longer exists.
  void DeleteKeys(TKivIndexKeyContext& context, TKivRecordReader& reader);
  // Compares two records' keys of one index on its first columnCount
  // columns (0 = all; an unknown ID then fails with 11497).
  int CompareKeys(int32_t indexID, const uint8_t* a, int32_t columnCount, const uint8_t* b);

  TKivIndexDefs& IndexDefs() { return indexDefs_; }
  const TKivIndexDefs& IndexDefs() const { return indexDefs_; }
  TKivTableData* Table() const { return table_; }
  TKivPageManager* PageManager() const { return pageManager_; }

  // Held by GetIndex, which readers of the table call side by side and
  // which opens an index object on first use; every other change of the
  // open list runs under the table's write lock, when no reader is inside.
  TKivMutex& OpenListMutex() const { return openListMutex_; }

 private:
  TKivIndexDefs indexDefs_;
  mutable TKivMutex openListMutex_;
  std::vector<TKivIndexPtr> openIndexes_;
  TKivTableData* table_;          // not owned
  TKivPageManager* pageManager_;  // not owned
  const TKivBaseFieldManager* fieldManager_ = nullptr;  // not owned
};
