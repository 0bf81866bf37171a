// The packed form in which the in-memory and temporary tables keep their
// records: a record buffer (KivBase.h) without the unused ends of its text
// fields. A text field takes its declared size plus one in a record buffer
// however short its value is; a journal line of 57 characters in a field of
// 255 would otherwise leave four fifths of every stored row unused.
//
// ---------------------------------------------------------------------------
// Packed record, for a layout whose text fields t1..tk are packed:
//
//   offset   size        content
//   0        FixedSize   every byte of the record buffer outside t1..tk, in
//                        buffer order (null flags first); a field outside
//                        them lies at StoredOffset(its buffer offset)
//   then, for each packed field in buffer order:
//            LengthBytes  the value's length L in characters (little-endian)
//            L * unit     its characters (unit 1 for 8-bit, 2 for UTF-16)
//
// L is the position of the field's terminating zero, or the field's whole
// room when it holds none (a NULL field's bytes, say): unpacking writes the
// L characters and the zero after them when there is room, so the value
// reads back exactly; the bytes after the zero are undefined in a record
// buffer anyway. Text fields of fewer than kMinPackedBytes bytes stay in
// the fixed part.
// ---------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TKivFieldDefs;

class TKivRecordPacker {
 public:
  // Text fields smaller than this stay where they are: their length would
  // cost about what their unused end does.
  static constexpr int32_t kMinPackedBytes = 8;

  // The identity: a packed record is the record buffer itself.
  explicit TKivRecordPacker(int32_t recordSize);
  // Packs the text fields of `fields` that lie wholly inside a record of
  // recordSize bytes. REQUIRES: recordSize > 0.
  TKivRecordPacker(const TKivFieldDefs& fields, int32_t recordSize);

  int32_t RecordSize() const { return recordSize_; }
  // Whether any field is packed (else Pack and Unpack copy the record).
  bool PacksTexts() const { return !texts_.empty(); }
  size_t FixedSize() const { return fixedSize_; }
  // The most bytes a packed record can take.
  size_t MaxPackedSize() const { return maxPackedSize_; }

  // The bytes Pack will write for this record buffer.
  size_t PackedSize(const uint8_t* record) const;
  // Writes the packed form of `record` to `out` and answers its size.
  // REQUIRES: out holds PackedSize(record) bytes.
  size_t Pack(const uint8_t* record, uint8_t* out) const;
  // Fills the record buffer `record` (RecordSize bytes) from a packed record.
  void Unpack(const uint8_t* packed, uint8_t* record) const;
  // The size of a packed record, read from its lengths.
  size_t SizeOfPacked(const uint8_t* packed) const;
  // Where the byte at `offset` of a record buffer lies in a packed record.
  // REQUIRES: the byte lies outside every packed field.
  int32_t StoredOffset(int32_t offset) const;

 private:
  // A run of record bytes kept in the fixed part.
  struct TSegment {
    int32_t Offset;
    int32_t Size;
  };
  // A packed text field.
  struct TText {
    int32_t Offset;
    int32_t Units;  // room in characters, the terminating zero's included
    uint8_t UnitSize;
    uint8_t LengthBytes;
  };
  // The characters before the field's zero (Units when there is none).
  static uint32_t LengthOf(const TText& text, const uint8_t* record);

  int32_t recordSize_;
  size_t fixedSize_;
  size_t maxPackedSize_;
  std::vector<TSegment> segments_;  // in buffer order
  std::vector<TText> texts_;        // in buffer order
};
