// TKivTable: the dataset over one named table of a database. Opening makes
// the engine create a missing in-memory table from FieldDefs (and
// IndexDefs); the table then lives in its database until it is dropped or
// the process ends, so closing and reopening keeps its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/KivDataSet.h"

// ---------------------------------------------------------------------------
// TKivTable. Owns the cursor it opens (one per open; freed on close); the
// table itself belongs to its database. FieldDefs and IndexDefs describe the
// table to create until it is opened, and the table opened afterwards.
// ---------------------------------------------------------------------------
class TKivTable : public TKivDataSet {
 public:
  explicit TKivTable(TKivComponent* owner = nullptr);
  ~TKivTable() override;

  // --- properties ---
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string_view name);  // closed only
  // Indexes to create with a new table; after opening, the table's indexes.
  TKivDataIndexDefs& IndexDefs() { return indexDefs_; }
  const std::string& IndexName() const { return indexName_; }
  // On an open table the cursor switches to that index (empty: the natural
  // order) and the current record is read again in the new order.
  void SetIndexName(std::string_view name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  // As SetIndexName, naming the index by its ';'-separated fields.
  void SetIndexFieldNames(std::string_view fields);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on);  // closed only
  int32_t MemoryTableAllocBy() const { return allocBy_; }
  void SetMemoryTableAllocBy(int32_t slots);  // closed only; REQUIRES: slots > 0
  // Whether the table exists in the database (false for an empty TableName
  // and when no database can be had).
  bool Exists();

  // --- engine use ---
  bool Temporary() const { return temporary_; }
  // Closed only. On: a table of the temporary database "TEMP", which names
  // the table when it creates it (TableName may stay empty).
  void SetTemporary(bool on);
  // Creates the table from FieldDefs and IndexDefs (closed only). An
  // in-memory table of that name is dropped and created anew. Required
  // fields get NOT NULL constraints, unique and primary indexes their
  // constraints (not for temporary tables).
  void CreateFromDefinitions();
  // The name of an index that delivers the order (fields with "ASC"/"DESC"
  // and "CASE"/"NO_CASE"), or "" (open only: 11382).
  std::string FindIndexForOrder(const std::vector<std::string>& fields,
                                const std::vector<std::string>& orders,
                                const std::vector<std::string>& cases);
  // Fills FieldDefs from the table (creating a missing in-memory table from
  // the current FieldDefs, as opening would) without opening the dataset.
  void InitFieldDefs();
  // As CreateFromDefinitions, from engine definitions as given: DEFAULT
  // values and constraints the dataset definitions cannot hold.
  void CreateFromEngineDefinitions(TKivFieldDefs& fields, TKivIndexDefs& indexes,
                                   TKivConstraintDefs& constraints);
  // Adds an index to the table and builds it over the rows, or drops one
  // (closed only; each takes the table exclusively for the time it runs).
  void AddEngineIndex(const TKivIndexDef& index);
  void DeleteIndex(std::string_view name);
  // Names of every table of the component's database.
  std::vector<std::string> DatabaseTableNames();
  // Renames the closed table's table in its database.
  void RenameEngineTable(std::string_view newName);
  // Changes the closed table's fields in place (TKivLocalCursor::AlterFields).
  void AlterEngineFields(const TKivFieldDefs& fields, const std::vector<int32_t>& sources,
                         const std::vector<std::string>& notNull);
  // Runs `use` on the engine session of the table's database, connected
  // for the call.
  void UseEngineSession(const std::function<void(TKivLocalSession&)>& use);
  // Removes every row. Open: deletes every record the cursor shows. Closed:
  // empties the table at once (refused while other cursors have it open).
  void EmptyTable();
  // Drops the table (closed only; refused while cursors have it open).
  void DeleteTable();

 protected:
  TCursorGrant AcquireCursor() override;
  void ReadFieldDefsFromCursor() override;

 private:
  // A new cursor on the table, opened (creating a missing in-memory table).
  std::unique_ptr<TKivLocalCursor> OpenTableCursor();
  // A cursor with the session and the table settings, not opened.
  std::unique_ptr<TKivLocalCursor> NewCursor(int32_t nilNative) const;
  void BuildEngineFieldDefs(TKivFieldDefs& fields) const;
  void BuildEngineIndexDefs(TKivIndexDefs& indexes) const;
  // IndexDefs := the indexes of the cursor's table.
  void ReadIndexDefs(const TKivLocalCursor& cursor);
  // The index a setting names: the name itself, or for a field list the
  // cursor's index on exactly those fields (the list itself when there is
  // none, so that the lookup fails naming it).
  static std::string ResolveIndexName(const TKivLocalCursor& cursor, std::string_view value,
                                      bool fieldList);
  void SwitchIndex(std::string_view value, bool fieldList);
  void CheckTableName() const;

  std::string tableName_;
  TKivDataIndexDefs indexDefs_;
  std::string indexName_;
  std::string indexFieldNames_;
  bool exclusive_ = false;
  int32_t allocBy_ = 1000;
  bool temporary_ = false;
};
