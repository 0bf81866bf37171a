// Select-list items and their list.
#include "eval/KivSelectList.h"

#include "eval/KivExpressions.h"

// --- select-list items ---------------------------------------------------------------------

TKivSelectListItem::TKivSelectListItem() = default;
// Defaulted here rather than in the header because the owned unique_ptr needs TKivExpression
// complete, which KivExpressions.h provides.
TKivSelectListItem::~TKivSelectListItem() = default;
TKivSelectListItem::TKivSelectListItem(TKivSelectListItem&&) noexcept = default;
TKivSelectListItem& TKivSelectListItem::operator=(TKivSelectListItem&&) noexcept = default;

// The vector may reallocate, so a reference answered by an earlier Add can dangle after a later
// one.
TKivSelectListItem& TKivFields::Add() {
  return items_.emplace_back();
}

TKivSelectListItem& TKivFields::AddField(std::string_view tableName, std::string_view fieldName) {
  TKivSelectListItem& item = Add();
  item.TableName = std::string(tableName);
  item.FieldName = std::string(fieldName);
  // Only a field name of exactly "*" sets AllFields; with a table name it is "q.*".
  item.AllFields = fieldName == "*";
  return item;
}
