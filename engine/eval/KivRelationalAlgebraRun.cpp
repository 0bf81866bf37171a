// Relational operators: opening, materialisation with the DISTINCT row-hash
// test, the sort index, row windows, and navigation of the result.
#include <algorithm>
#include <limits>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "eval/KivRelationalAlgebraImpl.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

namespace {

// Auto-increment types become the first advanced type of their base type,
// so a result table never draws values of its own.
uint8_t ResultFieldType(uint8_t fieldType) {
  if (fieldType >= aftAutoInc && fieldType <= aftAutoIncCardinal)
    return BaseToAdvancedType(AdvancedToBaseType(fieldType));
  return fieldType;
}

// Runs FinishRun on every exit from a materialisation.
template <typename Fn>
class TOnExit {
 public:
  explicit TOnExit(Fn fn) : fn_(std::move(fn)) {}
  ~TOnExit() { fn_(); }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;

 private:
  Fn fn_;
};

}  // namespace

// --- opening -------------------------------------------------------------------------------

void TKivAO::Open(bool isRoot) {
  // Opening happens once per operator. Children open as non-root before this operator's Execute,
  // so their rows are there when it reads them. Only the root writes an INTO table, after it is
  // marked opened.
  if (opened_) return;
  isRoot_ = isRoot;
  BeforeOpen();
  if (condition_ != nullptr && !condition_->IsEmpty()) condition_->BindToAO(this);
  if (left_ != nullptr) left_->Open(false);
  if (right_ != nullptr) right_->Open(false);
  Execute();
  opened_ = true;
  if (isRoot && !intoTableName_.empty()) WriteIntoTable();
}

// The base operator always materialises, and only on its first Execute.
void TKivAO::Execute() {
  if (materialised_) return;
  Materialise();
}

void TKivAO::LockSources() {
  if (left_ != nullptr) left_->LockSources();
  if (right_ != nullptr) right_->LockSources();
}

void TKivAO::UnlockSources() {
  if (left_ != nullptr) left_->UnlockSources();
  if (right_ != nullptr) right_->UnlockSources();
}

// --- materialisation -----------------------------------------------------------------------

void TKivAO::PrepareRun() {
  // A DISTINCT run is put in row-hash mode. Otherwise a scratch value is made, which the
  // no-duplicate branch of AddRow reads each column into.
  if (distinct_)
    SetRowHashMode();
  else
    scratch_ = std::make_unique<TKivVariant>();
  // With no select list every column not marked Hidden is shown; AddIfAbsent keeps a column from
  // being listed twice.
  if (selectedCount_ == 0)
    for (int32_t c = 0; c < ColumnCount(); ++c)
      if (!Column(c).Hidden) visibleColumns_.AddIfAbsent(c);
  // rowValues_ holds one value per visible column for the current row.
  if (duplicateMode_ != dmNone) {
    rowValues_.clear();
    rowValues_.resize(static_cast<size_t>(visibleColumns_.Count()));
    duplicateFilter_ = std::make_unique<TKivRecordComparison>(ColumnCount(), RecordCount());
  }
}

// Materialise runs this on every exit, including when a step throws.
void TKivAO::FinishRun() {
  scratch_.reset();
  rowValues_.clear();
  duplicateFilter_.reset();
}

bool TKivAO::RowQualifies() {
  return condition_ == nullptr || condition_->IsEmpty() || condition_->IsTrue();
}

// Each name is the display name if set, else the field name, made unique ignoring case by
// appending _1, _2 and so on. For columns A, A and A_1 the names are A, A_1 and A_1_1.
std::vector<std::string> TKivAO::ResultFieldNames() const {
  std::vector<std::string> names;
  auto taken = [&](const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return KivPlatform::AnsiSameText(n, name); });
  };
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    const TKivFieldLink& link = Column(visibleColumns_[i]);
    const std::string& base = link.DisplayName.empty() ? link.Name : link.DisplayName;
    std::string name = base;
    for (int32_t n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
    names.push_back(std::move(name));
  }
  return names;
}

std::unique_ptr<TKivRowSet> TKivAO::NewResultTable(TKivFieldDefs& fields,
                                                   TKivIndexDefs& indexes) const {
  return KivNewResultRowSet(resultSessionName_, fields, indexes);
}

