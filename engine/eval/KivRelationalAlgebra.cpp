// Relational operators: columns, the select list, the field search, field
// values, the sort order, and the side the expressions see.
#include "eval/KivRelationalAlgebra.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebraImpl.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

namespace {

// The name a column shows: its display name, or its name while it has none.
const std::string& ShownName(const TKivFieldLink& link) {
  return link.DisplayName.empty() ? link.Name : link.DisplayName;
}

}  // namespace

std::string KivRandomName(std::string_view prefix) {
  // One generator for the process: names must differ between operators
  // that live at the same time, whatever thread made them.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int32_t> draw(0, 2147483646);
  int32_t n;
  {
    std::lock_guard<std::mutex> lock(mutex);
    n = draw(generator);
  }
  return std::string(prefix) + std::to_string(n);
}

// --- lifetime ------------------------------------------------------------------------------

TKivAO::TKivAO() = default;

TKivAO::~TKivAO() = default;

// --- columns -------------------------------------------------------------------------------

int32_t TKivAO::ResultColumnCount() const {
  return selectedCount_ > 0 ? std::min(selectedCount_, visibleColumns_.Count())
                            : visibleColumns_.Count();
}

int32_t TKivAO::ResultColumn(int32_t i) const {
  KIV_ASSERT(i >= 0 && i < ResultColumnCount());
  return visibleColumns_[i];
}

std::string TKivAO::ResultColumnName(int32_t i) const {
  if (materialised_ && resultTable_ != nullptr && result_ == resultTable_.get()) {
    const TKivFieldLink& link = Column(ResultColumn(i));
    const TKivLocalCursor* cursor = ResultCursor();
    if (cursor != nullptr && link.SourceDataSet == result_ && link.SourceFieldNo >= 0 &&
        link.SourceFieldNo < cursor->TableFieldDefs().Count())
      return cursor->TableFieldDefs().GetFieldDef(link.SourceFieldNo)->Name;
  }
  return ShownName(Column(ResultColumn(i)));
}

int32_t TKivAO::AppendColumn(TKivFieldLink link) {
  columns_.push_back(std::move(link));
  return ColumnCount() - 1;
}

void TKivAO::MakeVisible(int32_t c) {
  MutableColumn(c).Hidden = false;
  visibleColumns_.AddIfAbsent(c);
}

// --- configuration -------------------------------------------------------------------------

void TKivAO::SetCondition(std::unique_ptr<TKivExpression> condition) {
  condition_ = std::move(condition);
}

void TKivAO::SetExprCondition(std::unique_ptr<TKivExpression> condition) {
  SetCondition(std::move(condition));
}

void TKivAO::SetRowLimit(int64_t first, int64_t count) {
  if (first < 0) {
    rowLimit_ = -1;
    rowOffset_ = -1;
  } else if (count < 0) {
    rowLimit_ = first;
    rowOffset_ = -1;
  } else {
    rowOffset_ = first;
    rowLimit_ = count;
  }
}


