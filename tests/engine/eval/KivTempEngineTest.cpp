#include "eval/KivTempEngine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "dataset/KivMain.h"
#include "storage/KivLocalEngine.h"
#include "support/KivTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh private directory for one test, so that the
// directory holds exactly the files the engine creates; the directory goes
// with the test.
class TPrivateTempDir {
 public:
  TPrivateTempDir() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    std::string pattern = KivPlatform::TempDirectory() + "/kivtemp_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      ADD_FAILURE() << "cannot create " << pattern;
      return;
    }
    path = name.data();
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TPrivateTempDir() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code error;
    if (!path.empty()) fs::remove_all(path, error);
  }
  TPrivateTempDir(const TPrivateTempDir&) = delete;
  TPrivateTempDir& operator=(const TPrivateTempDir&) = delete;

  // Names of the files in the directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string path;

 private:
  std::optional<std::string> old_;
};

// Budgets of the temporary tables created within one scope.
class TLimits {
 public:
  TLimits(int64_t records, int32_t pages) {
    TKivTemporaryTableData::SetMemoryLimitOverride(records);
    TKivTemporaryTableData::SetMemoryPageLimitOverride(pages);
  }
  ~TLimits() {
    TKivTemporaryTableData::SetMemoryLimitOverride(-1);
    TKivTemporaryTableData::SetMemoryPageLimitOverride(-1);
  }
  TLimits(const TLimits&) = delete;
  TLimits& operator=(const TLimits&) = delete;
};

TKivDatabaseData& TempDatabase() {
  TKivDatabaseData* database = TKivDatabaseList::Instance().Find("TEMP");
  KIV_ASSERT(database != nullptr);
  return *database;
}

// Every test works in its own temporary directory, and nothing a test made
// may be left there when it ends.
class TempEngine : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(dir.Files(), std::vector<std::string>{}) << "files left in " << dir.path;
  }

  TPrivateTempDir dir;
};

// --- record manager -------------------------------------------------------------------

// An 8-byte record: the position twice, so a record read from the wrong
// place shows.
std::vector<uint8_t> RecordFor(int64_t position) {
  std::vector<uint8_t> record(8);
  const auto a = static_cast<uint32_t>(position * 3 + 1);
  const auto b = static_cast<uint32_t>(~position);
  std::memcpy(record.data(), &a, 4);
  std::memcpy(record.data() + 4, &b, 4);
  return record;
}

void Append(TKivTemporaryRecordManager& records, int64_t position) {
  TKivRecordID id;
  ASSERT_TRUE(records.InsertRecord(RecordFor(position).data(), id, 0));
  EXPECT_EQ(TKivTemporaryRecordManager::PositionOf(id), position);
}

std::vector<uint8_t> Read(TKivTemporaryRecordManager& records, int64_t position) {
  std::vector<uint8_t> out(8);
  records.GetRecord(position, out.data());
  return out;
}

std::vector<uint8_t> FileBytes(const KivPlatform::TKivTempFile& file, uint64_t offset,
                               size_t size) {
  std::vector<uint8_t> out(size);
  EXPECT_EQ(file.ReadAt(offset, out.data(), size), static_cast<int64_t>(size));
  return out;
}

TEST_F(TempEngine, RecordsBeyondTheMemoryLimitSpillInAppendOrder) {
  constexpr int64_t kLimit = 3;
  TKivTemporaryRecordManager records(8, /*growthStep=*/2, /*bufferCapacity=*/10, kLimit);
  EXPECT_EQ(records.MemoryLimit(), kLimit);

  Append(records, 0);
  EXPECT_EQ(records.MemoryCapacity(), 2);  // one growth step
  EXPECT_EQ(records.MemoryUsed(), 1);
  for (int64_t p = 1; p < kLimit; ++p) Append(records, p);
  EXPECT_EQ(records.MemoryCapacity(), 3);  // the last step stops at the limit
  EXPECT_EQ(records.MemoryUsed(), 3);
  EXPECT_EQ(records.SpillFile(), nullptr);
  EXPECT_TRUE(dir.Files().empty());

  // Record N is the first one in the spill file, at offset 0; it waits in
  // the write buffer until something needs it.
  Append(records, kLimit);
  ASSERT_NE(records.SpillFile(), nullptr);
  const KivPlatform::TKivTempFile& file = *records.SpillFile();
  ASSERT_EQ(dir.Files().size(), 1u);
  EXPECT_EQ(dir.Files()[0].substr(0, 3), "Kiv");
  EXPECT_EQ(records.MemoryUsed(), 3);
  EXPECT_EQ(records.Buffered(), 1);
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(Read(records, kLimit), RecordFor(kLimit));
  EXPECT_EQ(records.Buffered(), 0);
  EXPECT_EQ(FileBytes(file, 0, 8), RecordFor(kLimit));

  // Every later record reads back right after it was appended.
  for (int64_t p = kLimit + 1; p < 12; ++p) {
    Append(records, p);
    EXPECT_EQ(records.Buffered(), 1);
    EXPECT_EQ(Read(records, p), RecordFor(p)) << p;
  }
  EXPECT_EQ(records.GetRecordCount(), 12);
  for (int64_t p = 0; p < 12; ++p) EXPECT_EQ(Read(records, p), RecordFor(p)) << p;
  // Exact offsets: position p at (p - N) * RecordSize.
  EXPECT_EQ(file.Size(), static_cast<uint64_t>(12 - kLimit) * 8u);
  for (int64_t p = kLimit; p < 12; ++p)
    EXPECT_EQ(FileBytes(file, static_cast<uint64_t>(p - kLimit) * 8u, 8), RecordFor(p)) << p;

  records.Reset();
  EXPECT_EQ(records.GetRecordCount(), 0);
  EXPECT_EQ(records.SpillFile(), nullptr);
  EXPECT_TRUE(dir.Files().empty());

  // A manager that goes away takes its spill file along.
  {
    TKivTemporaryRecordManager other(8, 1000, 10, 0);
    Append(other, 0);
    Append(other, 1);
    EXPECT_EQ(dir.Files().size(), 1u);
  }
}