void TKivAO::CreateResultTable() {
  resultTable_.reset();
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  const std::vector<std::string> names = ResultFieldNames();
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    const TKivFieldLink& link = Column(visibleColumns_[i]);
    TKivFieldDef& def = fields.AddFieldDef(names[static_cast<size_t>(i)],
                                           ResultFieldType(link.FieldType), link.Size);
    def.BlobCompressionAlgorithm = link.BlobCompressionAlgorithm;
    def.BlobCompressionMode = link.BlobCompressionMode;
    def.BlobBlockSize = link.BlobBlockSize;
  }
  if (HasSort()) {
    // A new table has no index yet, so the first name drawn is free.
    TKivIndexDef& index = static_cast<TKivIndexDef&>(indexes.InternalAddCreated());
    index.Name = KivRandomName(kKivTempIndexPrefix);
    // orderDirections_ and orderCases_ run parallel to orderFields_. Any direction other than DESC
    // is ascending, and any case mode other than NO_CASE is case-sensitive.
    index.SetColumnCount(static_cast<int32_t>(orderFields_.size()));
    for (size_t k = 0; k < orderFields_.size(); ++k) {
      TKivIndexColumn& column = index.Column(static_cast<int32_t>(k));
      column.FieldName = orderFields_[k];
      column.Descending = orderDirections_[k] == "DESC";
      column.CaseInsensitive = orderCases_[k] == "NO_CASE";
    }
  }
  resultTable_ = NewResultTable(fields, indexes);
}

// Only the first selectedCount_ visible columns count, so columns added just for sorting cannot
// make two rows distinct. Each slot is keyed by the operator's column number.
bool TKivAO::IsNewRowByHash() {
  const int32_t selected = std::min(selectedCount_, visibleColumns_.Count());
  for (int32_t k = 0; k < selected; ++k)
    duplicateFilter_->SetSlot(visibleColumns_[k], rowValues_[static_cast<size_t>(k)].KeyHash());
  // Rows with equal hashes are told apart by the selected values themselves
  // (by value: 0 and -0, or a NULL of any type, are one key).
  return duplicateFilter_->IsNewRow(rowValues_.data(), static_cast<size_t>(selected));
}

bool TKivAO::IsNewRowMode2() {
  KivRaiseFmt(kKivErrDuplicateModeNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"duplicate test of mode 2"});
}

bool TKivAO::IsNewRowMode1() {
  KivRaiseFmt(kKivErrDuplicateModeNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"duplicate test of mode 1"});
}

// Returns whether the row was written. Without a duplicate mode every row is written, through one
// scratch value that is nulled after each column.
bool TKivAO::AddRow() {
  TKivRowSet& result = *resultTable_;
  const int32_t count = visibleColumns_.Count();
  if (duplicateMode_ == dmNone) {
    TKivVariant& value = *scratch_;
    result.Append();
    for (int32_t i = 0; i < count; ++i) {
      GetFieldValue(value, visibleColumns_[i], true);
      result.WriteFieldValue(value, i);
      value.SetNull();
    }
    result.Post();
    return true;
  }
  // With a duplicate mode the whole row is read first, since the test needs every value before
  // anything is appended.
  for (int32_t i = 0; i < count; ++i) {
    TKivVariant& value = rowValues_[static_cast<size_t>(i)];
    GetFieldValue(value, visibleColumns_[i], true);
    // An expression's result lives in its node until the next evaluation;
    // keep a copy of its own so later columns cannot change it.
    if (value.Borrowed() && Column(visibleColumns_[i]).IsExpression) {
      TKivVariant copy;
      copy.Assign(value, true);
      value = std::move(copy);
    }
  }
  bool isNew = false;
  switch (duplicateMode_) {
    case dmRowHash:
      isNew = IsNewRowByHash();
      break;
    case dmSubclass1:
      isNew = IsNewRowMode1();
      break;
    case dmSubclass2:
      isNew = IsNewRowMode2();
      break;
    case dmNone:
      break;
  }
  if (isNew) {
    result.Append();
    for (int32_t i = 0; i < count; ++i)
      result.WriteFieldValue(rowValues_[static_cast<size_t>(i)], i);
    result.Post();
  }
  // The values are nulled whether or not the row was written, so no borrowed value is carried into
  // the next row.
  for (TKivVariant& value : rowValues_) value.SetNull();
  return isNew;
}

