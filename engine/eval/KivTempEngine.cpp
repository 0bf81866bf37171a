// Temporary tables: the record manager with its memory budget and spill
// file, the bit set, and the page manager with its page file. The table
// data and the database are in KivTempEngineTable.cpp.
//
// Record manager reads (ReadRecord) in append order, p = the request's
// position, N = RecordCount:
//
//   request state   next (1)                 prior (2)                current (0)
//   at beginning    p := 0, found            1                        3
//   at end          2                        p := N - 1, found        3
//   positioned      2 if p >= N - 1, else    1 if p = 0, else         found if p < N,
//                   p + 1, found             p - 1, found             else 3
//
// An empty table answers 2 to everything. A found record is then read
// (GetRecord); a read that fails gives 3 and leaves the request as it was.
// On success the request's ID names p and the flag that was set is cleared.
#include "eval/KivTempEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace {

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, kMaxInt32));
}

}  // namespace

int32_t KivRandomNameNumber() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, 2147483646)(generator);
}

// --- record manager -------------------------------------------------------------------

namespace {

TKivRecordPacker PackerFor(int32_t recordSize, const TKivFieldDefs* fields) {
  if (recordSize <= 0) KivRaise(10124, KivMsg::kInvalidRecordSize);
  return fields != nullptr ? TKivRecordPacker(*fields, recordSize) : TKivRecordPacker(recordSize);
}

}  // namespace

TKivTemporaryRecordManager::TKivTemporaryRecordManager(int32_t recordSize, int32_t growthStep,
                                                       int32_t bufferCapacity, int64_t memoryLimit,
                                                       const TKivFieldDefs* fields)
    : recordSize_(recordSize),
      growthStep_(std::max(growthStep, 1)),
      bufferCapacity_(std::max(bufferCapacity, 1)),
      packer_(PackerFor(recordSize, fields)) {
  // A buffer that would not fit in 32 bits holds one record.
  if (static_cast<int64_t>(bufferCapacity_) * recordSize_ > kMaxInt32) bufferCapacity_ = 1;
  bufferBytes_ = bufferCapacity_ * recordSize_;
  memoryLimit_ = memoryLimit < 0 ? DefaultMemoryLimit(recordSize) : ClampToInt32(memoryLimit);
}

TKivTemporaryRecordManager::~TKivTemporaryRecordManager() {
  // A destructor has no one to report to, and a failure here (a spill file
  // that will not close, memory running out) must not end the program.
  try {
    Reset();
  } catch (...) {
  }
}

int32_t TKivTemporaryRecordManager::DefaultMemoryLimit(int32_t recordSize) {
  KIV_ASSERT(recordSize > 0);
  const uint64_t available = TKivMemoryManager::Instance().AvailableMemory();
  const uint64_t records = available / 10 / static_cast<uint64_t>(recordSize);
  return static_cast<int32_t>(std::min<uint64_t>(records, kMaxInt32));
}

int64_t TKivTemporaryRecordManager::PositionOf(TKivRecordID recordID) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(recordID.PageNo)) |
                              (static_cast<uint64_t>(recordID.ItemNo) << 32));
}

TKivRecordID TKivTemporaryRecordManager::RecordIDOf(int64_t position) {
  KIV_ASSERT(position >= 0 && position < (int64_t{1} << 48));
  const auto bits = static_cast<uint64_t>(position);
  return TKivRecordID{static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFu)),
                      static_cast<uint16_t>(bits >> 32)};
}

uint64_t TKivTemporaryRecordManager::SpillOffset(int64_t position) const {
  KIV_ASSERT(position >= memoryLimit_);
  return static_cast<uint64_t>(position - memoryLimit_) * static_cast<uint64_t>(recordSize_);
}

void TKivTemporaryRecordManager::Reset() {
  TKivWriteLockGuard guard(lock_);
  memoryChunks_.clear();
  chunkedRecords_ = 0;
  writeBuffer_.Reset();
  if (spillFile_ != nullptr) {
    spillFile_->Release();
    spillFile_.reset();
  }
  memoryCapacity_ = 0;
  memoryUsed_ = 0;
  buffered_ = 0;
  recordCount_.store(0, std::memory_order_relaxed);
}