TEST_F(TempEngine, RecordsInMemoryReadBackAcrossEveryChunk) {
  // Chunks of 16, 32, 64, ... records; the limit cuts the sixth one short
  // (16 + 32 + 64 + 128 + 256 = 496, then 504 of 512).
  constexpr int64_t kLimit = 1000;
  constexpr int64_t kCount = 1100;
  TKivTemporaryRecordManager records(8, /*growthStep=*/1000, /*bufferCapacity=*/10, kLimit);
  for (int64_t p = 0; p < kCount; ++p) {
    Append(records, p);
    // The chunk boundaries and the last record so far.
    for (int64_t at : {int64_t{0}, int64_t{15}, int64_t{16}, int64_t{47}, int64_t{48}, p}) {
      if (at <= p) {
        ASSERT_EQ(Read(records, at), RecordFor(at)) << at << " after " << p;
      }
    }
  }
  EXPECT_EQ(records.MemoryUsed(), kLimit);
  EXPECT_EQ(records.GetRecordCount(), kCount);
  for (int64_t p = 0; p < kCount; ++p) ASSERT_EQ(Read(records, p), RecordFor(p)) << p;
}

// A result with a long text field keeps its rows packed in memory and
// spills them whole: texts of every length, NULL among them, read back
// from every chunk and from the spill file, and memory holds about what
// the texts take rather than their declared room.
TEST_F(TempEngine, PackedRecordsReadBackFromMemoryAndSpillFile) {
  TPrivateTempDir dir;
  TKivFieldDefs fields;
  fields.AddDatasetField("SOR", ftString, 255);
  fields.AddDatasetField("KOD", ftInteger, 0);
  fields.ComputeLayout();
  const int32_t size = fields.RecordSize();
  const int32_t sorAt = fields.GetFieldDef(0)->Offset();
  const int32_t kodAt = fields.GetFieldDef(1)->Offset();
  constexpr int64_t kLimit = 1000;
  constexpr int64_t kCount = 1100;
  TKivTemporaryRecordManager records(size, /*growthStep=*/1000, /*bufferCapacity=*/10, kLimit,
                                     &fields);
  auto textFor = [](int64_t p) {
    return std::string(static_cast<size_t>(p * 37 % 256), static_cast<char>('a' + p % 26));
  };
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  size_t textBytes = 0;
  for (int64_t p = 0; p < kCount; ++p) {
    std::fill(buffer.begin(), buffer.end(), 0x5A);  // room after the zero left dirty
    const std::string text = textFor(p);
    const bool null = p % 11 == 0;
    SetNullFlag(null, 0, buffer.data());
    SetNullFlag(false, 1, buffer.data());
    std::memcpy(buffer.data() + sorAt, text.c_str(), text.size() + 1);
    const auto kod = static_cast<int32_t>(p);
    std::memcpy(buffer.data() + kodAt, &kod, sizeof kod);
    TKivRecordID id;
    ASSERT_TRUE(records.InsertRecord(buffer.data(), id, 0));
    if (p < kLimit) textBytes += text.size();
  }
  ASSERT_EQ(records.MemoryUsed(), kLimit);
  EXPECT_LT(records.MemoryBytes(), textBytes + static_cast<size_t>(kLimit) * 16);
  for (int64_t p = 0; p < kCount; ++p) {
    std::fill(buffer.begin(), buffer.end(), 0);
    records.GetRecord(p, buffer.data());
    const std::string text = textFor(p);
    ASSERT_EQ(IsNullFlagSet(0, buffer.data()), p % 11 == 0) << p;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + sorAt)), text) << p;
    int32_t kod = -1;
    std::memcpy(&kod, buffer.data() + kodAt, sizeof kod);
    ASSERT_EQ(kod, p);
  }
}

