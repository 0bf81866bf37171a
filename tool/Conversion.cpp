#include "Conversion.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <system_error>

#include "OutputFile.h"
#include "ToolText.h"
#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "fokrad.h"
#include "platform/KivLocale.h"
#include "platform/KivText.h"

namespace {

constexpr int kMaxLineLength = 255;
constexpr int kMaxPointNameLength = 20;
constexpr int kJournalFieldCount = 14;
const std::string kSeparatorLine(72, '-');
// The text the log shows in place of the Hz readings when a face lacks one.
constexpr std::string_view kMissingHzPart = " 123.1234 123.1234 123.1234";

// Native numbers of the tool's raise sites.
constexpr int32_t kNativeJournalCannotOpen = 30960;
constexpr int32_t kNativeFieldNotNumber = 30961;
constexpr int32_t kNativeFieldNotInteger = 30962;
constexpr int32_t kNativeLineTooLong = 30963;
constexpr int32_t kNativePointNameTooLong = 30964;
constexpr int32_t kNativeReducedLineTooLong = 30965;
constexpr int32_t kNativeOutputIsJournal = 30966;
constexpr int32_t kNativeOutputsCollide = 30967;
constexpr int32_t kNativeNoJournalChosen = 30971;
constexpr int32_t kNativeFieldOutOfRange = 30972;
constexpr int32_t kNativeFieldZeroByte = 30973;

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

// A double quote inside a string literal is written twice; the lexer reads
// it back as one, so a quote in a journal line no longer ends the literal.
std::string QuoteSql(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string PadOrCut16(std::string_view name) {
  std::string out(name.substr(0, 16));
  out.resize(16, ' ');
  return out;
}

// A float field's text as the dataset gives it, trimmed, with the locale's
// decimal comma turned back into a point; empty for NULL.
std::string ReadBack(TKivDataSet& ds, std::string_view field) {
  std::string text = Trim(ds.FieldByName(field).AsString());
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  return text;
}

double NumberOf(const std::string& text) {
  double value = 0;
  // The text comes from the engine's own float formatting, so it parses.
  KivPlatform::ParseFloatDot(text, value);
  return value;
}

// Where the file-name part of a path starts, just after the folder part and
// its separator. On POSIX systems only '/' separates folders ('\\' and ':' are
// ordinary characters of a name); on Windows '\\', '/' and a drive's ':' do.
size_t NameStart(std::string_view path) {
#ifdef _WIN32
  size_t pos = path.find_last_of("\\/:");
#else
  size_t pos = path.find_last_of('/');
#endif
  return pos == std::string_view::npos ? 0 : pos + 1;
}

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  std::error_code eca;
  std::error_code ecb;
  fs::path ca = fs::weakly_canonical(fs::absolute(a, eca), eca);
  fs::path cb = fs::weakly_canonical(fs::absolute(b, ecb), ecb);
  if (eca || ecb) return fs::absolute(a, eca) == fs::absolute(b, ecb);
  return ca == cb;
}

// The system's text for an error number; safe on the window's worker thread,
// unlike strerror.
std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// Closes a descriptor on every exit path.
class TFdGuard {
 public:
  explicit TFdGuard(int fd) : fd_(fd) {}
  ~TFdGuard() { ::close(fd_); }
  TFdGuard(const TFdGuard&) = delete;
  TFdGuard& operator=(const TFdGuard&) = delete;

 private:
  int fd_;
};

}  // namespace

