// The table operator: one table read through a table component.
#include <algorithm>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "eval/KivRelationalAlgebraImpl.h"
#include "eval/KivSubQueryRows.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

namespace {

bool IsAndNode(const TKivExprNode* node) {
  return node != nullptr && node->Kind() == TKivExprNodeKind::Boolean && node->Operator == eocAnd;
}

bool RunsSubQuery(const TKivExprNode& node) {
  const TKivExprNodeKind kind = node.Kind();
  if (kind == TKivExprNodeKind::SubQuery || kind == TKivExprNodeKind::SubQueryIn ||
      kind == TKivExprNodeKind::SubQueryExists)
    return true;
  for (size_t i = 0; i < node.OperandCount(); ++i)
    if (RunsSubQuery(*node.Operand(i))) return true;
  return false;
}

// Takes the parts of the condition (its AND operands, or the whole) that run
// a sub-query out of it, in order.
std::vector<std::unique_ptr<TKivExprNode>> TakeSubQueryParts(TKivExpression& condition) {
  std::vector<std::unique_ptr<TKivExprNode>> parts;
  TKivExprNode* root = condition.Root();
  if (IsAndNode(root)) {
    for (size_t i = root->OperandCount(); i-- > 0;)
      if (RunsSubQuery(*root->Operand(i))) parts.push_back(root->TakeOperand(i));
    std::reverse(parts.begin(), parts.end());
    if (root->OperandCount() == 0) condition.TakeRoot();
  } else if (root != nullptr && RunsSubQuery(*root)) {
    parts.push_back(condition.TakeRoot());
  }
  return parts;
}

// Gives the condition the parts back, ANDed to what it still holds.
void PutBackParts(TKivExpression& condition, std::vector<std::unique_ptr<TKivExprNode>> parts) {
  if (parts.empty()) return;
  if (condition.IsEmpty() && parts.size() == 1) {
    condition.SetRoot(std::move(parts.front()));
    return;
  }
  std::unique_ptr<TKivExprNode> root = condition.TakeRoot();
  if (!IsAndNode(root.get())) {
    auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
    if (root != nullptr) conjunction->AddOperand(std::move(root));
    root = std::move(conjunction);
  }
  for (auto& part : parts) root->AddOperand(std::move(part));
  condition.SetRoot(std::move(root));
}

}  // namespace

// --- table operator ------------------------------------------------------------------------

TKivAOTable::TKivAOTable(const TKivAOTableSource& source)
    : tableName_(source.TableName),
      tableAlias_(source.Alias),
      aliasOnly_(source.AliasOnly && !source.Alias.empty()),
      databaseName_(source.DatabaseName),
      sessionName_(source.SessionName),
      inMemory_(source.InMemory),
      liveResult_(source.LiveResult) {
  resultSessionName_ = sessionName_;
  if (!source.SubQueryText.empty()) {
    if (source.Alias.empty())
      KivRaise(11655, std::string(KivMsg::kSubQueryNeedsAlias) + source.SubQueryText);
    // A derived table answers to its alias, as a table to its name.
    tableName_ = source.Alias;
    TKivSubQuerySource sub;
    sub.SessionName = sessionName_;
    sub.DatabaseName = databaseName_;
    sub.InMemory = inMemory_;
    sub.Text = source.SubQueryText;
    sub.Params = source.SubQueryParams;
    try {
      source_ = KivNewSubQueryRowSet(sub);
    } catch (const std::exception& e) {
      KivRaiseFmt(10303, KivMsg::kCannotOpenTableOrSubQuery,
                  {tableName_, databaseName_, sessionName_, inMemory_ ? 1 : 0, source.SubQueryText,
                   KivCauseText(e)});
    }
    AddTableColumns();
    return;
  }
  std::unique_ptr<TKivRowSet> table = KivNewTableRowSet();
  table->SetDatabaseName(databaseName_);
  if (inMemory_) table->SetInMemory(true);
  table->SetSessionName(sessionName_);
  table->SetTableName(tableName_);
  // Opening would create a missing in-memory table; a query must not.
  if (table->InMemory() && !table->Exists())
    KivRaiseFmt(11505, KivMsg::kTableDoesNotExist, {tableName_});
  try {
    table->Open();
  } catch (const std::exception& e) {
    KivRaiseFmt(10303, KivMsg::kCannotOpenTableOrSubQuery,
                {tableName_, table->DatabaseName(), sessionName_, table->InMemory() ? 1 : 0,
                 source.SubQueryText, KivCauseText(e)});
  }
  source_ = std::move(table);
  AddTableColumns();
}