TEST_F(TempEngine, RecordIdsCarryTheWholePosition) {
  for (int64_t position : {int64_t{0}, int64_t{1}, int64_t{0x7FFFFFFF}, int64_t{0x80000000},
                           int64_t{0xFFFFFFFF}, int64_t{0x123456789AB}, (int64_t{1} << 48) - 1}) {
    const TKivRecordID id = TKivTemporaryRecordManager::RecordIDOf(position);
    EXPECT_EQ(TKivTemporaryRecordManager::PositionOf(id), position);
    EXPECT_EQ(static_cast<uint32_t>(id.PageNo), static_cast<uint32_t>(position & 0xFFFFFFFF));
    EXPECT_EQ(id.ItemNo, static_cast<uint16_t>(position >> 32));
  }
  TKivTemporaryTableData table(&TempDatabase());
  const TKivRecordID low = TKivTemporaryRecordManager::RecordIDOf(0x7FFFFFFF);
  const TKivRecordID high = TKivTemporaryRecordManager::RecordIDOf(0x80000000);  // PageNo < 0
  EXPECT_EQ(table.CompareRecordIDs(low, high), -1);
  EXPECT_EQ(table.CompareRecordIDs(high, low), 1);
  EXPECT_EQ(table.CompareRecordIDs(high, high), 0);
  EXPECT_EQ(table.RecordIDToNumber(high), 0x80000000);
  EXPECT_EQ(table.NumberToRecordID(0x100000002),
            TKivTemporaryRecordManager::RecordIDOf(0x100000002));
}

TEST_F(TempEngine, NavigationRules) {
  // Positions 0 and 1 in memory, 2 to 4 in the spill file.
  TKivTemporaryRecordManager records(8, 1000, 10, 2);
  struct TCase {
    bool atBeginning;
    bool atEnd;
    int64_t position;
    TKivNavigationMode mode;
    TKivNavigationResult result;
    int64_t found;  // position read when the result is 0
  };
  const TCase cases[] = {
      {true, false, 3, nmNext, nrFound, 0},     {true, false, 3, nmPrior, nrBeginning, -1},
      {true, false, 3, nmCurrent, nrError, -1}, {false, true, 0, nmPrior, nrFound, 4},
      {false, true, 0, nmNext, nrEnd, -1},      {false, true, 0, nmCurrent, nrError, -1},
      {false, false, 1, nmNext, nrFound, 2},    {false, false, 2, nmPrior, nrFound, 1},
      {false, false, 4, nmNext, nrEnd, -1},     {false, false, 0, nmPrior, nrBeginning, -1},
      {false, false, 3, nmCurrent, nrFound, 3}, {false, false, 5, nmCurrent, nrError, -1},
      {false, false, 9, nmPrior, nrFound, 4},
  };
  std::vector<uint8_t> buffer(8);
  // An empty table answers "end" to everything.
  for (const TCase& c : cases) {
    TKivNavigationRequest request;
    request.Mode = c.mode;
    request.AtBeginning = c.atBeginning;
    request.AtEnd = c.atEnd;
    request.Buffer = buffer.data();
    records.ReadRecord(request);
    EXPECT_EQ(request.Result, nrEnd);
  }
  for (int64_t p = 0; p < 5; ++p) Append(records, p);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "beginning " << c.atBeginning << " end " << c.atEnd
                                    << " position " << c.position << " mode " << int{c.mode});
    TKivNavigationRequest request;
    request.Mode = c.mode;
    request.RecordID = TKivTemporaryRecordManager::RecordIDOf(c.position);
    request.AtBeginning = c.atBeginning;
    request.AtEnd = c.atEnd;
    std::fill(buffer.begin(), buffer.end(), 0);
    request.Buffer = buffer.data();
    records.ReadRecord(request);
    EXPECT_EQ(request.Result, c.result);
    if (c.result != nrFound) continue;
    EXPECT_EQ(TKivTemporaryRecordManager::PositionOf(request.RecordID), c.found);
    EXPECT_FALSE(request.AtBeginning);
    EXPECT_FALSE(request.AtEnd);
    EXPECT_EQ(buffer, RecordFor(c.found));
  }
}

