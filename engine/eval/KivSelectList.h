// The descriptions the SELECT command hands to its operator tree:
//  - TKivSelectListItem, TKivSortSpecification: one select-list item and one
//    ORDER BY item, as the statement parser fills them;
//  - TKivFields: a growable list of select-list items (GROUP BY lists,
//    CORRESPONDING BY names, join field pairs).
// They live with the expressions because a select-list item owns its
// parsed expression. Plain single-thread objects owned by whoever made them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKivExpression;

// ---------------------------------------------------------------------------
// One item of a select list. Exactly one of three shapes:
//   AllFields            "*" or "q.*" (TableName = q, FieldName = "*")
//   a field              FieldName (and TableName when qualified)
//   IsExpression         Expression holds the parsed value expression
// The item owns its expression. An operator that takes the item into its
// select list binds that expression to itself and links it (does not take
// it): the item, kept by the statement, must outlive the operator tree. The
// statement frees its tree before itself, and a later execution re-binds
// the same expression to the new tree.
// ---------------------------------------------------------------------------
struct TKivSelectListItem {
  TKivSelectListItem();
  ~TKivSelectListItem();
  TKivSelectListItem(TKivSelectListItem&&) noexcept;
  TKivSelectListItem& operator=(TKivSelectListItem&&) noexcept;
  TKivSelectListItem(const TKivSelectListItem&) = delete;
  TKivSelectListItem& operator=(const TKivSelectListItem&) = delete;

  std::string TableName;  // qualifier, empty when none
  bool AllFields = false;
  std::string FieldName;  // as written (the statement's case is kept)
  bool IsExpression = false;
  std::unique_ptr<TKivExpression> Expression;  // owned; only when IsExpression
  std::string Alias;                           // empty when none
};

// ---------------------------------------------------------------------------
// One ORDER BY item. ColumnNo counts the select list's columns from 1;
// below 1 the item names a field (FieldName, qualified by TableName when not
// empty). An item with neither a number of the list nor a name fails (11666).
// ---------------------------------------------------------------------------
struct TKivSortSpecification {
  std::string TableName;
  std::string FieldName;
  int32_t ColumnNo = -1;
  bool Descending = false;
  bool CaseInsensitive = false;  // NOCASE
};

// ---------------------------------------------------------------------------
// TKivFields: growable list of select-list items, owned by the list.
// ---------------------------------------------------------------------------
class TKivFields {
 public:
  TKivFields() = default;
  TKivFields(const TKivFields&) = delete;
  TKivFields& operator=(const TKivFields&) = delete;

  // Appends an item and answers it.
  TKivSelectListItem& Add();
  // A plain field reference (no expression).
  TKivSelectListItem& AddField(std::string_view tableName, std::string_view fieldName);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // REQUIRES: 0 <= i < Count().
  TKivSelectListItem& Item(int32_t i) { return items_[static_cast<size_t>(i)]; }
  const TKivSelectListItem& Item(int32_t i) const { return items_[static_cast<size_t>(i)]; }
  void Clear() { items_.clear(); }

 private:
  std::vector<TKivSelectListItem> items_;
};