bool TKivTemporaryRecordManager::InsertRecord(const uint8_t* buffer, TKivRecordID& recordID,
                                              TKivSessionID /*session*/) {
  TKivWriteLockGuard guard(lock_);
  const int64_t position = GetRecordCount();
  const auto size = static_cast<size_t>(recordSize_);
  if (memoryUsed_ < memoryCapacity_ || memoryCapacity_ < memoryLimit_) {
    if (memoryUsed_ == memoryCapacity_) {
      // The capacity grows by the growth step, by less while the result is
      // short (doubling from the first chunk's size), so that a short
      // result takes one small chunk.
      const int64_t step =
          std::min<int64_t>(growthStep_, std::max(int64_t{memoryCapacity_}, kFirstChunkRecords));
      const int32_t capacity =
          ClampToInt32(std::min<int64_t>(int64_t{memoryCapacity_} + step, memoryLimit_));
      GrowMemory(capacity);
      memoryCapacity_ = capacity;
    }
    StoreInMemory(buffer);
    ++memoryUsed_;
  } else {
    if (!writeBuffer_) writeBuffer_ = TKivMemBlock(static_cast<size_t>(bufferBytes_));
    if (spillFile_ == nullptr)
      spillFile_ = std::make_unique<KivPlatform::TKivTempFile>(kTemporaryFilePrefix);
    WriteBuffer();
    std::memcpy(writeBuffer_.data() + static_cast<size_t>(buffered_) * size, buffer, size);
    ++buffered_;
  }
  recordID = RecordIDOf(position);
  recordCount_.store(position + 1, std::memory_order_relaxed);
  return true;
}

void TKivTemporaryRecordManager::GrowMemory(int32_t capacity) {
  while (chunkedRecords_ < capacity) {
    const int64_t full = kFirstChunkRecords << memoryChunks_.size();
    const int64_t records = std::min<int64_t>(full, int64_t{memoryLimit_} - chunkedRecords_);
    KIV_ASSERT(records > 0);
    // Room for the vector first: a chunk is never lost between its
    // allocation and its owner.
    if (memoryChunks_.size() == memoryChunks_.capacity())
      memoryChunks_.reserve(std::max<size_t>(8, memoryChunks_.size() * 2));
    TKivMemBlock offsets(static_cast<size_t>(records) * sizeof(uint64_t));
    memoryChunks_.emplace_back().Offsets = std::move(offsets);
    chunkedRecords_ += records;
  }
}

void TKivTemporaryRecordManager::StoreInMemory(const uint8_t* record) {
  const auto [k, i] = ChunkOf(memoryUsed_);
  TChunk& chunk = memoryChunks_[k];
  const size_t records = chunk.Offsets.size() / sizeof(uint64_t);
  const size_t bytes = packer_.PackedSize(record);
  if (!chunk.Bytes || chunk.Used + bytes > chunk.Bytes.size()) {
    // The first block of a chunk is sized for its records as long as the
    // ones stored so far; then it grows by half.
    size_t size = chunk.Bytes.size() + chunk.Bytes.size() / 2;
    if (!chunk.Bytes) {
      const size_t stored = MemoryBytes();
      const size_t average =
          memoryUsed_ > 0 ? stored / static_cast<size_t>(memoryUsed_) + 1 : bytes;
      size = records * average;
    }
    size = std::max(size, chunk.Used + bytes);
    if (chunk.Bytes)
      chunk.Bytes.Resize(size, false);
    else
      chunk.Bytes = TKivMemBlock(size);
  }
  packer_.Pack(record, chunk.Bytes.data() + chunk.Used);
  const uint64_t offset = chunk.Used;
  std::memcpy(chunk.Offsets.data() + i * sizeof offset, &offset, sizeof offset);
  chunk.Used += bytes;
  if (i + 1 == records && chunk.Bytes.size() > chunk.Used + chunk.Used / 16) {
    try {
      chunk.Bytes.Resize(chunk.Used, false);
    } catch (...) {
      // Cutting is only a saving.
    }
  }
}

size_t TKivTemporaryRecordManager::MemoryBytes() const {
  size_t bytes = 0;
  for (const TChunk& chunk : memoryChunks_) bytes += chunk.Used;
  return bytes;
}

void TKivTemporaryRecordManager::WriteBuffer() {
  TKivWriteLockGuard guard(lock_);
  if (buffered_ < 1) return;
  if (buffered_ > bufferCapacity_)
    KivRaiseFmt(10126, KivMsg::kInvalidRecordCount, {buffered_, bufferCapacity_});
  if (spillFile_ == nullptr) KivRaise(10137, KivMsg::kNilPointer);
  // The waiting records are the last ones appended.
  const int64_t first = GetRecordCount() - buffered_;
  const uint64_t offset = SpillOffset(first);
  const uint64_t fileSize = spillFile_->Size();
  // Writing further out would leave a hole where earlier records belong.
  if (offset > fileSize)
    KivRaiseFmt(10128, KivMsg::kCannotSetStreamPosition, {offset, fileSize, fileSize});
  const auto bytes = static_cast<size_t>(buffered_) * static_cast<size_t>(recordSize_);
  if (spillFile_->WriteAt(offset, writeBuffer_.data(), bytes) != static_cast<int64_t>(bytes)) {
    const int error = errno;  // WriteAt returns straight after the failed call
    KivRaiseFmt(10125, KivMsg::kErrorWritingToStream,
                {spillFile_->Path(), std::generic_category().message(error)});
  }
  buffered_ = 0;
}