TEST_F(TempEngine, SpillFileFailures) {
  // N = 1: position 0 in memory, the rest in the file.
  TKivTemporaryRecordManager records(8, 1000, 10, 1);
  for (int64_t p = 0; p < 4; ++p) Append(records, p);
  EXPECT_EQ(Read(records, 3), RecordFor(3));  // the file now holds positions 1 to 3
  const std::string path = records.SpillFile()->Path();
  ASSERT_EQ(truncate(path.c_str(), 12), 0);

  std::string message;
  std::vector<uint8_t> buffer(8);
  EXPECT_EQ(KivNativeErrorOf([&] { records.GetRecord(2, buffer.data()); }, &message), 10130);
  EXPECT_EQ(message,
            "Cannot read from stream. Position = 8, Stream size = 12, Block size = 8, "
            "Bytes Read = 4 - Native error: 10130");
  EXPECT_EQ(KivNativeErrorOf([&] { records.GetRecord(3, buffer.data()); }, &message), 10129);
  EXPECT_EQ(message,
            "Cannot set stream position to 16. Position = 12, Size = 12 - Native error: 10129");
  EXPECT_EQ(KivNativeErrorOf([&] { records.GetRecord(4, buffer.data()); }, &message), 10127);
  EXPECT_EQ(message, "Error retreiving record - Native error: 10127");
  EXPECT_EQ(Read(records, 0), RecordFor(0));

  // Navigation does not raise: the record is not there (3), the request
  // stays as it was.
  TKivNavigationRequest request;
  request.Mode = nmCurrent;
  request.RecordID = TKivTemporaryRecordManager::RecordIDOf(3);
  request.Buffer = buffer.data();
  records.ReadRecord(request);
  EXPECT_EQ(request.Result, nrError);
  EXPECT_EQ(TKivTemporaryRecordManager::PositionOf(request.RecordID), 3);

  // Position 4 waits; writing it at offset 24 would leave a hole.
  Append(records, 4);
  TKivRecordID id;
  EXPECT_EQ(KivNativeErrorOf([&] { records.InsertRecord(RecordFor(5).data(), id, 0); }, &message),
            10128);
  EXPECT_EQ(message,
            "Cannot set stream position to 24. Position = 12, Size = 12 - Native error: 10128");
  EXPECT_EQ(records.GetRecordCount(), 5);  // the failed append left the count
  EXPECT_EQ(records.Buffered(), 1);        // and position 4 still waits
  // Reading it needs the write first, which fails the same way.
  EXPECT_EQ(KivNativeErrorOf([&] { records.GetRecord(4, buffer.data()); }), 10127);
}

// The file-size limit makes the system refuse writes past it (with the
// signal it would raise ignored), as a full disk would.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(TempEngine, FailedSpillWriteLeavesTheCountUnchanged) {
  TKivTemporaryRecordManager records(8, 1000, 10, 0);  // everything spills
  std::string message;
  {
    TFileSizeLimit limit(16);
    Append(records, 0);
    Append(records, 1);  // writes position 0
    Append(records, 2);  // writes position 1: the file is full
    TKivRecordID id;
    EXPECT_EQ(KivNativeErrorOf([&] { records.InsertRecord(RecordFor(3).data(), id, 0); }, &message),
              10125);
    // The spill file and the system's reason, not only the stream's text.
    ASSERT_NE(records.SpillFile(), nullptr);
    EXPECT_EQ(message, "Error writing to stream '" + records.SpillFile()->Path() +
                           "': File too large - Native error: 10125");
    EXPECT_EQ(records.GetRecordCount(), 3);
  }
  // Room again: the waiting record and the new one go where they belong.
  Append(records, 3);
  for (int64_t p = 0; p < 4; ++p) EXPECT_EQ(Read(records, p), RecordFor(p)) << p;
}

// --- page manager ---------------------------------------------------------------------

class TExposedPages : public TKivTemporaryPageManager {
 public:
  using TKivTemporaryPageManager::ReadPage;
  using TKivTemporaryPageManager::TKivTemporaryPageManager;
  using TKivTemporaryPageManager::WritePage;
};