void TKivAOTable::AddTableColumns() {
  const TKivFieldDefs& fields = source_->Cursor()->TableFieldDefs();
  ReserveColumns(static_cast<size_t>(fields.Count()));
  tableFieldNames_.reserve(static_cast<size_t>(fields.Count()));
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TKivFieldDef& def = *fields.GetFieldDef(i);
    TKivFieldLink link;
    link.Name = def.Name;
    link.SourceName = def.Name;
    link.TableName = tableName_;
    link.TableAlias = tableAlias_;
    link.AliasOnly = aliasOnly_;
    link.FieldType = def.FieldType();
    link.Size = def.Size();
    link.BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
    link.BlobCompressionMode = def.BlobCompressionMode;
    link.BlobBlockSize = def.BlobBlockSize;
    link.SourceDataSet = source_.get();
    link.SourceFieldNo = i;
    link.Hidden = true;
    AppendColumn(std::move(link));
    tableFieldNames_.push_back(def.Name);
  }
}

TKivAOTable::~TKivAOTable() {
  try {
    UnlockSources();
  } catch (...) {
    // A destructor has no one to report a failed release of the read hold to.
  }
}

int32_t TKivAOTable::FindFields(std::string_view fieldName, std::string_view tableName,
                                bool plainSearch, TKivIntegerArray& result) {
  if (!tableName.empty() && !KivPlatform::AnsiSameText(tableName, tableAlias_) &&
      (aliasOnly_ || !KivPlatform::AnsiSameText(tableName, tableName_)))
    return 0;
  // "q.*" names every column of this table operator, computed ones too.
  return TKivAO::FindFields(fieldName, fieldName == "*" ? std::string_view() : tableName,
                            plainSearch, result);
}

bool TKivAOTable::TableHasField(std::string_view fieldName) const {
  return std::any_of(tableFieldNames_.begin(), tableFieldNames_.end(),
                     [&](const std::string& n) { return KivPlatform::AnsiSameText(n, fieldName); });
}

TKivCursor* TKivAOTable::ExprTableCursor() const {
  return source_ != nullptr ? source_->Cursor() : nullptr;
}

void TKivAOTable::LockSources() {
  if (lockedTable_ != nullptr || source_ == nullptr || !source_->Active()) return;
  TKivLocalCursor& cursor = *source_->Cursor();
  if (cursor.IsTemporaryTable()) return;
  // A thread that holds the table's lock already is running an enclosing
  // statement over the table (this one is its sub-query): every hold is
  // taken and given back within one statement's run, so the enclosing hold
  // lasts until this statement is done and covers it. Taking the lock again
  // would cost one hold per level of nesting, and the lock allows few.
  if (cursor.TableData() != nullptr && cursor.TableData()->TableLock().CurrentThreadHoldCount() > 0)
    return;
  cursor.BeginTableRead();
  lockedTable_ = cursor.TableData();
  lockedSession_ = cursor.SessionID();
}

void TKivAOTable::UnlockSources() {
  if (lockedTable_ == nullptr) return;
  // Through the table data itself: the source cursor is gone once the rows
  // were materialised, the table is not.
  lockedTable_->EndTableRead(lockedSession_);
  lockedTable_ = nullptr;
}

void TKivAOTable::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  TKivAO::CollectParams(params);
  if (source_ == nullptr || source_->Cursor() == nullptr) return;
  auto* filter = dynamic_cast<TKivExpression*>(source_->Cursor()->ConditionExpression());
  if (filter != nullptr) filter->CollectParams(params);
}

// --- the run -------------------------------------------------------------------------------

void TKivAOTable::FirstSource() {
  source_->First();
}

void TKivAOTable::NextSource() {
  source_->Next();
}

bool TKivAOTable::SourceEof() {
  return source_->Eof();
}

int64_t TKivAOTable::SourceRecordCount() {
  if (materialised_) return result_->RecordCount();
  return source_ != nullptr ? source_->RecordCount() : 0;
}