bool TKivTemporaryRecordManager::IsRecordValid(TKivRecordID recordID,
                                               TKivSessionID /*session*/) const {
  return PositionOf(recordID) < GetRecordCount();
}

void TKivTemporaryRecordManager::GetRecord(int64_t position, uint8_t* buffer) {
  if (position < 0 || position >= GetRecordCount() || buffer == nullptr)
    KivRaise(10127, KivMsg::kErrorRetrievingRecord);
  if (position < memoryLimit_) {
    packer_.Unpack(MemoryRecord(position), buffer);
    return;
  }
  TKivWriteLockGuard guard(lock_);
  try {
    WriteBuffer();
  } catch (const EKivException&) {
    KivRaise(10127, KivMsg::kErrorRetrievingRecord);
  }
  ReadSpilled(position, buffer);
}

void TKivTemporaryRecordManager::ReadSpilled(int64_t position, uint8_t* buffer) {
  if (spillFile_ == nullptr) KivRaise(10140, KivMsg::kNilPointer);
  const uint64_t offset = SpillOffset(position);
  const uint64_t fileSize = spillFile_->Size();
  if (offset > fileSize)
    KivRaiseFmt(10129, KivMsg::kCannotSetStreamPosition, {offset, fileSize, fileSize});
  const int64_t read = spillFile_->ReadAt(offset, buffer, static_cast<size_t>(recordSize_));
  if (read < 0) KivRaise(10127, KivMsg::kErrorRetrievingRecord);
  if (read != recordSize_)
    KivRaiseFmt(10130, KivMsg::kCannotReadFromStream, {offset, fileSize, recordSize_, read});
}

void TKivTemporaryRecordManager::ReadRecord(TKivNavigationRequest& request) {
  const int64_t count = GetRecordCount();
  if (count == 0) {
    request.Result = nrEnd;
    return;
  }
  int64_t p = PositionOf(request.RecordID);
  if (request.AtBeginning) {
    if (request.Mode != nmNext) {
      request.Result = request.Mode == nmPrior ? nrBeginning : nrError;
      return;
    }
    p = 0;
  } else if (request.AtEnd) {
    if (request.Mode != nmPrior) {
      request.Result = request.Mode == nmNext ? nrEnd : nrError;
      return;
    }
    p = count - 1;
  } else if (request.Mode == nmNext) {
    if (p >= count - 1) {
      request.Result = nrEnd;
      return;
    }
    ++p;
  } else if (request.Mode == nmPrior) {
    if (p == 0) {
      request.Result = nrBeginning;
      return;
    }
    p = std::min(p, count) - 1;
  } else if (p >= count) {
    request.Result = nrError;
    return;
  }
  try {
    GetRecord(p, request.Buffer);
  } catch (const EKivException&) {
    request.Result = nrError;
    return;
  }
  request.RecordID = RecordIDOf(p);
  request.AtBeginning = false;
  request.AtEnd = false;
  request.Result = nrFound;
}

// --- bit set --------------------------------------------------------------------------

bool TKivBitsArray::Get(int32_t n) const {
  if (n < 0) return false;
  const auto word = static_cast<size_t>(n) / 64;
  return word < words_.size() && ((words_[word] >> (n % 64)) & 1U) != 0;
}

void TKivBitsArray::Set(int32_t n, bool value) {
  KIV_ASSERT(n >= 0);
  const auto word = static_cast<size_t>(n) / 64;
  if (word >= words_.size()) {
    if (!value) return;
    words_.resize(word + 1, 0);
  }
  const uint64_t mask = uint64_t{1} << (n % 64);
  words_[word] = value ? (words_[word] | mask) : (words_[word] & ~mask);
}

// --- page manager ---------------------------------------------------------------------

// The in-memory store with its store operations reachable by the temporary
// manager, which routes the pages below its limit here.
class TKivTemporaryPageManager::TMemoryPages : public TKivMemoryPageManager {
 public:
  using TKivMemoryPageManager::AllocatePage;
  using TKivMemoryPageManager::FreePage;
  using TKivMemoryPageManager::ReadPage;
  using TKivMemoryPageManager::WritePage;
};

static_assert(TKivTemporaryPageManager::kPageSize == TKivMemoryPageManager::kPageSize,
              "pages below the limit live in the in-memory store");