void TKivAO::SetSelectList(std::vector<TKivSelectListItem>& items, bool distinct) {
  for (TKivSelectListItem& item : items) {
    if (item.AllFields) {
      TKivIntegerArray found;
      FindFields("*", item.TableName, false, found);
      continue;
    }
    if (item.IsExpression) {
      KIV_ASSERT(item.Expression != nullptr);
      TKivExpression& expression = *item.Expression;
      expression.BindToAO(this);
      TKivFieldLink link;
      if (!item.Alias.empty()) {
        link.Name = item.Alias;
      } else {
        // A generated name that no column carries yet.
        TKivIntegerArray clash;
        do {
          link.Name = KivRandomName(kKivExprColumnPrefix);
          clash.Clear();
        } while (FindFields(link.Name, "", true, clash) > 0);
      }
      link.DisplayName = link.Name;
      link.SourceName = link.Name;
      link.FieldType = expression.GetDataType();
      link.Size = expression.GetDataSize();
      link.Extra = expression.Root() != nullptr ? expression.Root()->GetExtra() : 0;
      link.IsExpression = true;
      link.HasAggregate = expression.HasAggregate();
      link.Expression = &expression;
      MakeVisible(AppendColumn(std::move(link)));
      continue;
    }
    TKivIntegerArray found;
    FindFields(item.FieldName, item.TableName, true, found);
    const int32_t matches = PreferInputColumns(item.FieldName, found);
    const std::string written =
        item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName;
    if (matches == 0) KivRaiseFmt(10305, KivMsg::kCannotFindField, {written});
    // Two tables of a join with a column of that name: picking one would
    // answer a question the statement did not ask.
    if (matches > 1)
      KivRaiseFmt(kKivErrAmbiguousColumn, KivMsg::kAmbiguousFieldReference, {written});
    int32_t c = found[0];
    if (!Column(c).Hidden) {
      // Selected a second time: a column of its own, so the result has both.
      TKivFieldLink copy = Column(c);
      copy.IsCopy = true;
      c = AppendColumn(std::move(copy));
    }
    MakeVisible(c);
    TKivFieldLink& link = MutableColumn(c);
    if (!item.Alias.empty())
      link.DisplayName = item.Alias;
    else if (KivPlatform::AnsiSameText(item.FieldName, link.Name))
      link.DisplayName = item.FieldName;  // as written: ‘select sor’ shows ‘sor’
    else
      link.DisplayName = link.Name;
  }
  if (items.empty()) {
    // Every column a bare "*" names (a join leaves out the sides' copies of
    // the columns it merged).
    TKivIntegerArray all;
    FindFields("*", "", false, all);
  }
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    TKivFieldLink& link = MutableColumn(visibleColumns_[i]);
    if (link.DisplayName.empty()) link.DisplayName = link.Name;
  }
  if (distinct) distinct_ = true;
  selectedCount_ = visibleColumns_.Count();
}

int32_t TKivAO::SelectedByAlias(const TKivSortSpecification& item, int32_t listed) const {
  if (!item.TableName.empty()) return -1;
  for (int32_t i = 0; i < listed; ++i) {
    const TKivFieldLink& link = Column(visibleColumns_[i]);
    const bool aliased =
        link.IsExpression || !KivPlatform::AnsiSameText(link.DisplayName, link.Name);
    if (aliased && KivPlatform::AnsiSameText(link.DisplayName, item.FieldName))
      return visibleColumns_[i];
  }
  return -1;
}

void TKivAO::SetSortSpecification(const std::vector<TKivSortSpecification>& items,
                                  std::string_view indexName) {
  if (!indexName.empty()) {
    orderIndexName_ = std::string(indexName);
    return;
  }
  orderColumns_.clear();
  orderFields_.clear();
  orderDirections_.clear();
  orderCases_.clear();
  // A number counts the select list's columns only: the columns an earlier
  // item made visible for sorting are not part of it.
  const int32_t listed = selectedCount_ > 0 ? selectedCount_ : visibleColumns_.Count();
  for (const TKivSortSpecification& item : items) {
    int32_t c;
    if (item.ColumnNo >= 1 || item.FieldName.empty()) {
      if (item.ColumnNo < 1 || item.ColumnNo > listed)
        KivRaiseFmt(11666, KivMsg::kInvalidOrderByFieldNo, {item.ColumnNo, listed});
      c = visibleColumns_[item.ColumnNo - 1];
    } else if ((c = SelectedByAlias(item, listed)) < 0) {
      TKivIntegerArray found;
      const int32_t matches = FindFields(item.FieldName, item.TableName, true, found);
      if (matches == 0) KivRaiseFmt(30195, KivMsg::kOrderByColumnNotFound, {item.FieldName});
      if (matches > 1)
        KivRaiseFmt(kKivErrAmbiguousColumn, KivMsg::kAmbiguousFieldReference, {item.FieldName});
      c = found[0];
    }
    MakeVisible(c);
    // Direction and case belong to the key, not to the name: one column
    // may be a key twice, and two columns may show one name.
    orderColumns_.push_back(c);
    orderDirections_.push_back(item.Descending ? "DESC" : "ASC");
    orderCases_.push_back(item.CaseInsensitive ? "NO_CASE" : "CASE");
  }
  // Each key names the result field its column fills, which is unique even
  // where shown names repeat (select a, a: fields a and a_1). Columns made
  // visible later come after these, so the names cannot change.
  const std::vector<std::string> names = ResultFieldNames();
  for (const int32_t c : orderColumns_)
    orderFields_.push_back(
        KivPlatform::AnsiUpperCase(names[static_cast<size_t>(visibleColumns_.IndexOf(c))]));
}

