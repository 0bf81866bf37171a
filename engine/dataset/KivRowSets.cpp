#include "dataset/KivRowSets.h"

#include <utility>

#include "eval/KivExpressions.h"
#include "storage/KivLocalEngine.h"

namespace {

// ---------------------------------------------------------------------------
// TResultTable: the table component that holds an operator's materialised
// rows: a temporary table of "TEMP", named by the temporary database, which
// drops it (and every file it made) when the component's cursor closes.
// Created from engine definitions directly, so every advanced type is kept
// as the columns give it (the dataset's own definitions would narrow some).
// ---------------------------------------------------------------------------
class TResultTable final : public TKivTable {
 public:
  explicit TResultTable(std::string_view sessionName) {
    SetSessionName(sessionName);
    SetReadOnly(false);
    SetTemporary(true);
  }

  ~TResultTable() override {
    try {
      // The temporary database drops the table with its last cursor.
      Close();
    } catch (...) {
      // Nothing to report to from a destructor.
    }
  }

  // REQUIRES: closed, called once.
  void CreateAndOpen(TKivFieldDefs& fields, TKivIndexDefs& indexes) {
    // The database is held from creation to open, so a database component
    // without KeepConnection cannot disconnect (and lose the new table) in
    // between.
    TConnectionHold hold(*this, cfTableCreation);
    TKivLocalCursor creator;
    creator.Session = Database()->EngineSession();
    creator.Temporary = true;
    creator.Exclusive = true;
    creator.ReadOnly = false;
    TKivConstraintDefs constraints;
    // The temporary database names the table ("TEMPORARY_TABLE_" + a number).
    creator.CreateTable(fields, indexes, constraints);
    SetTableName(creator.TableName);
    Open();
  }
};

std::unique_ptr<TKivRowSet> NewTableRows() {
  return std::make_unique<TKivTableRows>(std::make_unique<TKivTable>());
}

std::unique_ptr<TKivRowSet> NewResultRows(std::string_view sessionName, TKivFieldDefs& fields,
                                          TKivIndexDefs& indexes) {
  auto table = std::make_unique<TResultTable>(sessionName);
  table->CreateAndOpen(fields, indexes);
  return std::make_unique<TKivTableRows>(std::move(table));
}

// Registered before main as well, so an operator built before the first
// session list exists finds its factories; eval's slots are
// constant-initialised, so the order of static initialisation between
// libraries does not matter.
[[maybe_unused]] const bool kDatasetServicesRegistered = (KivRegisterDatasetServices(), true);

}  // namespace

TKivTableRows::TKivTableRows(std::unique_ptr<TKivTable> table) : table_(std::move(table)) {}

TKivTableRows::~TKivTableRows() = default;

int32_t TKivTableRows::FieldIndex(std::string_view name) const {
  return table_->FieldIndexByName(name);
}

std::vector<std::string> TKivTableRows::IndexNames() {
  // The component's index definitions describe the table once they are read.
  table_->InitFieldDefs();
  std::vector<std::string> names;
  for (int32_t i = 0; i < table_->IndexDefs().Count(); ++i)
    names.push_back(table_->IndexDefs()[i].Name);
  return names;
}

std::vector<std::string> TKivTableRows::DatabaseTableNames() {
  return table_->DatabaseTableNames();
}

void TKivTableRows::SetScanExpression(std::unique_ptr<TKivExpression> expression) {
  table_->SetScanExpression(std::move(expression));
}

TKivDataSet* KivDataSetOf(TKivRowSet* rows) {
  auto* tableRows = dynamic_cast<TKivTableRows*>(rows);
  return tableRows != nullptr ? &tableRows->Table() : nullptr;
}

void KivRegisterDatasetServices() {
  static const bool registered = [] {
    KivRegisterRowSetFactories(&NewTableRows, &NewResultRows);
    KivRegisterSubQueryRows();
    return true;
  }();
  (void)registered;
}