TKivTemporaryPageManager::TKivTemporaryPageManager(int32_t memoryPageLimit)
    : TKivPageManager(kPageSize, 0),
      memoryPageLimit_(memoryPageLimit < 0 ? DefaultMemoryPageLimit() : memoryPageLimit),
      memoryPages_(std::make_unique<TMemoryPages>()) {}

TKivTemporaryPageManager::~TKivTemporaryPageManager() {
  // The owner reports leftover pages through Release; here they can only
  // be given back.
  try {
    Release();
  } catch (...) {
  }
}

int32_t TKivTemporaryPageManager::DefaultMemoryPageLimit() {
  const uint64_t pages = TKivMemoryManager::Instance().AvailableMemory() / 10 / kPageSize;
  return static_cast<int32_t>(std::min<uint64_t>(pages, kMaxInt32));
}

void TKivTemporaryPageManager::Release() {
  const int32_t leftOver = allocatedCount_;
  DiscardAllPages();
  try {
    memoryPages_->Release();
  } catch (const EKivException&) {
    // Its pages are among the leftovers reported below.
  }
  allocated_.Clear();
  allocatedCount_ = 0;
  nextPageNo_ = 0;
  if (pageFile_ != nullptr) {
    pageFile_->Release();
    pageFile_.reset();
  }
  if (leftOver > 0) KivRaise(20036, KivMsg::kIndexPagesNotReleased);
}

bool TKivTemporaryPageManager::IsAllocated(int32_t pageNo) const {
  return allocated_.Get(pageNo);
}

uint64_t TKivTemporaryPageManager::FileOffset(int32_t pageNo) const {
  return static_cast<uint64_t>(pageNo) * static_cast<uint64_t>(kPageSize);
}

void TKivTemporaryPageManager::AllocatePage(TKivPage& page) {
  int32_t pageNo;
  if (nextPageNo_ < memoryPageLimit_) {
    // The store hands out its lowest free number, which is never above the
    // next one, so it stays below the limit.
    memoryPages_->AllocatePage(page);
    pageNo = page.PageNo();
    KIV_ASSERT(pageNo < memoryPageLimit_);
  } else {
    pageNo = nextPageNo_;
    if (pageFile_ == nullptr)
      pageFile_ = std::make_unique<KivPlatform::TKivTempFile>(kTemporaryFilePrefix);
    const uint64_t size = FileOffset(pageNo) + kPageSize;
    // Extending the file zero-fills the new page: it starts out empty.
    if (pageFile_->Size() < size && !pageFile_->Truncate(size))
      KivRaiseFmt(20104, KivMsg::kCannotExtendPageFile, {size, pageNo});
    page.SetPageNo(pageNo);
    page.CreateOwnBuffer();
  }
  allocated_.Set(pageNo, true);
  ++allocatedCount_;
  nextPageNo_ = std::max(nextPageNo_, pageNo + 1);
}

void TKivTemporaryPageManager::FreePage(int32_t pageNo) {
  KIV_ASSERT(IsAllocated(pageNo));
  if (!IsAllocated(pageNo)) return;
  allocated_.Set(pageNo, false);
  --allocatedCount_;
  if (pageNo < memoryPageLimit_) memoryPages_->FreePage(pageNo);
}

void TKivTemporaryPageManager::ReadPage(TKivPage& page) {
  const int32_t pageNo = page.PageNo();
  if (!IsAllocated(pageNo)) KivRaise(10396, KivMsg::kNotReleasedPageAllocated);
  if (pageNo < memoryPageLimit_) {
    memoryPages_->ReadPage(page);
    return;
  }
  page.CreateOwnBuffer();
  const int64_t read =
      pageFile_ != nullptr ? pageFile_->ReadAt(FileOffset(pageNo), page.Content(), kPageSize) : -1;
  if (read != kPageSize)
    KivRaiseFmt(20102, KivMsg::kCannotReadIndexPage,
                {pageNo, std::max<int64_t>(read, 0), kPageSize});
}

void TKivTemporaryPageManager::WritePage(TKivPage& page) {
  const int32_t pageNo = page.PageNo();
  if (!IsAllocated(pageNo)) KivRaise(10397, KivMsg::kNotReleasedPageAllocated);
  if (pageNo < memoryPageLimit_) {
    memoryPages_->WritePage(page);
    return;
  }
  // A grown page carries more than a page; its first kPageSize content
  // bytes are the page.
  const int64_t written =
      pageFile_ != nullptr ? pageFile_->WriteAt(FileOffset(pageNo), page.Content(), kPageSize) : -1;
  if (written != kPageSize) KivRaiseFmt(20103, KivMsg::kCannotWriteIndexPage, {pageNo});
}