TEST_F(TempEngine, IndexPagesBeyondTheLimitLiveInThePageFile) {
  constexpr int32_t kP = TKivTemporaryPageManager::kPageSize;
  TExposedPages pages(/*memoryPageLimit=*/2);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 4; ++i) {
    TKivPage* page = pages.NewPage(0);
    numbers.push_back(page->PageNo());
    std::memset(page->Content(), 0, kP);
    page->Content()[0] = static_cast<uint8_t>(0xA0 + i);
    page->Content()[kP - 1] = static_cast<uint8_t>(0xB0 + i);
    pages.PutPage(page);
    EXPECT_EQ(pages.PageFile() != nullptr, i >= 2) << i;
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3}));
  pages.CommitPages(0);
  EXPECT_EQ(pages.AllocatedPageCount(), 4);
  ASSERT_NE(pages.PageFile(), nullptr);
  EXPECT_EQ(dir.Files().size(), 1u);
  // Sized to (highest + 1) pages; a page sits at its number times the page size.
  EXPECT_EQ(pages.PageFile()->Size(), 4u * kP);
  EXPECT_EQ(FileBytes(*pages.PageFile(), 3u * kP, 1)[0], 0xA3);
  EXPECT_EQ(FileBytes(*pages.PageFile(), 2u * kP + kP - 1, 1)[0], 0xB2);
  for (int32_t n = 0; n < 4; ++n) {
    TKivPage fresh(kP, 0);
    fresh.SetPageNo(n);
    pages.ReadPage(fresh);
    EXPECT_EQ(fresh.Content()[0], 0xA0 + n);
    EXPECT_EQ(fresh.Content()[kP - 1], 0xB0 + n);
  }

  // A number that is not allocated is neither read nor written, in memory
  // or in the file.
  pages.DeferFreePage(0, 1);
  pages.DeferFreePage(0, 3);
  pages.CommitPages(0);
  EXPECT_EQ(pages.AllocatedPageCount(), 2);
  for (int32_t n : {1, 3, 7}) {
    TKivPage page(kP, 0);
    page.SetPageNo(n);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { pages.ReadPage(page); }, &message), 10396) << n;
    EXPECT_EQ(message, "Not released page is allocated - Native error: 10396");
    page.CreateOwnBuffer();
    EXPECT_EQ(KivNativeErrorOf([&] { pages.WritePage(page); }), 10397) << n;
  }
  // Once the numbers reached the limit, new pages go to the file even
  // though a number below it is free.
  TKivPage* page = pages.NewPage(0);
  EXPECT_EQ(page->PageNo(), 4);
  pages.PutPage(page);
  pages.CommitPages(0);

  // Pages still allocated when the store goes: reported, and released anyway.
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { pages.Release(); }, &message), 20036);
  EXPECT_EQ(message, "Index pages are not released - Native error: 20036");
  EXPECT_EQ(pages.AllocatedPageCount(), 0);
  EXPECT_EQ(pages.PageFile(), nullptr);
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(KivNativeErrorOf([&] { pages.Release(); }), 0);
}

// --- tables through cursors -----------------------------------------------------------

// A result table as the relational operators make one: a cursor on "TEMP"
// asks the database to create it (which names it), then a cursor opens it
// by that name. Fields SOR VARCHAR(255) and SORREND INTEGER; optionally a
// sort index on SORREND.
class TTempTable {
 public:
  explicit TTempTable(bool sortIndex = false) {
    session.DatabaseName = "TEMP";
    session.SetConnected(true);
    fields.AddDatasetField("SOR", ftString, 255);
    fields.AddDatasetField("SORREND", ftInteger, 0);
    if (sortIndex) {
      TKivIndexDef& index = indexes.InternalAddCreated();
      index.Name = "TEMPORARY_TABLE_INDEX_" + std::to_string(KivRandomNameNumber());
      index.SetColumnCount(1);
      index.Column(0).FieldName = "SORREND";
    }
    TKivLocalCursor creator;
    creator.Session = &session;
    creator.Temporary = true;
    creator.CreateTable(fields, indexes, constraints);
    name = creator.TableName;
    cursor = Open();
    if (sortIndex) cursor->SetIndexName(indexes.GetIndexDef(0)->Name);
  }
  ~TTempTable() {
    try {
      if (cursor != nullptr) Close(cursor);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "closing the result failed: " << e.what();
    }
  }
  TTempTable(const TTempTable&) = delete;
  TTempTable& operator=(const TTempTable&) = delete;

  // One more cursor on the table, with its own record buffer.
  std::unique_ptr<TKivLocalCursor> Open() {
    auto c = std::make_unique<TKivLocalCursor>();
    c->Session = &session;
    c->Temporary = true;
    c->TableName = name;
    c->Open(fields, indexes, constraints);
    c->CurrentBuffer = c->AllocRecordBuffer();
    return c;
  }
  static void Close(std::unique_ptr<TKivLocalCursor>& c) {
    c->FreeRecordBuffer(c->CurrentBuffer);
    std::unique_ptr<TKivLocalCursor> closing = std::move(c);
    closing->Close();
  }

  // Appends a row; a SORREND of nullopt stays NULL.
  void Append(std::optional<int32_t> sorrend, const std::string& sor) {
    uint8_t* buffer = cursor->CurrentBuffer;
    cursor->InitRecord(buffer, true);
    cursor->SetFieldData(0, sor.c_str(), buffer);
    if (sorrend) cursor->SetFieldData(1, &*sorrend, buffer);
    cursor->PostRecord(true);
    ASSERT_EQ(cursor->LastResultCode, 0) << cursor->LastErrorText;
  }
  static std::optional<int32_t> Sorrend(const TKivLocalCursor& c) {
    int32_t v = 0;
    if (!c.GetFieldData(1, &v, c.CurrentBuffer)) return std::nullopt;
    return v;
  }
  static std::string Sor(const TKivLocalCursor& c) {
    std::vector<char> text(256, '\0');
    c.GetFieldData(0, text.data(), c.CurrentBuffer);
    return text.data();
  }
  // SORREND of every record in the cursor's order, from the beginning or
  // (backwards) from the end.
  static std::vector<int32_t> Scan(TKivLocalCursor& c, bool backwards = false) {
    std::vector<int32_t> out;
    if (backwards)
      c.SetToEnd();
    else
      c.SetToBeginning();
    while (c.GetRecord(backwards ? nmPrior : nmNext) == nrFound)
      out.push_back(Sorrend(c).value_or(-1));
    return out;
  }