bool IsDecimalNumberText(std::string_view text) {
  size_t i = 0;
  auto digits = [&]() {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool whole = digits();
  bool fraction = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (!whole && !fraction) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

bool IsIntegerText(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

TTextLines ReadTextLines(const std::string& fileName) {
  // Open, type and read failures each carry the system's reason, so a
  // missing file, a folder and an unreadable file read differently.
  auto fail = [&](int error) {
    KivRaiseFmt(kNativeJournalCannotOpen, ToolText(TToolMsg::JournalCannotOpen),
                {fileName, ErrnoText(error)});
  };
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  TFdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  // The bytes go straight into the block the lines will point into, sized
  // by the file as it stands; a file that grows while it is read (or a
  // pipe) is read to its end all the same, the block growing as it must.
  size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  size_t size = 0;
  char probe[65536];
  for (;;) {
    // A full block is grown only once a read shows there is more.
    const bool full = size == capacity;
    char* const into = full ? probe : bytes.get() + size;
    ssize_t n = ::read(fd, into, full ? sizeof(probe) : capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    if (full) {
      const size_t grown = std::max(capacity * 2, size + sizeof(probe));
      auto larger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(larger.get(), bytes.get(), size);
      std::memcpy(larger.get() + size, probe, static_cast<size_t>(n));
      bytes = std::move(larger);
      capacity = grown;
    }
    size += static_cast<size_t>(n);
  }
  return TTextLines::SplitOwnedBytes(std::move(bytes), size);
}

void UseConversionMemoryPolicy() {
  // A fixed threshold also stops the allocator from raising it after the
  // first such block is freed, which would keep later ones in the heap.
  constexpr int kOwnMappingFrom = 128 * 1024;
  (void)::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char sep = KivPlatform::FormatSettings().TimeSeparator;
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%02d%c%02d%c%02d", local.tm_hour, sep, local.tm_min, sep,
                local.tm_sec);
  return buffer;
}

// ---------------------------------------------------------------------------

void DeclareGCD(TKivTable& table) {
  table.SetDatabaseName("MEMORY");
  table.SetInMemory(true);
  table.SetTableName("GCD");
  table.StoreDefs = true;
  table.SetReadOnly(false);
  table.SetExclusive(false);
  table.SetMemoryTableAllocBy(1000);
  TKivDataFieldDefs& defs = table.FieldDefs();
  defs.Clear();
  defs.Add("ID", ftAutoInc);
  defs.Add("SOR", ftString, 255);
  defs.Add("PSZ", ftString, 20);
  defs.Add("HZ", ftFloat);
  defs.Add("ZI", ftFloat);
  defs.Add("TV", ftFloat);
  defs.Add("TF", ftFloat);
  defs.Add("KOD", ftInteger);
  defs.Add("AP", ftInteger);
  defs.Add("SORREND", ftInteger);
}

TConversion::TConversion() {
  DeclareGCD(GCD);
  for (TKivQuery* q : {&Q1, &Q2, &Q3}) {
    q->SetDatabaseName("MEMORY");
    q->SetInMemory(true);
    q->SetReadOnly(false);
  }
}

TConversion::~TConversion() = default;

void TConversion::ChooseJournal(const std::string& path) {
  InputFileName = path;
  size_t nameStart = NameStart(path);
  InputDir = path.substr(0, nameStart);
#ifdef _WIN32
  if (InputDir.size() == 2 && InputDir[1] == ':') InputDir += '\\';
#endif
  InputName = path.substr(nameStart);
  OutputFileName = InputDir + "_" + InputName;
  size_t outNameStart = NameStart(OutputFileName);
  size_t dot = OutputFileName.rfind('.');
  if (dot == std::string::npos || dot < outNameStart) {
    LogFileName = OutputFileName + ".log.txt";
  } else {
    LogFileName = OutputFileName.substr(0, dot) + ".log.txt";
  }
}

void TConversion::ChooseOutput(const std::string& path) {
  OutputFileName = path;
}

void TConversion::WriteLogLine(const std::string& text, int index) {
  if (index < 0) {
    LOG.push_back(text);
  } else {
    if (static_cast<size_t>(index) >= LOG.size()) LOG.resize(static_cast<size_t>(index) + 1);
    LOG[static_cast<size_t>(index)] = text;
  }
  if (OnLogChanged) OnLogChanged();
}

void TConversion::StopIfCancelled() {
  if (CancelFlag == nullptr || !CancelFlag->load(std::memory_order_acquire)) return;
  WriteLogLine("Megszakítva: " + Clock(), -1);
  KivRaiseFmt(TConversion::kNativeCancelled, ToolText(TToolMsg::Cancelled), {});
}

void TConversion::ExecSql(TKivQuery& query) {
  StopIfCancelled();
  if (OnStatement) OnStatement(SqlText);
  query.SQL().Clear();
  query.SQL().Add(SqlText);
  query.ExecuteStatement();
}

void TConversion::OpenSql(TKivQuery& query) {
  StopIfCancelled();
  if (OnStatement) OnStatement(SqlText);
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(SqlText);
  query.Open();
}

void TConversion::CheckOutputNames() const {
  if (SameFile(OutputFileName, InputFileName)) {
    KivRaiseFmt(kNativeOutputIsJournal, ToolText(TToolMsg::OutputIsJournal), {OutputFileName});
  }
  if (SameFile(LogFileName, InputFileName)) {
    KivRaiseFmt(kNativeOutputIsJournal, ToolText(TToolMsg::OutputIsJournal), {LogFileName});
  }
  if (SameFile(OutputFileName, LogFileName)) {
    KivRaiseFmt(kNativeOutputsCollide, ToolText(TToolMsg::OutputsCollide), {OutputFileName});
  }
}

void TConversion::Run() {
  qaRun_ = QaEnabled;
  qaEncodingRun_ = QaEncoding;
  qaRows_.clear();
  qaSingles_.clear();
  LOG.clear();
  if (OnLogChanged) OnLogChanged();
  WriteLogLine("Start: " + Clock(), -1);
  if (InputFileName.empty()) {
    KivRaiseFmt(kNativeNoJournalChosen, ToolText(TToolMsg::NoJournalChosen), {});
  }
  int stationCount = PrepareJournal();
  ReduceStations(stationCount);
  RestoreOrder();
  WriteOutputs();
  GCD.Close();
}

int TConversion::PrepareJournal() {
  M_GCD1 = ReadTextLines(InputFileName);
  CheckOutputNames();
  WriteLogLine("A(z) " + InputFileName + " állomány betöltve.", -1);
  M_GCD3.clear();
  StationMarker.clear();

  // M_GCD1 renumbered: built beside the journal's lines, which it replaces
  // once every line has passed the checks. M_GCD2's lines (all but the
  // markers) are renumbered lines, so it holds them without a copy.
  TTextLines renumbered;
  renumbered.reserve(M_GCD1.size());
  M_GCD2 = TTextLines::SharingBlocksOf(renumbered);
  const int count = static_cast<int>(M_GCD1.size());
  for (int i = 0; i < count; ++i) {
    SplitFieldsTrim(M_GCD1[static_cast<size_t>(i)], kJournalFieldCount, Fields);
    if (Fields[2].empty()) {
      renumbered.push_back(M_GCD1[static_cast<size_t>(i)]);
      continue;
    }
    Fields[1] = std::to_string(i);
    LineBuffer.clear();
    for (int f = 1; f <= kJournalFieldCount; ++f) {
      LineBuffer += Fields[f];
      LineBuffer += ',';
    }
    // Every check runs before the first insert, so a bad journal stops the
    // run with its line number and leaves no output behind.
    const int lineNo = i + 1;
    // The engine keeps a text up to its first zero byte: what follows would
    // vanish from the line, the kind included, without a word.
    for (int f = 2; f <= kJournalFieldCount; ++f) {
      if (Fields[f].find('\0') != std::string::npos) {
        KivRaiseFmt(kNativeFieldZeroByte, ToolText(TToolMsg::FieldHoldsZeroByte), {lineNo, f});
      }
    }
    for (int f = 3; f <= 6; ++f) {
      if (!Fields[f].empty() && !IsDecimalNumberText(Fields[f])) {
        KivRaiseFmt(kNativeFieldNotNumber, ToolText(TToolMsg::FieldNotNumber),
                    {lineNo, f, QuoteInput(Fields[f])});
      }
    }
    // The engine would refuse an overflowing number inside the statement,
    // naming a position of the statement instead of the journal's.
    for (int f = 3; f <= 6; ++f) {
      double value = 0;
      if (!Fields[f].empty() && !KivPlatform::ParseFloatDot(Fields[f], value)) {
        KivRaiseFmt(kNativeFieldOutOfRange, ToolText(TToolMsg::FieldNotDouble),
                    {lineNo, f, QuoteInput(Fields[f])});
      }
    }
    if (!IsIntegerText(Fields[14])) {
      KivRaiseFmt(kNativeFieldNotInteger, ToolText(TToolMsg::FieldNotInteger),
                  {lineNo, 14, QuoteInput(Fields[14])});
    }
    // AP is a 32-bit column: a kind outside it must not become another kind.
    int32_t kind = 0;
    if (!KivPlatform::ParseInt32(Fields[14], kind)) {
      KivRaiseFmt(kNativeFieldOutOfRange, ToolText(TToolMsg::FieldNotInt32),
                  {lineNo, 14, QuoteInput(Fields[14])});
    }
    if (static_cast<int>(Fields[2].size()) > kMaxPointNameLength) {
      KivRaiseFmt(kNativePointNameTooLong, ToolText(TToolMsg::PointNameTooLong),
                  {lineNo, QuoteInput(Fields[2]), static_cast<int>(Fields[2].size())});
    }
    if (static_cast<int>(LineBuffer.size()) > kMaxLineLength) {
      KivRaiseFmt(kNativeLineTooLong, ToolText(TToolMsg::LineTooLong),
                  {lineNo, static_cast<int>(LineBuffer.size())});
    }
    renumbered.push_back(LineBuffer);
    if (Fields[14] == "-1") {
      if (!StationMarker.empty()) {
        M_GCD2.push_back("<<V>>");
      } else {
        StationMarker = "<<V>>";
      }
    }
    M_GCD2.AppendShared(renumbered, renumbered.size() - 1);
  }
  M_GCD1 = std::move(renumbered);

  WriteLogLine("Memória DB feltöltése...", -1);
  GCD.Close();
  GCD.Open();
  SqlText = "delete from gcd";
  ExecSql(Q1);

  M_GCD3.reserve(M_GCD2.size());
  int station = 0;
  for (std::string_view line : M_GCD2) {
    LineBuffer = line;
    SplitFieldsTrim(LineBuffer, kJournalFieldCount, Fields);
    if (Fields[1] == "<<V>>") {
      ++station;
      continue;
    }
    SqlText = "insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values (";
    SqlText += QuoteSql(LineBuffer);
    SqlText += ',';
    SqlText += QuoteSql(Fields[2]);
    SqlText += ',';
    for (int f = 3; f <= 6; ++f) {
      if (Fields[f].empty()) Fields[f] = "null";
      SqlText += Fields[f];
      SqlText += ',';
    }
    SqlText += Fields[14];
    SqlText += ',';
    SqlText += std::to_string(station);
    SqlText += ')';
    M_GCD3.push_back(SqlText);
    ExecSql(Q1);
    GCD.Refresh();
  }
  WriteLogLine("Memória DB feltöltése... OK!", 2);
  return station + 1;
}

void TConversion::ReduceStations(int stationCount) {
  const std::string n = std::to_string(stationCount);
  WriteLogLine("AP feldolgozása: " + n, -1);
  WriteLogLine("AP", -1);
  M_GCD4.clear();
  M_GCDLOG.clear();

  for (int k = 0; k < stationCount; ++k) {
    const std::string kText = std::to_string(k);
    WriteLogLine("AP " + std::to_string(k + 1) + "/" + n, 4);
    if (OnStationProgress) OnStationProgress(k + 1, stationCount);

    SqlText = "select sor from gcd where kod=" + kText + " and AP=-1";
    OpenSql(Q2);
    std::string stationLine;
    // A station without a station row (observations only) adds no empty line.
    if (!Q2.IsEmpty()) {
      stationLine = Q2.FieldByName("SOR").AsString();
      M_GCD4.push_back(stationLine);
    }
    SplitFieldsTrim(stationLine, 2, Fields);
    const std::string stationName = Fields[2];

    if (k > 0) {
      M_GCDLOG.push_back(kSeparatorLine);
      M_GCDLOG.emplace_back();
    }
    M_GCDLOG.push_back(PadOrCut16(stationName) +
                       "                     Hz                           Zi");
    M_GCDLOG.push_back(kSeparatorLine);

    SqlText = "select distinct psz from gcd where kod=" + kText + " and AP=-2";
    OpenSql(Q2);
    Q2.First();
    while (!Q2.Eof()) {
      ReduceTarget(k, stationName, Q2.FieldByName("PSZ").AsString());
      Q2.Next();
    }
  }
}

void TConversion::ReduceTarget(int station, const std::string& stationName,
                               const std::string& name) {
  std::string logLine = PadOrCut16(name);
  SqlText = "select * from GCD where kod=" + std::to_string(station) + " and AP=-2" +
            " and psz=" + QuoteSql(name);
  OpenSql(Q3);
  if (Q3.RecordCount() == 1) {
    M_GCD4.push_back(Q3.FieldByName("SOR").AsString());
    if (qaRun_) qaSingles_.push_back({station, stationName, name});
    return;
  }

  // Reads one column on the first and on the second row.
  auto readPair = [this](std::string_view field, std::string& t1, std::string& t2) {
    Q3.First();
    t1 = ReadBack(Q3, field);
    Q3.Next();
    t2 = ReadBack(Q3, field);
  };
  // Only one face carries a value: that value's text; neither: empty.
  auto oneOf = [](const std::string& t1, const std::string& t2) { return t1.empty() ? t2 : t1; };

  Q3.First();
  const std::string baseLine = Q3.FieldByName("SOR").AsString();
  TQaRow qa;
  qa.StationIndex = station;
  qa.Station = stationName;
  qa.Target = name;
  qa.N = Q3.RecordCount();

  // Both angles are read before either mean: which face the pair lies in
  // takes the zeniths and the Hz readings together.
  std::string hz1;
  std::string hz2;
  std::string z1Text;
  std::string z2Text;
  readPair("HZ", hz1, hz2);
  readPair("ZI", z1Text, z2Text);
  // The readings as written, before DmsToRad.
  auto asWritten = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<double>(NumberOf(text));
  };
  const std::optional<double> hz1Dms = asWritten(hz1);
  const std::optional<double> hz2Dms = asWritten(hz2);
  const std::optional<double> z1Dms = asWritten(z1Text);
  const std::optional<double> z2Dms = asWritten(z2Text);
  qa.Faces = ClassifyPair(hz1Dms, hz2Dms, z1Dms, z2Dms);
  const bool oneFace = qa.Faces.OneFace;
  if (hz1Dms) qa.Hz1 = DmsToRad(*hz1Dms);
  if (hz2Dms) qa.Hz2 = DmsToRad(*hz2Dms);
  if (z1Dms) qa.Z1 = DmsToRad(*z1Dms);
  if (z2Dms) qa.Z2 = DmsToRad(*z2Dms);

  std::string hz;
  if (qa.Hz1 && qa.Hz2) {
    const double h1 = *qa.Hz1;
    const double h2 = *qa.Hz2;
    hz = HzMeanText(oneFace ? HzMeanOneFace(h1, h2) : HzMean(h1, h2));
    logLine +=
        ' ' + FormatFixed(RadToDms(h1), 8, 4) + ' ' + FormatFixed(RadToDms(h2), 8, 4) + ' ' + hz;
  } else {
    hz = oneOf(hz1, hz2);
    logLine += kMissingHzPart;
  }

  std::string zi;
  if (qa.Z1 && qa.Z2) {
    const double z1 = *qa.Z1;
    const double z2 = *qa.Z2;
    zi = FormatFixed(RadToDms(oneFace ? ZiMeanOneFace(z1, z2) : ZiMean(z1, z2)), 8, 4);
    logLine +=
        "   " + FormatFixed(RadToDms(z1), 8, 4) + ' ' + FormatFixed(RadToDms(z2), 8, 4) + ' ' + zi;
  } else {
    zi = oneOf(z1Text, z2Text);
  }
  M_GCDLOG.push_back(logLine);

  std::string t1;
  std::string t2;

  auto distance = [&](std::string_view field, std::optional<double>& d1,
                      std::optional<double>& d2) {
    readPair(field, t1, t2);
    if (!t1.empty()) d1 = NumberOf(t1);
    if (!t2.empty()) d2 = NumberOf(t2);
    if (!t1.empty() && !t2.empty()) return FormatFixed((NumberOf(t1) + NumberOf(t2)) / 2, 10, 3);
    return oneOf(t1, t2);
  };
  const std::string tf = distance("TF", qa.Sd1, qa.Sd2);
  const std::string tv = distance("TV", qa.Hd1, qa.Hd2);
  if (qaRun_) {
    // The heights stand in field 7 of the two observation lines.
    SplitFieldsTrim(baseLine, 7, Fields);
    qa.Height1 = Fields[7];
    Q3.First();
    Q3.Next();
    SplitFieldsTrim(Q3.FieldByName("SOR").AsString(), 7, Fields);
    qa.Height2 = Fields[7];
    ComputeQaRow(qa, QaTolerances);
    qaRows_.push_back(std::move(qa));
  }

  SplitFieldsTrim(baseLine, kJournalFieldCount, Fields);
  Fields[3] = hz;
  Fields[4] = zi;
  Fields[5] = tf;
  Fields[6] = tv;
  LineBuffer.clear();
  for (int f = 1; f <= 13; ++f) {
    LineBuffer += Fields[f];
    LineBuffer += ',';
  }
  LineBuffer += Fields[14];
  // A cut line would lose fields silently; the journal's line number is its
  // field 1 plus one.
  if (static_cast<int>(LineBuffer.size()) > kMaxLineLength) {
    int position = 0;
    std::from_chars(Fields[1].data(), Fields[1].data() + Fields[1].size(), position);
    KivRaiseFmt(kNativeReducedLineTooLong, ToolText(TToolMsg::ReducedLineTooLong),
                {position + 1, static_cast<int>(LineBuffer.size())});
  }
  M_GCD4.push_back(LineBuffer);
}

void TConversion::RestoreOrder() {
  WriteLogLine("Mérési sorrend beállítása...", -1);
  // The last run's lines are not kept through the sort.
  M_GCD5.clear();
  SqlText = "delete from GCD";
  ExecSql(Q1);
  for (std::string_view line : M_GCD4) {
    SplitFieldsTrim(line, 2, Fields);
    SqlText = "insert into gcd (sorrend,sor) values (" + Fields[1] + "," + QuoteSql(line) + ")";
    ExecSql(Q1);
  }
  GCD.Refresh();
  SqlText = "select sor from GCD order by sorrend";
  OpenSql(Q2);
  M_GCD5.reserve(M_GCD4.size());
  Q2.First();
  while (!Q2.Eof()) {
    M_GCD5.push_back(Q2.FieldByName("sor").AsString());
    Q2.Next();
  }
  WriteLogLine("Mérési sorrend beállítása... OK", 5);
}

void TConversion::WriteOutputs() {
  StopIfCancelled();
  // The converted journal is complete on disk before the log is opened.
  WriteTextLinesAtomically(OutputFileName, M_GCD5);
  WriteTextLinesAtomically(LogFileName, M_GCDLOG);
  // The report comes last, so the journal and the log are complete whether
  // or not it can be written.
  if (qaRun_ && qaEncodingRun_ == TQaEncoding::Utf8) {
    std::vector<std::string> report = QaCsvLines(qaRows_);
    for (std::string& line : report) line = KivPlatform::AnsiToUtf8(line);
    WriteTextLinesAtomically(QaFileName(), report);
  } else if (qaRun_) {
    WriteQaReport(QaFileName(), qaRows_);
  }
  WriteLogLine("A(z) " + OutputFileName + " állomány kiírva.", -1);
  WriteLogLine("VÉGE: " + Clock(), -1);
}
