/*
 * Builds what the shell prints for the table list and for one table's definition from the engine's
 * metadata. MemoryTableNames lists the MEMORY database's tables, sorted with a case-insensitive
 * compare. TableDefinition reads a table's field and index definitions and quotes names through
 * SqlName. It takes default values from a cursor opened for the purpose, writes them through
 * SqlLiteral, and assembles a CREATE TABLE followed by CREATE INDEX statements.
 */
#include "ShellSchema.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "storage/KivLocalEngine.h"
#include "value/KivVariant.h"

namespace {

// A name as it can be written in SQL: quoted when it is not a plain word
// or is a reserved word.
std::string SqlName(std::string_view name) {
  // A name is plain only when it is non-empty, not reserved and does not start with a digit. Every
  // byte must also be a letter, digit, '_' or at least 0x80, so "2nd" and "order date" are quoted.
  bool plain = !name.empty() && FindReservedWord(name) == kNoReservedWord &&
               std::isdigit(static_cast<unsigned char>(name.front())) == 0;
  for (const char c : name) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
                      static_cast<unsigned char>(c) >= 0x80);
  }
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    // Inner double quotes are doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// A field's default value as an SQL literal. Numbers are written with '.'
// whatever the user's decimal separator, so the text reads back as SQL.
std::string SqlLiteral(const TKivVariant& value) {
  const uint8_t type = value.DataType();
  if (IsIntegerType(type)) return std::to_string(value.AsLargeInt());
  if (IsNumericType(type)) {
    char buffer[32];
    // Without a format, to_chars writes the shortest text that reads back to the same double,
    // always with '.'. The 32-byte buffer is enough for any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.AsFloat());
    return std::string(buffer, result.ptr);
  }
  if (type == bftLogical) return value.AsLogical() ? "TRUE" : "FALSE";
  // Every other type is written as a quoted string with each single quote doubled, so it's becomes
  // 'it''s'.
  std::string quoted = "'";
  for (const char c : value.AsString()) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + '\'';
}

// DEFAULT values of the table's fields ("" where none), read through a
// cursor: the dataset's field definitions do not hold them.
std::vector<std::string> DefaultLiterals(TKivTable& table, int32_t fieldCount) {
  std::vector<std::string> literals(static_cast<size_t>(fieldCount));
  // The table is opened only if it was closed, and closed again afterwards, so a table the caller
  // already holds open keeps its state.
  const bool wasActive = table.Active();
  if (!wasActive) table.Open();
  const TKivFieldDefs& fields = table.Cursor()->TableFieldDefs();
  // Both counts bound the loop. A field beyond the cursor's definitions keeps an empty literal,
  // which TableDefinition reads as no DEFAULT.
  for (int32_t i = 0; i < fieldCount && i < fields.Count(); ++i) {
    const TKivVariant& value = fields.GetFieldDef(i)->DefaultValue;
    if (!value.IsNull()) literals[static_cast<size_t>(i)] = SqlLiteral(value);
  }
  if (!wasActive) table.Close();
  return literals;
}

}  // namespace

std::vector<std::string> MemoryTableNames() {
  std::vector<std::string> names;
  if (TKivDatabaseData* database = TKivDatabaseList::Instance().MemoryDatabase())
    database->GetTableNames(names);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return KivPlatform::AnsiCompare(a, b, true) < 0;
  });
  return names;
}

std::string TableDefinition(TKivTable& table) {
  // Fills FieldDefs and IndexDefs from the table before they are read below.
  table.InitFieldDefs();
  const TKivDataFieldDefs& fields = table.FieldDefs();
  const TKivDataIndexDefs& indexes = table.IndexDefs();
  const std::string tableName = SqlName(table.TableName());
  std::string text = "CREATE TABLE " + tableName + " (\n";
  // Builds an index's column list. A column gets DESC when the whole index is descending or when
  // DescFields names it, compared without case; NOCASE follows the same rule with CaseInsFields.
  const auto columns = [](const TKivDataIndexDef& index) {
    const std::vector<std::string> descending = KivSplitFieldList(index.DescFields);
    const std::vector<std::string> caseless = KivSplitFieldList(index.CaseInsFields);
    const auto listed = [](const std::vector<std::string>& list, const std::string& name) {
      return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
        return KivPlatform::AnsiSameText(entry, name);
      });
    };
    std::string list;
    for (const std::string& column : KivSplitFieldList(index.Fields)) {
      if (!list.empty()) list += ", ";
      list += SqlName(column);
      if (index.Descending || listed(descending, column)) list += " DESC";
      if (index.CaseInsensitive || listed(caseless, column)) list += " NOCASE";
    }
    return list;
  };
  const std::vector<std::string> defaults = DefaultLiterals(table, fields.Count());
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TKivDataFieldDef& field = fields[i];
    std::string type = KivPlatform::AnsiUpperCase(
        AdvancedTypeName(static_cast<uint8_t>(PlatformToAdvancedType(field.DataType))));
    if (type.empty()) type = "UNKNOWN";
    // A positive size is appended in parentheses; a size of 20 adds "(20)".
    if (field.Size > 0) type += "(" + std::to_string(field.Size) + ")";
    text += "  " + SqlName(field.Name) + " " + type;
    if (!defaults[static_cast<size_t>(i)].empty())
      text += " DEFAULT " + defaults[static_cast<size_t>(i)];
    if (field.Required) text += " NOT NULL";
    bool more = i + 1 < fields.Count();
    // A field line ends with a comma when another field follows, or when any primary index exists,
    // because its constraint line comes next.
    for (int32_t k = 0; k < indexes.Count() && !more; ++k) more = indexes[k].Primary;
    text += more ? ",\n" : "\n";
  }
  for (int32_t k = 0; k < indexes.Count(); ++k) {
    if (!indexes[k].Primary) continue;
    text +=
        "  CONSTRAINT " + SqlName(indexes[k].Name) + " PRIMARY KEY (" + columns(indexes[k]) + ")\n";
  }
  text += ");\n";
  // Each non-primary index follows as a statement of its own after the closing ");", marked UNIQUE
  // when the index is unique.
  for (int32_t k = 0; k < indexes.Count(); ++k) {
    const TKivDataIndexDef& index = indexes[k];
    if (index.Primary) continue;
    text += std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " +
            SqlName(index.Name) + " ON " + tableName + " (" + columns(index) + ");\n";
  }
  return text;
}
