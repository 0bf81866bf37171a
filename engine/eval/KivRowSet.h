// What the relational operators and the SQL commands need of a dataset
// component, which lives in the layer above them: reading rows in order,
// field values by number, editing, and opening a named table. The dataset
// layer implements TKivRowSet over its table component and registers the
// two factories (KivRegisterRowSetFactories) when its session list starts;
// eval and sql hold row sets only through this interface.
//
// A row set is used by one statement on one thread; it owns the table
// component behind it and closes it when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKivConstraintDefs;
class TKivExpression;
class TKivFieldDefs;
class TKivIndexDef;
class TKivIndexDefs;
class TKivLocalCursor;
class TKivLocalSession;
class TKivVariant;

class TKivRowSet {
 public:
  virtual ~TKivRowSet() = default;

  // --- naming and opening (a table component; closed only for the setters) ---
  virtual void SetDatabaseName(std::string_view name) = 0;
  virtual const std::string& DatabaseName() const = 0;
  virtual void SetSessionName(std::string_view name) = 0;  // empty: the default session
  virtual void SetTableName(std::string_view name) = 0;
  virtual void SetInMemory(bool on) = 0;
  virtual bool InMemory() const = 0;
  // Whether the named table exists (false when no database can be had).
  virtual bool Exists() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;

  // --- state and navigation ---
  virtual bool Active() const = 0;
  virtual bool IsEmpty() const = 0;
  virtual bool Eof() const = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual int32_t RecordCount() = 0;
  // The engine cursor under the component; none while closed.
  virtual TKivLocalCursor* Cursor() const = 0;

  // --- fields, numbered as the component presents them ---
  virtual int32_t FieldCount() const = 0;
  // REQUIRES: 0 <= i < FieldCount().
  virtual const std::string& FieldName(int32_t i) const = 0;
  // The number of the field of that name (ignoring case); fails with the
  // component's "field not found" error.
  virtual int32_t FieldIndex(std::string_view name) const = 0;
  virtual void ReadFieldValue(TKivVariant& value, int32_t fieldIndex) = 0;
  virtual void WriteFieldValue(const TKivVariant& value, int32_t fieldIndex) = 0;

  // --- editing ---
  virtual void Insert() = 0;
  virtual void Edit() = 0;
  virtual void Append() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;
  // Deletes every row the component shows, at once.
  virtual void DeleteAllRecords() = 0;

  // --- table definitions (closed only; the table the setters name) ---
  // Creates the table from engine definitions (DEFAULT values and
  // constraints included); an in-memory table of that name is replaced, so
  // callers that must not replace one ask Exists first.
  virtual void CreateTable(TKivFieldDefs& fields, TKivIndexDefs& indexes,
                           TKivConstraintDefs& constraints) = 0;
  // Drops the table (refused while cursors have it open).
  virtual void DropTable() = 0;
  // Builds the index over the table's rows (a unique one fails on
  // duplicates) or drops it by name.
  virtual void AddIndex(const TKivIndexDef& index) = 0;
  virtual void DropIndex(std::string_view name) = 0;
  // Names of the table's indexes (the engine's own excluded).
  virtual std::vector<std::string> IndexNames() = 0;
  // Names of every table of the database the row set names.
  virtual std::vector<std::string> DatabaseTableNames() = 0;
  // Renames the table (refused while cursors have it open, or when a table
  // of the new name exists).
  virtual void RenameTable(std::string_view newName) = 0;
  // Changes the table's fields in place, rows kept (see
  // TKivTableData::AlterFields).
  virtual void AlterFields(const TKivFieldDefs& fields, const std::vector<int32_t>& sources,
                           const std::vector<std::string>& notNull) = 0;
  // Runs `use` on the engine session of the database the row set names,
  // connected for the call (transactions live on that session).
  virtual void UseEngineSession(const std::function<void(TKivLocalSession&)>& use) = 0;

  // --- reading a table for an operator (open only) ---
  // The condition the scan applies from now on (replacing any other).
  virtual void SetScanExpression(std::unique_ptr<TKivExpression> expression) = 0;
  // The index that orders the rows (empty: natural order).
  virtual void SetIndexName(std::string_view name) = 0;
  // The name of an index that delivers the order, or "".
  virtual std::string FindIndexForOrder(const std::vector<std::string>& fields,
                                        const std::vector<std::string>& orders,
                                        const std::vector<std::string>& cases) = 0;
  // Shows only `names`, each under its entry of `newNames` (empty: its own).
  virtual void ProjectFields(const std::vector<std::string>& names,
                             const std::vector<std::string>& newNames) = 0;
};

// A closed table component on no table yet.
using TKivNewTableRowSet = std::unique_ptr<TKivRowSet> (*)();
// A new temporary table of "TEMP" in that session (empty: the default),
// created from the definitions and opened; it is dropped, with every file
// it made, when the row set closes.
using TKivNewResultRowSet = std::unique_ptr<TKivRowSet> (*)(std::string_view sessionName,
                                                            TKivFieldDefs& fields,
                                                            TKivIndexDefs& indexes);

// Thread-safe; a later registration replaces the earlier one.
void KivRegisterRowSetFactories(TKivNewTableRowSet newTable, TKivNewResultRowSet newResult);

// Through the registered factories; without a registration they fail with
// 30938 (KivMsg::kNoTableComponents).
std::unique_ptr<TKivRowSet> KivNewTableRowSet();
std::unique_ptr<TKivRowSet> KivNewResultRowSet(std::string_view sessionName, TKivFieldDefs& fields,
                                               TKivIndexDefs& indexes);