  TKivTemporaryTableData& Data() const {
    return static_cast<TKivTemporaryTableData&>(*cursor->TableData());
  }

  TKivLocalSession session;
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  TKivConstraintDefs constraints;
  std::string name;
  std::unique_ptr<TKivLocalCursor> cursor;
};

std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step = 1) {
  std::vector<int32_t> out;
  for (int32_t v = from; step > 0 ? v < to : v > to; v += step) out.push_back(v);
  return out;
}

TEST_F(TempEngine, ResultsLiveInTempUntilTheirLastCursorCloses) {
  TKivDatabaseData& temp = TempDatabase();
  const int32_t tablesBefore = temp.TableCount();
  TLimits limits(4, -1);
  auto result = std::make_unique<TTempTable>();
  TTempTable other;
  EXPECT_EQ(result->name.rfind("TEMPORARY_TABLE_", 0), 0u) << result->name;
  EXPECT_EQ(other.name.rfind("TEMPORARY_TABLE_", 0), 0u) << other.name;
  EXPECT_NE(result->name, other.name);
  EXPECT_EQ(temp.TableCount(), tablesBefore + 2);
  EXPECT_TRUE(result->Data().IsTemporary());
  EXPECT_FALSE(result->Data().IsInMemory());
  EXPECT_EQ(result->session.SessionID, 0);

  // An empty result: the first read is at the end at once.
  EXPECT_EQ(result->cursor->GetRecordCount(), 0);
  result->cursor->SetToBeginning();
  EXPECT_EQ(result->cursor->GetRecord(nmNext), nrEnd);

  for (int32_t i = 0; i < 10; ++i) result->Append(i, "row " + std::to_string(i));
  EXPECT_EQ(result->cursor->GetRecordCount(), 10);
  EXPECT_EQ(result->Data().TemporaryRecordManager()->MemoryUsed(), 4);
  EXPECT_EQ(dir.Files().size(), 1u);  // the spill file
  // A cursor sees the rows in append order, forwards and backwards, across
  // the memory limit.
  EXPECT_EQ(TTempTable::Scan(*result->cursor), Range(0, 10));
  EXPECT_EQ(TTempTable::Scan(*result->cursor, true), Range(9, -1, -1));
  EXPECT_EQ(TTempTable::Sor(*result->cursor), "row 0");
  // Record numbers are positions + 1; a number below 1 means the first row.
  result->cursor->SetRecNo(7);
  EXPECT_EQ(result->cursor->GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(TTempTable::Sorrend(*result->cursor), 6);
  EXPECT_EQ(result->cursor->GetRecNo(), 7);
  result->cursor->SetRecNo(0);
  EXPECT_EQ(result->cursor->GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(TTempTable::Sorrend(*result->cursor), 0);
  result->cursor->SetRecNo(99);
  EXPECT_EQ(result->cursor->GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(TTempTable::Sorrend(*result->cursor), 9);

  // A second cursor keeps the table when the first one closes.
  auto second = result->Open();
  TTempTable::Close(result->cursor);
  ASSERT_TRUE(temp.TableExists(result->name));
  EXPECT_EQ(TTempTable::Scan(*second), Range(0, 10));
  TTempTable::Close(second);
  EXPECT_FALSE(temp.TableExists(result->name));
  EXPECT_EQ(temp.TableCount(), tablesBefore + 1);
  EXPECT_TRUE(dir.Files().empty());
  result.reset();
  EXPECT_TRUE(temp.TableExists(other.name));
}

TEST_F(TempEngine, ClosingGivesTheSortIndexPagesBack) {
  TLimits limits(50, 1);
  TTempTable result(/*sortIndex=*/true);
  const std::vector<int32_t> keys = Range(0, 1500);
  for (int32_t i = 0; i < 1500; ++i) result.Append((i * 7919) % 1500, "row");
  EXPECT_EQ(TTempTable::Scan(*result.cursor), keys);
  const TKivTemporaryPageManager& pages = *result.Data().TemporaryPageManager();
  EXPECT_GT(pages.NextPageNo(), 2);  // a tree of several pages, most in the file
  EXPECT_EQ(dir.Files().size(), 2u);
  // The table goes with its last cursor; emptying the index first leaves no
  // page allocated, so the page store goes without a complaint.
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { TTempTable::Close(result.cursor); }, &message), 0) << message;
  EXPECT_FALSE(TempDatabase().TableExists(result.name));
  EXPECT_TRUE(dir.Files().empty());
}

TEST_F(TempEngine, RefusedOperations) {
  TTempTable result;
  result.Append(1, "a");
  TKivLocalCursor& cursor = *result.cursor;
  ASSERT_EQ(cursor.GetRecord(nmCurrent), nrFound);
  StoreRecordID(cursor.CurrentBuffer + cursor.BookmarkOffset(), cursor.RecordID());

  cursor.BeginEdit();
  EXPECT_EQ(cursor.LastResultCode, crcEditRefused);
  cursor.DeleteRecord();
  EXPECT_EQ(cursor.LastResultCode, crcDeleteRefused);
  cursor.CancelEdit(false);
  EXPECT_EQ(cursor.LastResultCode, crcCancelRefused);
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { cursor.DeleteAllRecords(); }, &message), 11301);
  EXPECT_EQ(message, "Error - operation is not supported - Native error: 11301");
  EXPECT_EQ(KivNativeErrorOf([&] { cursor.EmptyTable(); }), 11301);
  // Appending is what a result table is for.
  result.Append(2, "b");
  EXPECT_EQ(TTempTable::Scan(cursor), (std::vector<int32_t>{1, 2}));

  // The same through a table component: the framework's plain errors.
  TKivTable table;
  table.SetTemporary(true);
  table.FieldDefs().Add("PSZ", ftString, 20);
  table.CreateFromDefinitions();
  table.Open();
  table.Append();
  table.FieldByName("PSZ").SetAsString("P1");
  table.Post();
  auto plainError = [](auto&& fn) -> std::string {
    try {
      fn();
    } catch (const EKivDatabaseError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(plainError([&] { table.Edit(); }), "Cannot update record in temporary mode");
  EXPECT_EQ(plainError([&] { table.Delete(); }), "Cannot delete record in temporary mode");
  EXPECT_EQ(KivNativeErrorOf([&] { table.EmptyTable(); }), 11301);
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.FieldByName("PSZ").AsString(), "P1");
  table.Close();
}

