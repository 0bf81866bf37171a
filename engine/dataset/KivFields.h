// The dataset layer's own small framework pieces (its plain error type,
// EKivDatabaseError, lives in base/KivExcept.h): the field and index
// definition collections a dataset publishes (FieldDefs,
// IndexDefs), and the field objects through which callers read and write
// the current record by name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivSmallObjects.h"
#include "dataset/KivPlatformVariant.h"
#include "value/KivVariant.h"

class TKivDataSet;

// The parts of a ';'-separated field list, blanks around each part removed,
// empty parts dropped ("ID; KOD" -> "ID", "KOD").
std::vector<std::string> KivSplitFieldList(std::string_view list);
std::string KivJoinFieldList(const std::vector<std::string>& names);

// Float text of a dataset field: rounded to 15 significant digits, trailing
// zeros and an unneeded separator removed, the user's decimal separator;
// fixed notation when the magnitude is at least 0.00001 and at most 15 digits
// stand before the separator, scientific otherwise (90.0 -> "90",
// 105.304 -> "105,304" under a comma, 1E15 -> "1E15").
std::string KivFieldFloatText(double value);

// ---------------------------------------------------------------------------
// Field definitions (FieldDefs): plain values, owned by the collection,
// which is owned by its dataset. Names compare without regard to case.
// ---------------------------------------------------------------------------
struct TKivDataFieldDef {
  std::string Name;
  TKivPlatformFieldType DataType = ftUnknown;
  int32_t Size = 0;  // characters of a text, bytes of a byte string; 0 otherwise
  bool Required = false;
};

class TKivDataFieldDefs {
 public:
  TKivDataFieldDef& Add(std::string_view name, TKivPlatformFieldType dataType, int32_t size = 0,
                        bool required = false);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // REQUIRES: 0 <= i < Count().
  const TKivDataFieldDef& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
  TKivDataFieldDef& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
  // Position of the first definition of that name (ignoring case), or -1.
  int32_t IndexOf(std::string_view name) const;
  void Clear() { items_.clear(); }
  void Reserve(int32_t count) { items_.reserve(static_cast<size_t>(count)); }

 private:
  std::vector<TKivDataFieldDef> items_;
};

// ---------------------------------------------------------------------------
// Index definitions (IndexDefs). Fields, DescFields and CaseInsFields are
// ';'-separated field lists; a column is descending when Descending is set
// or it is listed in DescFields, and likewise for case.
// ---------------------------------------------------------------------------
struct TKivDataIndexDef {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  bool Primary = false;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TKivDataIndexDefs {
 public:
  TKivDataIndexDef& Add(std::string_view name, std::string_view fields);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // REQUIRES: 0 <= i < Count().
  const TKivDataIndexDef& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
  TKivDataIndexDef& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
  int32_t IndexOf(std::string_view name) const;  // ignoring case, -1 when absent
  // The first definition whose field list names exactly these fields in this
  // order (ignoring case and blanks), or none.
  const TKivDataIndexDef* FindForFields(std::string_view fields) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<TKivDataIndexDef> items_;
};

// ---------------------------------------------------------------------------
// TKivField: one field of an open dataset, bound to the dataset's current
// record. Created by the dataset when it opens (one per field of its
// cursor, in cursor order) and destroyed when it closes; callers hold
// references only while the dataset stays open.
//
// Reading: a NULL field, and any field while there is no current record,
// reads as empty text, 0 and false. Writing: only in edit or insert state
// (10007 otherwise); empty text and Clear() store NULL. Number texts are
// read and written with the user's decimal separator.
// ---------------------------------------------------------------------------
class TKivField : public TKivSmallObject {
 public:
  TKivField(TKivDataSet& dataSet, int32_t index, std::string name, TKivPlatformFieldType dataType,
            int32_t size, bool required, uint8_t engineType);
  TKivField(const TKivField&) = delete;
  TKivField& operator=(const TKivField&) = delete;

  const std::string& FieldName() const { return name_; }
  TKivPlatformFieldType DataType() const { return dataType_; }
  int32_t Size() const { return size_; }
  bool Required() const { return required_; }
  int32_t Index() const { return index_; }                // 0-based, the cursor's field number
  int32_t FieldNo() const { return index_ + 1; }          // 1-based, as the framework counts
  uint8_t EngineDataType() const { return engineType_; }  // base type of the stored value
  TKivDataSet& DataSet() const { return dataSet_; }

  bool IsNull() const;
  std::string AsString() const;
  double AsFloat() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsDateTime() const;  // floating date-time
  // The stored value as a platform variant (ToPlatformVariant).
  TKivPlatformVariant Value() const;

  void SetAsString(std::string_view text);
  void SetAsFloat(double value);
  void SetAsInteger(int32_t value) { SetAsLargeInt(value); }
  void SetAsLargeInt(int64_t value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(double value);  // floating date-time
  void SetAsBytes(const uint8_t* bytes, int32_t size);
  // Null and empty variants clear the field; texts go through SetAsString;
  // anything else is converted to the field's type.
  void SetValue(const TKivPlatformVariant& value);
  void Clear();

  bool IsStringField() const;
  bool IsIntegerField() const;
  bool IsFloatField() const;
  bool IsDateTimeField() const;
  bool IsBlobField() const;

 private:
  // The stored value (false, and a NULL, when there is no current record).
  bool Read(TKivVariant& value) const;
  void Write(const TKivVariant& value);
  void CheckNotBlob() const;

  TKivDataSet& dataSet_;  // not owned: the dataset owns this field
  int32_t index_;
  std::string name_;
  TKivPlatformFieldType dataType_;
  int32_t size_;
  bool required_;
  uint8_t engineType_;
};
