// Statement parameters: the list the query component fills before a run, the
// name hash that binds parsed parameter constants to its values, and the
// type checksum the processor uses to notice changed parameter types.
#include <algorithm>
#include <array>
#include <istream>
#include <ostream>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "value/KivSQLParams.h"

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

uint32_t CrcByte(uint32_t crc, uint8_t byte) {
  return kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// Stream sites of our own: the legacy system gave these no number.
constexpr int32_t kShortParamStream = 30901;
constexpr int32_t kNegativeStreamLength = 30902;

void WriteInt32(std::ostream& stream, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(u & 0xFFu), static_cast<char>((u >> 8) & 0xFFu),
                         static_cast<char>((u >> 16) & 0xFFu),
                         static_cast<char>((u >> 24) & 0xFFu)};
  stream.write(bytes, 4);
}

void ReadExactly(std::istream& stream, char* buffer, std::streamsize count) {
  stream.read(buffer, count);
  const std::streamsize got = stream.gcount();
  if (got != count)
    KivRaiseFmt(kShortParamStream, KivMsg::kStreamReadError,
                {static_cast<long long>(count), static_cast<long long>(got)});
}

int32_t ReadLength(std::istream& stream) {
  unsigned char bytes[4];
  ReadExactly(stream, reinterpret_cast<char*>(bytes), 4);
  const uint32_t u = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                     (static_cast<uint32_t>(bytes[2]) << 16) |
                     (static_cast<uint32_t>(bytes[3]) << 24);
  const int32_t value = static_cast<int32_t>(u);
  if (value < 0) KivRaiseFmt(kNegativeStreamLength, KivMsg::kInvalidStreamLength, {value});
  return value;
}

}  // namespace

uint32_t KivParamNameHash(std::string_view name) {
  uint32_t crc = 0;
  for (const char c : name) crc = CrcByte(crc, static_cast<uint8_t>(KivPlatform::AnsiUpperChar(c)));
  return crc;
}

// --- TKivSQLParam ---

void TKivSQLParam::SetName(std::string_view name) {
  name_.assign(name);
  nameHash_ = KivParamNameHash(name_);
}

void TKivSQLParam::AssignParam(const TKivSQLParam& source) {
  if (&source == this) return;
  Assign(source, true);
  name_ = source.name_;
  nameHash_ = source.nameHash_;
}

void TKivSQLParam::WriteToStream(std::ostream& stream) const {
  WriteInt32(stream, static_cast<int32_t>(name_.size()));
  stream.write(name_.data(), static_cast<std::streamsize>(name_.size()));
  SaveToStream(stream);
}

void TKivSQLParam::ReadFromStream(std::istream& stream) {
  const int32_t length = ReadLength(stream);
  // Read in slices so a corrupt length costs no more memory than the stream
  // actually holds.
  std::string name;
  constexpr int32_t kSlice = 64 * 1024;
  for (int32_t done = 0; done < length;) {
    const int32_t part = std::min(kSlice, length - done);
    const size_t at = name.size();
    name.resize(at + static_cast<size_t>(part));
    stream.read(name.data() + at, part);
    const std::streamsize got = stream.gcount();
    if (got != part)
      KivRaiseFmt(kShortParamStream, KivMsg::kStreamReadError,
                  {static_cast<long long>(length), static_cast<long long>(done + got)});
    done += part;
  }
  TKivVariant value;
  value.LoadFromStream(stream);
  static_cast<TKivVariant&>(*this) = std::move(value);
  SetName(name);
}

// --- TKivSQLParams ---

TKivSQLParams::TKivSQLParams() = default;
TKivSQLParams::~TKivSQLParams() = default;

TKivSQLParam& TKivSQLParams::Add() {
  items_.push_back(std::make_unique<TKivSQLParam>());
  return *items_.back();
}

void TKivSQLParams::Clear() {
  items_.clear();
}

TKivSQLParam& TKivSQLParams::Items(int index) {
  KIV_ASSERT(index >= 0 && index < Count());
  return *items_[static_cast<size_t>(index)];
}

const TKivSQLParam& TKivSQLParams::Items(int index) const {
  KIV_ASSERT(index >= 0 && index < Count());
  return *items_[static_cast<size_t>(index)];
}

void TKivSQLParams::AssignParams(const TKivSQLParams& source) {
  if (&source == this) return;
  std::vector<std::unique_ptr<TKivSQLParam>> copies;
  copies.reserve(source.items_.size());
  for (const auto& p : source.items_) {
    copies.push_back(std::make_unique<TKivSQLParam>());
    copies.back()->AssignParam(*p);
  }
  items_.swap(copies);
}

TKivSQLParam* TKivSQLParams::FindParamByName(std::string_view name) {
  const uint32_t hash = KivParamNameHash(name);
  for (const auto& p : items_)
    if (p->NameHash() == hash && KivPlatform::AnsiSameText(p->Name(), name)) return p.get();
  return nullptr;
}

const TKivSQLParam* TKivSQLParams::FindParamByName(std::string_view name) const {
  return const_cast<TKivSQLParams*>(this)->FindParamByName(name);
}

int TKivSQLParams::FindParamIndexByNameHash(uint32_t nameHash) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->NameHash() == nameHash) return static_cast<int>(i);
  return -1;
}

uint32_t TKivSQLParams::ParamTypesChecksum() const {
  // Standard CRC-32 (initial and final inversion), so lists of different
  // lengths differ even when every code is 0.
  if (items_.empty()) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (const auto& p : items_) crc = CrcByte(crc, p->DataType());
  return crc ^ 0xFFFFFFFFu;
}

void TKivSQLParams::SaveToStream(std::ostream& stream) const {
  WriteInt32(stream, static_cast<int32_t>(items_.size()));
  for (const auto& p : items_) p->WriteToStream(stream);
}

void TKivSQLParams::LoadFromStream(std::istream& stream) {
  const int32_t count = ReadLength(stream);
  std::vector<std::unique_ptr<TKivSQLParam>> loaded;
  for (int32_t i = 0; i < count; ++i) {
    loaded.push_back(std::make_unique<TKivSQLParam>());
    loaded.back()->ReadFromStream(stream);
  }
  items_.swap(loaded);
}