TEST_F(TempEngine, CreationAndMissingStorageErrors) {
  TKivDatabaseData& temp = TempDatabase();
  const int32_t tablesBefore = temp.TableCount();
  TKivLocalSession session;
  session.DatabaseName = "TEMP";
  session.SetConnected(true);
  struct TCase {
    const char* what;
    bool withField;
    bool withForeignKey;
    int32_t native;
    const char* message;
  };
  const TCase cases[] = {
      {"no fields", false, false, 10132, "Error creating table - no fields were specified"},
      {"foreign key", true, true, 11426, "Foreign keys are not supported in temporary tables"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TKivFieldDefs fields;
    if (c.withField) fields.AddDatasetField("A", ftInteger, 0);
    TKivIndexDefs indexes;
    TKivConstraintDefs constraints;
    if (c.withForeignKey) {
      auto key = std::make_unique<TKivConstraintDefForeignKey>();
      key->Name = "FK";
      constraints.Add(std::move(key));
    }
    TKivLocalCursor creator;
    creator.Session = &session;
    creator.Temporary = true;
    std::string message;
    EXPECT_EQ(
        KivNativeErrorOf([&] { creator.CreateTable(fields, indexes, constraints); }, &message),
        c.native);
    EXPECT_EQ(message, std::string(c.message) + " - Native error: " + std::to_string(c.native));
    EXPECT_EQ(temp.TableCount(), tablesBefore);  // nothing half-made is kept
  }

  std::string message;
  EXPECT_EQ(KivNativeErrorOf([] { TKivTemporaryRecordManager(0, 1000, 10, 5); }, &message), 10124);
  EXPECT_EQ(message, "Invalid record size = 0 - Native error: 10124");

  // A table whose record manager is missing (never created).
  TKivTemporaryTableData bare(&temp);
  TKivLocalCursor cursor;
  cursor.Session = &session;
  const std::pair<int32_t, std::function<void()>> missing[] = {
      {10133, [&] { bare.InsertRecord(cursor); }},
      {10135, [&] { bare.GetPhysicalRecordCount(); }},
      {10136, [&] { bare.GoToRecordNo(cursor, 1); }},
      {10136, [&] { bare.GetPhysicalRecNo(cursor); }},
  };
  for (const auto& [native, call] : missing) {
    EXPECT_EQ(KivNativeErrorOf(call, &message), native);
    EXPECT_EQ(message, "Nil pointer occured - Native error: " + std::to_string(native));
  }
  TTempTable result;
  uint8_t* buffer = result.cursor->CurrentBuffer;
  result.cursor->CurrentBuffer = nullptr;
  EXPECT_EQ(KivNativeErrorOf([&] { result.Data().InsertRecord(*result.cursor); }), 10134);
  result.cursor->CurrentBuffer = buffer;
}

// --- the ORDER BY path through the dataset components ---------------------------------

struct TSortedRow {
  std::optional<int32_t> Sorrend;
  std::string Sor;
  friend bool operator==(const TSortedRow&, const TSortedRow&) = default;
};

// What a result of 'select sor from GCD order by sorrend' goes through: a
// temporary table component with the field sor and, after it, SORREND, and
// a sort index on SORREND, filled by appends and read back through the index.
// Answers the rows in read order; checks on the way that the files exist
// while the result is open and are gone once it is closed.
std::vector<TSortedRow> BuildSortedResult(const std::vector<std::optional<int32_t>>& keys,
                                          const TPrivateTempDir& dir, bool expectFiles,
                                          bool backwards = false) {
  TKivDatabaseData& temp = TempDatabase();
  const int32_t tablesBefore = temp.TableCount();
  TKivTable result;
  result.SetTemporary(true);
  result.FieldDefs().Add("sor", ftString, 255);
  result.FieldDefs().Add("SORREND", ftInteger);
  const std::string index = "TEMPORARY_TABLE_INDEX_" + std::to_string(KivRandomNameNumber());
  result.IndexDefs().Add(index, "SORREND");
  result.CreateFromDefinitions();
  EXPECT_EQ(result.TableName().rfind("TEMPORARY_TABLE_", 0), 0u) << result.TableName();
  result.SetIndexName(index);
  result.Open();
  for (const std::optional<int32_t>& key : keys) {
    result.Append();
    result.FieldByName("sor").SetAsString(key ? "sor " + std::to_string(*key) : "null");
    if (key) result.FieldByName("SORREND").SetAsInteger(*key);
    result.Post();
  }
  std::vector<TSortedRow> rows;
  if (backwards) {
    result.Last();
    while (!result.Bof()) {
      const TKivField& key = result.FieldByName("SORREND");
      rows.push_back({key.IsNull() ? std::nullopt : std::optional(key.AsInteger()),
                      result.FieldByName("sor").AsString()});
      result.Prior();
    }
  } else {
    for (result.First(); !result.Eof(); result.Next()) {
      const TKivField& key = result.FieldByName("SORREND");
      rows.push_back({key.IsNull() ? std::nullopt : std::optional(key.AsInteger()),
                      result.FieldByName("sor").AsString()});
    }
  }
  EXPECT_EQ(result.RecordCount(), static_cast<int32_t>(keys.size()));
  auto& data = static_cast<TKivTemporaryTableData&>(*result.Cursor()->TableData());
  const bool spilled = data.TemporaryRecordManager()->SpillFile() != nullptr;
  const bool paged = data.TemporaryPageManager()->PageFile() != nullptr;
  EXPECT_EQ(spilled, expectFiles);
  EXPECT_EQ(paged, expectFiles);
  EXPECT_EQ(dir.Files().size(), static_cast<size_t>(spilled) + static_cast<size_t>(paged));
  result.Close();
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(temp.TableCount(), tablesBefore);
  return rows;
}

// Keys 0..n-1 in a scrambled order, every 97th one NULL.
std::vector<std::optional<int32_t>> ScrambledKeys(int32_t n) {
  std::vector<std::optional<int32_t>> keys;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t key = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % n);
    keys.push_back(key % 97 == 5 ? std::nullopt : std::optional(key));
  }
  return keys;
}