// --- field search and values ---------------------------------------------------------------

int32_t TKivAO::FindFields(std::string_view fieldName, std::string_view tableName, bool plainSearch,
                           TKivIntegerArray& result) {
  int32_t added = 0;
  auto take = [&](int32_t c) {
    if (result.IndexOf(c) < 0) {
      result.Add(c);
      ++added;
    }
    if (!plainSearch) MakeVisible(c);
  };
  const bool all = fieldName == "*";
  // A column's own name comes first: the select list's alias of another
  // column ('select a as b, b') must not hide the column of that name. An
  // alias answers only a name no column carries.
  for (const bool byShownName : {false, true}) {
    for (int32_t c = 0; c < ColumnCount(); ++c) {
      const TKivFieldLink& link = Column(c);
      if (!tableName.empty() && !KivPlatform::AnsiSameText(link.TableName, tableName) &&
          !KivPlatform::AnsiSameText(link.TableAlias, tableName))
        continue;
      if (all) {
        take(c);
        continue;
      }
      if (KivPlatform::AnsiSameText(byShownName ? link.DisplayName : link.Name, fieldName)) {
        take(c);
        return added;
      }
    }
    if (all) break;
  }
  return added;
}

void TKivAO::GetFieldValue(TKivVariant& value, int32_t columnNo, bool allowHidden) {
  value.SetNull();
  if (columnNo < 0 || columnNo >= ColumnCount())
    KivRaiseFmt(10307, KivMsg::kInvalidFieldNumber, {columnNo, ColumnCount()});
  const TKivFieldLink& link = Column(columnNo);
  if (link.SourceDataSet == nullptr && link.SourceOperator == nullptr && !link.IsExpression)
    KivRaiseFmt(10309, KivMsg::kInvalidFieldLink, {link.TableName, columnNo});
  if (link.Hidden && !allowHidden)
    KivRaiseFmt(10310, KivMsg::kCannotAccessHiddenField,
                {link.TableName, link.Name, link.DisplayName, columnNo});
  // Once materialised, a column relinked to the result reads the stored
  // value, expressions included (their fields' sources may be gone).
  const bool fromDataSet =
      link.SourceDataSet != nullptr && (!link.IsExpression || link.SourceDataSet == result_);
  if (fromDataSet) {
    TKivRowSet& dataSet = *link.SourceDataSet;
    if (!dataSet.Active() || dataSet.IsEmpty()) return;
    // Table numbering: a projection of the dataset does not renumber.
    dataSet.Cursor()->GetFieldValue(value, link.SourceFieldNo, false);
    return;
  }
  if (link.IsExpression) {
    if (link.Expression == nullptr)
      KivRaiseFmt(10309, KivMsg::kInvalidFieldLink, {link.TableName, columnNo});
    value.Assign(link.Expression->EvaluateValue(true), false);
    return;
  }
  ReadSourceColumn(value, columnNo, link);
}

void TKivAO::ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link) {
  if (link.SourceOperator == nullptr)
    KivRaiseFmt(10309, KivMsg::kInvalidFieldLink, {link.TableName, columnNo});
  link.SourceOperator->GetFieldValue(value, link.SourceFieldNo, true);
}

void TKivAO::ExposeSomeColumn() {
  if (visibleColumns_.Count() == 0 && ColumnCount() > 0) ExposeColumn(0);
}

void TKivAO::ExposeColumn(int32_t c) {
  MakeVisible(c);
  TKivFieldLink& link = MutableColumn(c);
  if (link.DisplayName.empty()) link.DisplayName = link.Name;
}