void TKivAO::Materialise() {
  // The guard is built before any step, so FinishRun runs even if preparing, creating the table or
  // scanning throws.
  TOnExit finish([this] { FinishRun(); });
  PrepareRun();
  CreateResultTable();

  // Without a sort the scan order is the result order, so a limit can stop
  // the scan; with one, every row must be in before the window is cut.
  const int64_t skip = std::max<int64_t>(rowOffset_, 0);
  // skip + limit saturates: both may be as large as a statement can write.
  int64_t stopAt = -1;
  // __builtin_add_overflow stores skip plus limit, or returns true on overflow and the stop is
  // capped. For example, offset 10 and limit 5 with no sort stop the scan after 15 written rows.
  // With no limit or with a sort, stopAt stays -1.
  if (rowLimit_ >= 0 && !HasSort() && __builtin_add_overflow(skip, rowLimit_, &stopAt))
    stopAt = std::numeric_limits<int64_t>::max();
  int64_t added = 0;
  FirstSource();
  while (!SourceEof()) {
    // added counts written rows only, so rows dropped as duplicates do not use up the limit.
    if (stopAt >= 0 && added >= stopAt) break;
    if (RowQualifies() && AddRow()) ++added;
    NextSource();
  }

  TKivRowSet& table = *resultTable_;
  if (HasSort()) {
    const TKivIndexDefs& indexes = table.Cursor()->IndexDefs();
    // The result table was created with exactly one index for the sort, so any other count raises.
    // Selecting that index makes navigation and the window cut follow the sort order.
    if (indexes.Count() != 1) KivRaiseFmt(11385, KivMsg::kInvalidIndexCount, {indexes.Count()});
    table.SetIndexName(indexes.GetIndexDef(0)->Name);
  }
  // Without a sort and with no offset, stopping the scan at the limit already left just the
  // window.
  if (HasRowLimit() && (HasSort() || skip > 0)) CutRowWindow();
  if (selectedCount_ > 0 && selectedCount_ < visibleColumns_.Count()) {
    // Columns added only for sorting stay in the table but are not shown.
    const std::vector<std::string> names = ResultFieldNames();
    std::vector<std::string> shown(names.begin(), names.begin() + selectedCount_);
    resultTable_->ProjectFields(shown, std::vector<std::string>(shown.size()));
  }
  // Relinking must run before the children are freed, since visible columns may still point at
  // their operators.
  resultTable_->First();
  result_ = resultTable_.get();
  materialised_ = true;
  RelinkToResult();
  left_.reset();
  right_.reset();
}

// Copies the result, in its active index order, into a new table with the same fields and no
// index. It skips the first offset rows and stops at the limit. For example, offset 2 and limit 3
// over 10 rows keep rows 2, 3 and 4, counting from zero. A negative limit copies to the end.
void TKivAO::CutRowWindow() {
  TKivRowSet& from = *resultTable_;
  const TKivFieldDefs& defs = from.Cursor()->TableFieldDefs();
  TKivFieldDefs fields;
  TKivIndexDefs noIndexes;
  for (int32_t f = 0; f < defs.Count(); ++f) {
    const TKivFieldDef& source = *defs.GetFieldDef(f);
    TKivFieldDef& def = fields.AddFieldDef(source.Name, source.FieldType(), source.Size());
    def.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
    def.BlobCompressionMode = source.BlobCompressionMode;
    def.BlobBlockSize = source.BlobBlockSize;
  }
  std::unique_ptr<TKivRowSet> window = NewResultTable(fields, noIndexes);
  const int64_t skip = std::max<int64_t>(rowOffset_, 0);
  TKivVariant value;
  int64_t position = 0;
  int64_t copied = 0;
  for (from.First(); !from.Eof() && (rowLimit_ < 0 || copied < rowLimit_); from.Next()) {
    if (position++ < skip) continue;
    window->Append();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      from.Cursor()->GetFieldValue(value, f, false);
      window->WriteFieldValue(value, f);
    }
    window->Post();
    ++copied;
  }
  resultTable_ = std::move(window);
}

void TKivAO::RelinkToResult() {
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    TKivFieldLink& link = MutableColumn(visibleColumns_[i]);
    link.SourceDataSet = result_;
    link.SourceOperator = nullptr;
    link.SourceFieldNo = i;
  }
}

// --- navigation ----------------------------------------------------------------------------

int64_t TKivAO::SourceRecordCount() {
  return materialised_ && result_ != nullptr ? result_->RecordCount() : 0;
}

void TKivAO::First() {
  if (materialised_)
    result_->First();
  else
    FirstSource();
}

void TKivAO::Next() {
  if (materialised_)
    result_->Next();
  else
    NextSource();
}

bool TKivAO::Eof() {
  return materialised_ ? result_->Eof() : SourceEof();
}

int64_t TKivAO::RecordCount() {
  return materialised_ ? result_->RecordCount() : SourceRecordCount();
}
