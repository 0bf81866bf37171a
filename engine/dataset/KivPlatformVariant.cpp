// The bridge between engine values and dataset fields.
#include "dataset/KivPlatformVariant.h"

#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "dataset/KivFields.h"
#include "value/KivVariant.h"

TKivPlatformVariant ToPlatformVariant(const TKivVariant& value) {
  const uint8_t type = value.DataType();
  // BYTES is tested before the general NULL check because a NULL BYTES becomes the empty variant,
  // while a NULL of any other type becomes the null variant.
  if (type == bftBytes) {
    if (value.IsNull()) return TKivPlatformVariant();
    return TKivPlatformVariant(std::vector<uint8_t>(value.Data(), value.Data() + value.DataSize()));
  }
  if (value.IsNull()) return TKivPlatformVariant::Null();
  switch (type) {
    case bftChar:
    case bftString:
      return TKivPlatformVariant(value.AsString());
    case bftBlob:
      // The BLOB's bytes are copied by DataSize rather than read up to a terminator, so zero bytes
      // inside the data survive as 8-bit text.
      return TKivPlatformVariant(std::string(reinterpret_cast<const char*>(value.Data()),
                                             static_cast<size_t>(value.DataSize())));
    case bftWideChar:
    case bftWideString:
      return TKivPlatformVariant(value.AsWideString());
    case bftSignedInt8:
      return TKivPlatformVariant(value.AsShortInt());
    case bftSignedInt16:
      return TKivPlatformVariant(value.AsSmallInt());
    case bftSignedInt32:
      return TKivPlatformVariant(value.AsInteger());
    case bftSignedInt64:
      return TKivPlatformVariant(value.AsLargeInt());
    case bftUnsignedInt8:
      return TKivPlatformVariant(value.AsByte());
    case bftUnsignedInt16:
      return TKivPlatformVariant(value.AsWord());
    case bftUnsignedInt32:
      return TKivPlatformVariant(value.AsCardinal());
    case bftSingle:
      // SINGLE and EXTENDED both arrive as the double kind, so a field never sees a float-kind
      // variant from this path.
      return TKivPlatformVariant(static_cast<double>(value.AsSingle()));
    case bftFloat:
      return TKivPlatformVariant(value.AsFloat());
    case bftExtended:
      return TKivPlatformVariant(static_cast<double>(value.AsExtended()));
    case bftCurrency:
      return TKivPlatformVariant(value.AsCurrency());
    // DATE and TIME give a plain double (pvkDouble). Only DATETIME is wrapped in
    // TKivPlatformDateTime and carries pvkDateTime.
    case bftDate:
      return TKivPlatformVariant(value.AsDateFloat());
    case bftTime:
      return TKivPlatformVariant(value.AsTimeFloat());
    case bftDateTime:
      return TKivPlatformVariant(TKivPlatformDateTime{value.AsDateTimeFloat()});
    case bftLogical:
      return TKivPlatformVariant(value.AsLogical());
    default:
      // The message names the base type, so a MEMO value with data reports its type name rather
      // than a number.
      KivRaiseFmt(30114, KivMsg::kUnsupportedVariantType, {BaseTypeName(type)});
  }
}

void FromPlatformVariant(TKivVariant& value, const TKivPlatformVariant& variant) {
  switch (variant.Kind()) {
    case pvkNull:
      // Clearing with the value's own type keeps a typed value typed. For example, a FLOAT value
      // becomes a NULL FLOAT, not an untyped NULL.
      value.Clear(value.DataType());
      return;
    case pvkSmallInt:
      value.SetAsSmallInt(variant.Get<int16_t>());
      return;
    case pvkInteger:
      value.SetAsInteger(variant.Get<int32_t>());
      return;
    case pvkInt64:
      value.SetAsLargeInt(variant.Get<int64_t>());
      return;
    case pvkByte:
      value.SetAsByte(variant.Get<uint8_t>());
      return;
    case pvkWord:
      value.SetAsWord(variant.Get<uint16_t>());
      return;
    case pvkLongWord:
      value.SetAsCardinal(variant.Get<uint32_t>());
      return;
    case pvkSingle:
      value.SetAsSingle(variant.Get<float>());
      return;
    case pvkDouble:
      value.SetAsFloat(variant.Get<double>());
      return;
    case pvkCurrency:
      value.SetAsCurrency(variant.Get<TKivPlatformCurrency>().Value);
      return;
    case pvkDateTime:
      value.SetAsDateTimeFloat(variant.Get<TKivPlatformDateTime>().Value);
      return;
    case pvkBoolean:
      value.SetAsLogical(variant.Get<bool>());
      return;
    case pvkWideString:
      value.SetAsWideString(variant.Get<std::u16string>());
      return;
    case pvkString:
      value.SetAsString(variant.Get<std::string>());
      return;
    case pvkByteArray: {
      const auto& bytes = variant.Get<std::vector<uint8_t>>();
      const uint8_t own = value.DataType();
      // An empty byte array stores a NULL, not zero bytes: an untyped value becomes a NULL BYTES,
      // and a typed one a NULL of its own type.
      if (bytes.empty()) {
        value.Clear(own == bftUnknown ? static_cast<uint8_t>(bftBytes) : own);
        return;
      }
      // The bytes are first held as a BYTES value. An untyped or BYTES target takes that value as
      // it is, and any other type gets ConvertValue's result from BYTES into its own type.
      TKivVariant raw;
      raw.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBytes, true);
      if (own == bftUnknown || own == bftBytes)
        value = std::move(raw);
      else
        value = ConvertValue(bftBytes, raw.Data(), raw.DataSize(), own);
      return;
    }
    default:
      KivRaiseFmt(30113, KivMsg::kUnsupportedVariantType,
                  {std::to_string(static_cast<int>(variant.Kind()))});
  }
}

void AssignToField(const TKivVariant* value, TKivField& field) {
  if (value == nullptr) KivRaise(30359, KivMsg::kValueIsNull);
  // A NULL of any base type clears the field whatever the field's type, so no conversion is
  // attempted.
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      // Date-family fields read DATE and TIME values through their own float getters. Every other
      // base type is asked for its date-time float.
      switch (value->DataType()) {
        case bftDate:
          field.SetAsDateTime(value->AsDateFloat());
          return;
        case bftTime:
          field.SetAsDateTime(value->AsTimeFloat());
          return;
        default:
          field.SetAsDateTime(value->AsDateTimeFloat());
          return;
      }
    case ftBytes:
      // The field receives exactly DataSize bytes from Data, bypassing the platform variant.
      field.SetAsBytes(value->Data(), value->DataSize());
      return;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      KivDatabaseErrorFmt(KivMsg::kBlobFieldNotSupported, {field.FieldName()});
    case ftLargeint:
      // A large-integer field takes AsLargeInt directly, so the value need not be an integer kind
      // the field's SetValue would accept.
      field.SetAsLargeInt(value->AsLargeInt());
      return;
    default:
      // Text values reach SetAsString through SetValue, so a STRING "1,5" stored into a float
      // field is read with the user's decimal separator.
      field.SetValue(ToPlatformVariant(*value));
      return;
  }
}