int32_t TKivAO::FindInnerFields(std::string_view fieldName, std::string_view tableName,
                                bool plainSearch, TKivIntegerArray& result) {
  const bool all = fieldName == "*";
  int32_t added = 0;
  // Columns' own names first, as in FindFields: an alias answers only a
  // name that no column carries.
  for (const bool byShownName : {false, true}) {
    bool matched = false;
    for (int32_t c = 0; c < ColumnCount(); ++c) {
      const TKivFieldLink& link = Column(c);
      if (link.IsCopy) continue;
      if (tableName.empty()) {
        if (link.Shadowed) continue;
      } else if (!KivPlatform::AnsiSameText(link.TableAlias, tableName) &&
                 (link.AliasOnly || !KivPlatform::AnsiSameText(link.TableName, tableName))) {
        continue;
      }
      if (!all && !KivPlatform::AnsiSameText(byShownName ? link.DisplayName : link.Name, fieldName))
        continue;
      matched = true;
      if (result.IndexOf(c) < 0) {
        result.Add(c);
        ++added;
      }
      if (!plainSearch) MakeVisible(c);
    }
    if (all || matched) break;
  }
  return added;
}

int32_t TKivAO::PreferInputColumns(std::string_view fieldName, TKivIntegerArray& found) const {
  if (found.Count() < 2) return found.Count();
  TKivIntegerArray inputs;
  for (int32_t i = 0; i < found.Count(); ++i) {
    const TKivFieldLink& link = Column(found[i]);
    if (!link.IsExpression && KivPlatform::AnsiSameText(link.Name, fieldName)) inputs.Add(found[i]);
  }
  if (inputs.Count() > 0) found = std::move(inputs);
  return found.Count();
}

void TKivAO::CollectBoundColumns(TKivExpression* expression, std::vector<int32_t>& columns) {
  if (expression == nullptr || expression->IsEmpty()) return;
  expression->Root()->VisitFieldName([&](TKivExprNodeField& field) {
    if (field.AO() == this && field.FieldNo() >= 0) columns.push_back(field.FieldNo());
    return true;
  });
}

// --- the side the expressions see ----------------------------------------------------------

int32_t TKivAO::FindExprField(std::string_view fieldName, std::string_view tableName,
                              int32_t& columnNo) {
  TKivIntegerArray found;
  FindFields(fieldName, tableName, true, found);
  const int32_t count = PreferInputColumns(fieldName, found);
  if (count > 0) columnNo = found[0];
  return count;
}

bool TKivAO::TableHasField(std::string_view /*fieldName*/) const {
  return false;
}

void TKivAO::GetExprFieldValue(TKivVariant& value, int32_t columnNo) {
  GetFieldValue(value, columnNo, true);
}

uint8_t TKivAO::ExprColumnType(int32_t columnNo) const {
  if (columnNo < 0 || columnNo >= ColumnCount())
    KivRaiseFmt(10306, KivMsg::kInvalidFieldNumber, {columnNo, ColumnCount()});
  return Column(columnNo).FieldType;
}

int32_t TKivAO::ExprColumnSize(int32_t columnNo) const {
  if (columnNo < 0 || columnNo >= ColumnCount())
    KivRaiseFmt(10306, KivMsg::kInvalidFieldNumber, {columnNo, ColumnCount()});
  return Column(columnNo).Size;
}

void TKivAO::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  for (const TKivFieldLink& link : columns_)
    if (link.IsExpression && link.Expression != nullptr) link.Expression->CollectParams(params);
  if (condition_ != nullptr) condition_->CollectParams(params);
}

void TKivAO::SaveFilters() {
  KivRaiseFmt(kKivErrReexecuteNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"running an opened operator tree again"});
}

void TKivAO::RestoreFilters() {
  KivRaiseFmt(kKivErrReexecuteNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"running an opened operator tree again"});
}

TKivLocalCursor* TKivAO::ResultCursor() const {
  return result_ != nullptr && result_->Active() ? result_->Cursor() : nullptr;
}
