// The table component as the operators and SQL commands below this layer
// see it (eval/KivRowSet.h): TKivTableRows presents one table component as
// a row set, and KivRegisterDatasetServices hands the layers below the
// factories that make them (plain tables, and the temporary result tables
// the operators materialise into).
#pragma once

#include <memory>

#include "dataset/KivTable.h"
#include "eval/KivRowSet.h"

// ---------------------------------------------------------------------------
// TKivTableRows: owns its table component and forwards to it; closing the
// row set (or destroying it) closes the component. Used by one statement on
// one thread.
// ---------------------------------------------------------------------------
class TKivTableRows final : public TKivRowSet {
 public:
  explicit TKivTableRows(std::unique_ptr<TKivTable> table);
  ~TKivTableRows() override;

  TKivTable& Table() const { return *table_; }

  void SetDatabaseName(std::string_view name) override { table_->SetDatabaseName(name); }
  const std::string& DatabaseName() const override { return table_->DatabaseName(); }
  void SetSessionName(std::string_view name) override { table_->SetSessionName(name); }
  void SetTableName(std::string_view name) override { table_->SetTableName(name); }
  void SetInMemory(bool on) override { table_->SetInMemory(on); }
  bool InMemory() const override { return table_->InMemory(); }
  bool Exists() override { return table_->Exists(); }
  void Open() override { table_->Open(); }
  void Close() override { table_->Close(); }

  bool Active() const override { return table_->Active(); }
  bool IsEmpty() const override { return table_->IsEmpty(); }
  bool Eof() const override { return table_->Eof(); }
  void First() override { table_->First(); }
  void Next() override { table_->Next(); }
  int32_t RecordCount() override { return table_->RecordCount(); }
  TKivLocalCursor* Cursor() const override { return table_->Cursor(); }

  int32_t FieldCount() const override { return table_->FieldCount(); }
  const std::string& FieldName(int32_t i) const override { return table_->Field(i).FieldName(); }
  int32_t FieldIndex(std::string_view name) const override;
  void ReadFieldValue(TKivVariant& value, int32_t fieldIndex) override {
    table_->ReadFieldValue(value, fieldIndex);
  }
  void WriteFieldValue(const TKivVariant& value, int32_t fieldIndex) override {
    table_->WriteFieldValue(value, fieldIndex);
  }

  void Insert() override { table_->Insert(); }
  void Edit() override { table_->Edit(); }
  void Append() override { table_->Append(); }
  void Post() override { table_->Post(); }
  void Cancel() override { table_->Cancel(); }
  void Delete() override { table_->Delete(); }
  void DeleteAllRecords() override { table_->DeleteAllRecords(); }

  void CreateTable(TKivFieldDefs& fields, TKivIndexDefs& indexes,
                   TKivConstraintDefs& constraints) override {
    table_->CreateFromEngineDefinitions(fields, indexes, constraints);
  }
  void DropTable() override { table_->DeleteTable(); }
  void AddIndex(const TKivIndexDef& index) override { table_->AddEngineIndex(index); }
  void DropIndex(std::string_view name) override { table_->DeleteIndex(name); }
  std::vector<std::string> IndexNames() override;
  std::vector<std::string> DatabaseTableNames() override;
  void RenameTable(std::string_view newName) override { table_->RenameEngineTable(newName); }
  void AlterFields(const TKivFieldDefs& fields, const std::vector<int32_t>& sources,
                   const std::vector<std::string>& notNull) override {
    table_->AlterEngineFields(fields, sources, notNull);
  }
  void UseEngineSession(const std::function<void(TKivLocalSession&)>& use) override {
    table_->UseEngineSession(use);
  }

  void SetScanExpression(std::unique_ptr<TKivExpression> expression) override;
  void SetIndexName(std::string_view name) override { table_->SetIndexName(name); }
  std::string FindIndexForOrder(const std::vector<std::string>& fields,
                                const std::vector<std::string>& orders,
                                const std::vector<std::string>& cases) override {
    return table_->FindIndexForOrder(fields, orders, cases);
  }
  void ProjectFields(const std::vector<std::string>& names,
                     const std::vector<std::string>& newNames) override {
    table_->ProjectFields(names, newNames);
  }

 private:
  std::unique_ptr<TKivTable> table_;  // never null
};

// The dataset behind a row set this layer made, or none (another
// implementation, or null).
TKivDataSet* KivDataSetOf(TKivRowSet* rows);

// Registers the row-set factories with the layers below. Called by the
// session list when it starts; idempotent and thread-safe.
void KivRegisterDatasetServices();
// The factory of derived tables (KivSubQueryRows.cpp), part of the above.
void KivRegisterSubQueryRows();
