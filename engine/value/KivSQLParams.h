// Named statement parameters: the values a statement text's `:name` and
// `?` parameters take. Held by the query component, read by the lexer (which
// copies values into parameter tokens) and by parameter binding of parsed
// expressions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/KivVariant.h"

// Hash of a parameter name: CRC-32 table (reflected EDB88320) from seed 0
// over the upper-cased name, no final inversion. Names that differ only in
// case hash alike. Parameter constants of expressions carry the same hash,
// which binds them to the list's values.
uint32_t KivParamNameHash(std::string_view name);

// A value with a name; name and hash are always set together. Owned by its
// TKivSQLParams.
class TKivSQLParam : public TKivVariant {
 public:
  TKivSQLParam() = default;

  const std::string& Name() const { return name_; }
  uint32_t NameHash() const { return nameHash_; }
  void SetName(std::string_view name);
  // Takes the name and a copy of the value of `source`.
  void AssignParam(const TKivSQLParam& source);

  // Stream form: name length (int32 little-endian), the name's bytes, then
  // the value's stream form (TKivVariant::SaveToStream). Reading replaces
  // name and value; a stream that ends early fails with 30901 (30055 inside
  // the value), a negative length with 30902.
  void WriteToStream(std::ostream& stream) const;
  void ReadFromStream(std::istream& stream);

 private:
  std::string name_;
  uint32_t nameHash_ = 0;  // KivParamNameHash of the empty name
};

// The parameter list of a statement text; owns its parameters. Filled by the
// query component before a run, read by the lexer and by parameter binding.
class TKivSQLParams {
 public:
  TKivSQLParams();
  ~TKivSQLParams();
  TKivSQLParams(const TKivSQLParams&) = delete;
  TKivSQLParams& operator=(const TKivSQLParams&) = delete;

  // Appends an empty parameter (untyped NULL, empty name) and answers it.
  TKivSQLParam& Add();
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  // REQUIRES: 0 <= index < Count().
  TKivSQLParam& Items(int index);
  const TKivSQLParam& Items(int index) const;
  // Replaces this list by copies of the parameters of `source`.
  void AssignParams(const TKivSQLParams& source);

  // First parameter whose name equals `name` without regard to case; null
  // when none.
  TKivSQLParam* FindParamByName(std::string_view name);
  const TKivSQLParam* FindParamByName(std::string_view name) const;
  // Index of the first parameter with that name hash; -1 when none.
  int FindParamIndexByNameHash(uint32_t nameHash) const;

  // CRC-32 over the parameters' data-type codes, in order; 0 for an empty
  // list. Equal type lists give equal checksums, so a changed checksum means
  // the types changed between two runs.
  uint32_t ParamTypesChecksum() const;

  // Stream form: count (int32 little-endian), then each parameter's form.
  // Reading replaces the list only when the whole list was read; failures
  // as for one parameter (a negative count: 30902).
  void SaveToStream(std::ostream& stream) const;
  void LoadFromStream(std::istream& stream);

 private:
  std::vector<std::unique_ptr<TKivSQLParam>> items_;
};
