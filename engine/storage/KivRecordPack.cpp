// Packed records; see KivRecordPack.h.
#include "storage/KivRecordPack.h"

#include <algorithm>
#include <cstring>

#include "base/KivExcept.h"
#include "storage/KivBase.h"

namespace {

bool IsEightBitText(uint8_t dataType) {
  return dataType == bftChar || dataType == bftString;
}
bool IsWideText(uint8_t dataType) {
  return dataType == bftWideChar || dataType == bftWideString;
}

}  // namespace

TKivRecordPacker::TKivRecordPacker(int32_t recordSize)
    : recordSize_(recordSize),
      fixedSize_(static_cast<size_t>(recordSize)),
      maxPackedSize_(static_cast<size_t>(recordSize)) {
  KIV_ASSERT(recordSize > 0);
  segments_.push_back(TSegment{0, recordSize});
}

TKivRecordPacker::TKivRecordPacker(const TKivFieldDefs& fields, int32_t recordSize)
    : recordSize_(recordSize), fixedSize_(0), maxPackedSize_(0) {
  KIV_ASSERT(recordSize > 0);
  for (int32_t f = 0; f < fields.Count(); ++f) {
    const TKivFieldDef& field = *fields.GetFieldDef(f);
    const uint8_t type = field.DataType();
    if (!IsEightBitText(type) && !IsWideText(type)) continue;
    if (field.DataSize() < kMinPackedBytes || field.Offset() < 0 ||
        field.Offset() + field.DataSize() > recordSize)
      continue;
    const uint8_t unit = IsWideText(type) ? 2 : 1;
    const int32_t units = field.DataSize() / unit;
    const uint8_t lengthBytes = units <= 0xFF ? 1 : units <= 0xFFFF ? 2 : 4;
    texts_.push_back(TText{field.Offset(), units, unit, lengthBytes});
  }
  // The layout packs fields in definition order; sorted anyway, so that
  // the segments between them come out right for any layout.
  std::sort(texts_.begin(), texts_.end(),
            [](const TText& a, const TText& b) { return a.Offset < b.Offset; });
  int32_t at = 0;
  for (const TText& text : texts_) {
    KIV_ASSERT(text.Offset >= at);  // fields never overlap
    if (text.Offset > at) segments_.push_back(TSegment{at, text.Offset - at});
    at = text.Offset + text.Units * text.UnitSize;
    maxPackedSize_ += text.LengthBytes + static_cast<size_t>(text.Units) * text.UnitSize;
  }
  if (at < recordSize) segments_.push_back(TSegment{at, recordSize - at});
  for (const TSegment& segment : segments_) fixedSize_ += static_cast<size_t>(segment.Size);
  maxPackedSize_ += fixedSize_;
}

uint32_t TKivRecordPacker::LengthOf(const TText& text, const uint8_t* record) {
  const uint8_t* field = record + text.Offset;
  if (text.UnitSize == 1) {
    const void* zero = std::memchr(field, 0, static_cast<size_t>(text.Units));
    return zero == nullptr ? static_cast<uint32_t>(text.Units)
                           : static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - field);
  }
  for (int32_t i = 0; i < text.Units; ++i)
    if (field[2 * i] == 0 && field[2 * i + 1] == 0) return static_cast<uint32_t>(i);
  return static_cast<uint32_t>(text.Units);
}

size_t TKivRecordPacker::PackedSize(const uint8_t* record) const {
  size_t size = fixedSize_;
  for (const TText& text : texts_)
    size += text.LengthBytes + static_cast<size_t>(LengthOf(text, record)) * text.UnitSize;
  return size;
}

size_t TKivRecordPacker::Pack(const uint8_t* record, uint8_t* out) const {
  uint8_t* p = out;
  for (const TSegment& segment : segments_) {
    std::memcpy(p, record + segment.Offset, static_cast<size_t>(segment.Size));
    p += segment.Size;
  }
  for (const TText& text : texts_) {
    const uint32_t length = LengthOf(text, record);
    std::memcpy(p, &length, text.LengthBytes);  // little-endian: the low bytes
    p += text.LengthBytes;
    const size_t bytes = static_cast<size_t>(length) * text.UnitSize;
    std::memcpy(p, record + text.Offset, bytes);
    p += bytes;
  }
  return static_cast<size_t>(p - out);
}

void TKivRecordPacker::Unpack(const uint8_t* packed, uint8_t* record) const {
  const uint8_t* p = packed;
  for (const TSegment& segment : segments_) {
    std::memcpy(record + segment.Offset, p, static_cast<size_t>(segment.Size));
    p += segment.Size;
  }
  for (const TText& text : texts_) {
    uint32_t length = 0;
    std::memcpy(&length, p, text.LengthBytes);
    p += text.LengthBytes;
    const size_t bytes = static_cast<size_t>(length) * text.UnitSize;
    uint8_t* field = record + text.Offset;
    std::memcpy(field, p, bytes);
    p += bytes;
    if (length < static_cast<uint32_t>(text.Units)) std::memset(field + bytes, 0, text.UnitSize);
  }
}

size_t TKivRecordPacker::SizeOfPacked(const uint8_t* packed) const {
  size_t size = fixedSize_;
  for (const TText& text : texts_) {
    uint32_t length = 0;
    std::memcpy(&length, packed + size, text.LengthBytes);
    size += text.LengthBytes + static_cast<size_t>(length) * text.UnitSize;
  }
  return size;
}

int32_t TKivRecordPacker::StoredOffset(int32_t offset) const {
  int32_t removed = 0;
  for (const TText& text : texts_) {
    if (text.Offset > offset) break;
    KIV_ASSERT(offset >= text.Offset + text.Units * text.UnitSize);
    removed += text.Units * text.UnitSize;
  }
  return offset - removed;
}