std::vector<TSortedRow> ModelOrder(const std::vector<std::optional<int32_t>>& keys) {
  std::vector<TSortedRow> rows;
  for (const auto& key : keys)
    if (!key) rows.push_back({std::nullopt, "null"});
  std::vector<int32_t> values;
  for (const auto& key : keys)
    if (key) values.push_back(*key);
  std::sort(values.begin(), values.end());
  for (int32_t v : values) rows.push_back({v, "sor " + std::to_string(v)});
  return rows;
}

TEST_F(TempEngine, SortIndexReadsTheResultInKeyOrder) {
  // Few records and one index page in memory: both files come into play.
  TLimits limits(100, 1);
  const std::vector<std::optional<int32_t>> keys = ScrambledKeys(2000);
  const std::vector<TSortedRow> expected = ModelOrder(keys);
  ASSERT_EQ(expected.front().Sorrend, std::nullopt);  // NULLs first

  EXPECT_EQ(BuildSortedResult(keys, dir, true), expected);
  std::vector<TSortedRow> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(BuildSortedResult(keys, dir, true, true), reversed);
  // Without spilling the order is the same.
  TKivTemporaryTableData::SetMemoryLimitOverride(-1);
  TKivTemporaryTableData::SetMemoryPageLimitOverride(-1);
  EXPECT_EQ(BuildSortedResult(keys, dir, false), expected);
}

TEST_F(TempEngine, ClosedResultsLeaveNoEngineMemoryBehind) {
  TLimits limits(30, 1);
  const std::vector<std::optional<int32_t>> keys = ScrambledKeys(1200);
  // The first run connects the dataset components to "TEMP", which stay.
  BuildSortedResult(keys, dir, true);
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  const uint64_t before = memory.BytesInUse();
  EXPECT_EQ(BuildSortedResult(keys, dir, true).size(), keys.size());
  EXPECT_EQ(memory.BytesInUse(), before);
}

}  // namespace