void TKivAOTable::CreateResultTable() {
  TKivAO::CreateResultTable();
  if (condition_ == nullptr || condition_->IsEmpty()) return;
  // Parts that run a sub-query stay with the operator, which tests them row
  // by row (RowQualifies) after the scan has let go of the table: the scan
  // holds the table's lock while it tests its condition, so a sub-query run
  // inside it would take the lock once more at every level of nesting.
  std::vector<std::unique_ptr<TKivExprNode>> kept = TakeSubQueryParts(*condition_);
  std::unique_ptr<TKivExpression> filter = condition_->ExtractForTable(*this);
  PutBackParts(*condition_, std::move(kept));
  if (filter == nullptr) return;
  source_->SetScanExpression(std::move(filter));
  source_->Cursor()->ResetMatchList();
}

void TKivAOTable::ApplyOrderIndex() {
  if (orderIndexName_.empty()) return;
  if (source_->Cursor()->IndexDefs().FindByName(orderIndexName_) == nullptr)
    KivRaiseFmt(11667, KivMsg::kIndexNotInTable, {orderIndexName_, tableName_});
  source_->SetIndexName(orderIndexName_);
}

bool TKivAOTable::IndexServesSort() {
  // The table's indexes know its fields by their own names, not by the
  // names the result shows (an alias may name another field).
  std::vector<std::string> fields;
  fields.reserve(orderColumns_.size());
  for (const int32_t c : orderColumns_) {
    const TKivFieldLink& link = Column(c);
    if (link.IsExpression || link.SourceDataSet != source_.get()) return false;
    fields.push_back(link.SourceName);
  }
  const std::string index = source_->FindIndexForOrder(fields, orderDirections_, orderCases_);
  if (index.empty()) return false;
  source_->SetIndexName(index);
  return true;
}

void TKivAOTable::Execute() {
  if (materialised_) return;
  ApplyOrderIndex();
  const bool computed = ColumnCount() > static_cast<int32_t>(tableFieldNames_.size());
  const bool sortNeedsResult = HasSort() && !IndexServesSort();
  // A condition that runs a sub-query is tested outside the table's scan
  // (CreateResultTable), which a materialised result allows; only the live
  // result DELETE asks for keeps it in the scan.
  const bool subQueryCondition = !(isRoot_ && liveResult_) && condition_ != nullptr &&
                                 !condition_->IsEmpty() && RunsSubQuery(*condition_->Root());
  if (computed || distinct_ || (isRoot_ && !liveResult_) || HasRowLimit() || sortNeedsResult ||
      subQueryCondition) {
    Materialise();
    ReleaseSource();
  } else {
    PresentLive();
  }
}

void TKivAOTable::ReleaseSource() {
  for (int32_t c = 0; c < ColumnCount(); ++c) {
    TKivFieldLink& link = MutableColumn(c);
    if (link.SourceDataSet == source_.get()) link.SourceDataSet = nullptr;
  }
  // The read counter stays raised on the table data until UnlockSources.
  source_->Close();
  source_.reset();
}

void TKivAOTable::PresentLive() {
  std::vector<std::string> names;
  std::vector<std::string> shown;
  // As in a materialised result, columns made visible only for sorting (an
  // index of the table serves them) are not presented.
  for (int32_t i = 0; i < ResultColumnCount(); ++i) {
    const int32_t c = visibleColumns_[i];
    const TKivFieldLink& link = Column(c);
    if (link.Hidden)
      KivRaiseFmt(11498, KivMsg::kCannotAccessHiddenField,
                  {tableName_, link.Name, link.DisplayName, c});
    if (link.DisplayName.empty())
      KivRaiseFmt(11500, KivMsg::kEmptyFieldDisplayName, {tableName_, link.Name, c});
    names.push_back(link.SourceName);
    shown.push_back(link.DisplayName);
  }
  if (condition_ != nullptr && !condition_->IsEmpty()) {
    std::unique_ptr<TKivExpression> filter = condition_->ExtractForTable(*this);
    // A live result has only the table's fields, so every part of the
    // condition reads them; anything else could not be applied to it.
    if (!condition_->IsEmpty())
      KivRaiseFmt(kKivErrLiveRemainder, KivMsg::kOperatorNotBuiltYet,
                  {"a condition on computed columns of a live result"});
    if (filter != nullptr) {
      source_->SetScanExpression(std::move(filter));
      source_->Cursor()->ResetMatchList();
    }
  }
  // Without a select list every field stays, under its own name.
  if (!names.empty()) source_->ProjectFields(names, shown);
  source_->First();
  result_ = source_.get();
  materialised_ = true;
}
