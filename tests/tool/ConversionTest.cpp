// The conversion run end to end through the engine: journals in
// tests/data/tool converted in a scratch folder and compared byte for byte
// with files worked out by hand; the means, the file naming, the checks of
// the journal and the all-or-nothing writing of the outputs.
#include "Conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ToolText.h"
#include "fokrad.h"
#include "platform/KivLocale.h"
#include "support/KivTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string DataDir() {
  const char* dir = std::getenv("KIV_TEST_DATA");
  return std::string(dir ? dir : "data") + "/tool/";
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tvx2t_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path path;
};

// A conversion whose run-log clock always says the same time.
struct TFixedConversion : TConversion {
  TFixedConversion() {
    Clock = [] { return std::string("12:34:56"); };
  }
};

std::string JournalOf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\r\n";
  return bytes;
}

// The journal copied into a scratch folder, chosen, and run; returns the
// error text or "" on success.
std::string RunOn(TConversion& conversion, const fs::path& journal) {
  conversion.ChooseJournal(journal.string());
  try {
    conversion.Run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// --- the journal's number forms ---------------------------------------------

TEST(ConversionChecks, NumberAndIntegerForms) {
  for (const char* ok : {"1", "-1", "+2.5", "12.", ".5", "1e5", "1.5E-3", "007"}) {
    EXPECT_TRUE(IsDecimalNumberText(ok)) << ok;
  }
  for (const char* bad : {"", ".", "-", "1.2.3", "abc", "1e", "1 2", "0x10", "1,5", "nan"}) {
    EXPECT_FALSE(IsDecimalNumberText(bad)) << bad;
  }
  for (const char* ok : {"-1", "-01", "+2", "0"}) EXPECT_TRUE(IsIntegerText(ok)) << ok;
  for (const char* bad : {"", "-", "1.0", "x", "- 1"}) EXPECT_FALSE(IsIntegerText(bad)) << bad;
}

// --- file naming --------------------------------------------------------------

TEST(ConversionNaming, DerivesConvertedJournalAndLog) {
  struct {
    const char* journal;
    const char* dir;
    const char* name;
    const char* output;
    const char* log;
  } const kCases[] = {
#ifdef _WIN32
      {"D:\\m\xE9r\xE9s\\pont1.tvx", "D:\\m\xE9r\xE9s\\", "pont1.tvx",
       "D:\\m\xE9r\xE9s\\_pont1.tvx", "D:\\m\xE9r\xE9s\\_pont1.log.txt"},
      {"C:pont1.tvx", "C:\\", "pont1.tvx", "C:\\_pont1.tvx", "C:\\_pont1.log.txt"},
#else
      // Only '/' separates folders: '\\' and ':' belong to the name.
      {"D:\\m\xE9r\xE9s\\pont1.tvx", "", "D:\\m\xE9r\xE9s\\pont1.tvx",
       "_D:\\m\xE9r\xE9s\\pont1.tvx", "_D:\\m\xE9r\xE9s\\pont1.log.txt"},
      {"/m/meres 12:30.tvx", "/m/", "meres 12:30.tvx", "/m/_meres 12:30.tvx",
       "/m/_meres 12:30.log.txt"},
      {"/m/a\\b.tvx", "/m/", "a\\b.tvx", "/m/_a\\b.tvx", "/m/_a\\b.log.txt"},
      {"/m/a.b\\c", "/m/", "a.b\\c", "/m/_a.b\\c", "/m/_a.log.txt"},
#endif
      {"/home/geo/pont1.tvx", "/home/geo/", "pont1.tvx", "/home/geo/_pont1.tvx",
       "/home/geo/_pont1.log.txt"},
      {"/data/v1.2/pont", "/data/v1.2/", "pont", "/data/v1.2/_pont", "/data/v1.2/_pont.log.txt"},
      {"pont1.TVX", "", "pont1.TVX", "_pont1.TVX", "_pont1.log.txt"},
  };
  for (const auto& c : kCases) {
    TConversion conversion;
    conversion.ChooseJournal(c.journal);
    EXPECT_EQ(conversion.InputFileName, c.journal);
    EXPECT_EQ(conversion.InputDir, c.dir) << c.journal;
    EXPECT_EQ(conversion.InputName, c.name) << c.journal;
    EXPECT_EQ(conversion.OutputFileName, c.output) << c.journal;
    EXPECT_EQ(conversion.LogFileName, c.log) << c.journal;
  }
}

TEST(ConversionNaming, AnotherOutputNameKeepsTheLogName) {
  TConversion conversion;
  conversion.ChooseJournal("/m/pont1.tvx");
  conversion.ChooseOutput("/other/x.tvx");
  EXPECT_EQ(conversion.OutputFileName, "/other/x.tvx");
  EXPECT_EQ(conversion.LogFileName, "/m/_pont1.log.txt");
}

TEST(ConversionFiles, ReadsEveryLineEnd) {
  TScratchDir dir;
  fs::path file = dir.path / "j.tvx";
  auto linesOf = [&](const std::string& bytes) {
    WriteBytes(file, bytes);
    const TTextLines lines = ReadTextLines(file.string());
    return std::vector<std::string>(lines.begin(), lines.end());
  };
  using TLines = std::vector<std::string>;
  EXPECT_EQ(linesOf("a\r\nb\nc\rd\r\n\r\ne"), (TLines{"a", "b", "c", "d", "", "e"}));
  EXPECT_EQ(linesOf("\n\r\r\n"), (TLines{"", "", ""}));
  EXPECT_EQ(linesOf("x\r"), TLines{"x"});
  EXPECT_EQ(linesOf(""), TLines{});
  // A line longer than a chunk of the line list.
  const std::string longLine(200000, 'q');
  const std::string bytes = "h\n" + longLine + "\r\nt";
  EXPECT_EQ(linesOf(bytes), (TLines{"h", longLine, "t"}));

  // The same bytes from a pipe, whose size is known only at its end: the
  // buffer grows several times while the lines are read.
  const fs::path fifo = dir.path / "p.tvx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    for (size_t done = 0; done < bytes.size(); done += 7000)
      out << bytes.substr(done, 7000) << std::flush;
  });
  const TTextLines piped = ReadTextLines(fifo.string());
  writer.join();
  EXPECT_EQ(std::vector<std::string>(piped.begin(), piped.end()), (TLines{"h", longLine, "t"}));
}

// --- end to end ---------------------------------------------------------------

// basic: comment, empty and nameless lines; observations before the first
// station; every mean of the worked examples; a single observation with its
// trailing comma; three readings reduced from the first two; one face only.
// stations: station lines only, ' -1' and '-1 ' open stations, '-01' does not.
// names: no station line at all, a point name with a blank and one with a
// double quote; CR line ends.
// qa: every flag of the two-face report at and beyond its tolerance, 2c
// across 0/360 both ways, half-way differences, readings missing in either
// face (the output carries the one present, also when only the second face
// has it).
// faces: pairs read in one face (both in face I, both in face II, no zeniths
// and Hz across 0, Hz exactly 90 degrees apart, one Hz missing, a third
// reading) averaged without the face change; beside them pairs that stay
// face changes with the bytes they always had (Hz 180 degrees apart without
// zeniths, Hz a little over 90 apart, one Hz and no zenith, face II read
// first, whose 2c is face I minus face II); target heights that differ and
// heights equal as numbers ("1.6" and "1.6000"). Its expected files were
// worked out by hand and checked with a short independent Python model of
// the reduction, not produced by this program.
// The first run is without the report, the second with it: the converted
// journal and the log are the same bytes both times.
class ConversionEndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(ConversionEndToEnd, WritesTheWorkedOutFilesAndTheSameOnASecondRun) {
  const std::string name = GetParam();
  TScratchDir dir;
  fs::path journal = dir.path / (name + ".tvx");
  fs::copy_file(DataDir() + name + ".tvx", journal);
  const std::string expectedJournal = ReadBytes(DataDir() + name + ".expected.tvx");
  const std::string expectedLog = ReadBytes(DataDir() + name + ".expected.log.txt");
  const std::string expectedQa = ReadBytes(DataDir() + name + ".expected.qa.csv");

  TFixedConversion conversion;
  for (int run = 1; run <= 2; ++run) {
    conversion.QaEnabled = run == 2;
    ASSERT_EQ(RunOn(conversion, journal), "") << "run " << run;
    EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".tvx")), expectedJournal) << "run " << run;
    EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".log.txt")), expectedLog) << "run " << run;
    EXPECT_EQ(conversion.LOG.size(), 8u);
    EXPECT_EQ(conversion.QaRows().empty(), run == 1 || name == "stations");
    EXPECT_EQ(fs::exists(dir.path / ("_" + name + ".qa.csv")), run == 2);
  }
  EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".qa.csv")), expectedQa);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"_" + name + ".log.txt", "_" + name + ".qa.csv",
                                                   "_" + name + ".tvx", name + ".tvx"}));
}

INSTANTIATE_TEST_SUITE_P(Journals, ConversionEndToEnd,
                         ::testing::Values("basic", "stations", "names", "qa", "faces"));

// The targets observed once, in journal order with their station, beside
// the reduced ones; a run without the report lists none.
TEST(ConversionRun, ListsTheTargetsSeenOnceForTheReport) {
  const struct {
    const char* journal;
    std::vector<std::string> singles;  // "station index/station name/target"
  } kCases[] = {
      {"basic", {"0/ST1/P0", "0/ST1/P3"}},
      {"faces", {"1/S2/B6"}},
  };
  for (const auto& c : kCases) {
    TScratchDir dir;
    const fs::path journal = dir.path / (std::string(c.journal) + ".tvx");
    fs::copy_file(DataDir() + c.journal + ".tvx", journal);
    TFixedConversion conversion;
    conversion.QaEnabled = true;
    ASSERT_EQ(RunOn(conversion, journal), "") << c.journal;
    std::vector<std::string> singles;
    for (const TQaSingle& s : conversion.QaSingles()) {
      singles.push_back(std::to_string(s.StationIndex) + "/" + s.Station + "/" + s.Target);
    }
    EXPECT_EQ(singles, c.singles) << c.journal;
    conversion.QaEnabled = false;
    ASSERT_EQ(RunOn(conversion, journal), "") << c.journal;
    EXPECT_TRUE(conversion.QaSingles().empty()) << c.journal;
  }
}

TEST(ConversionRun, WritesTheEightRunLogLines) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  TFixedConversion conversion;
  ASSERT_EQ(RunOn(conversion, journal), "");
  const std::string p = dir.path.string() + "/";
  EXPECT_EQ(conversion.LOG, (std::vector<std::string>{
                                "Start: 12:34:56",
                                "A(z) " + p + "basic.tvx állomány betöltve.",
                                "Memória DB feltöltése... OK!",
                                "AP feldolgozása: 2",
                                "AP 2/2",
                                "Mérési sorrend beállítása... OK",
                                "A(z) " + p + "_basic.tvx állomány kiírva.",
                                "VÉGE: 12:34:56",
                            }));
  // Lines of the journal keep their positions; nameless ones stay as read.
  ASSERT_EQ(conversion.M_GCD1.size(), 20u);
  EXPECT_EQ(conversion.M_GCD1[0], "; Terravo journal, two faces");
  EXPECT_EQ(conversion.M_GCD1[6], "6,P3,123.4556,90.0000,20.000,,1.600,,,,,,,-2,");
  // P0, ST1 and the six observations of station 1, then the marker.
  ASSERT_EQ(conversion.M_GCD2.size(), 18u);
  EXPECT_EQ(conversion.M_GCD2[8], "<<V>>");
  EXPECT_EQ(conversion.M_GCD2[9], "10,ST2,,,,,1.500,,,,,,,-1,");
}

// Every state LOG passes through, and the station progress against line 4:
// the window mirrors LOG on every change, so the interim texts and their
// order are behaviour, not only the final eight lines.
TEST(ConversionRun, RunLogPassesThroughEveryInterimLineInOrder) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  TFixedConversion conversion;
  std::vector<std::vector<std::string>> seen;
  conversion.OnLogChanged = [&] { seen.push_back(conversion.LOG); };
  std::vector<std::string> progress;
  conversion.OnStationProgress = [&](int k, int n) {
    progress.push_back(std::to_string(k) + "/" + std::to_string(n) + " " + conversion.LOG.at(4));
  };
  ASSERT_EQ(RunOn(conversion, journal), "");

  const std::string p = dir.path.string() + "/";
  std::vector<std::vector<std::string>> expected;
  std::vector<std::string> log;
  auto append = [&](const std::string& text) {
    log.push_back(text);
    expected.push_back(log);
  };
  auto replace = [&](size_t i, const std::string& text) {
    log.at(i) = text;
    expected.push_back(log);
  };
  expected.push_back(log);  // cleared
  append("Start: 12:34:56");
  append("A(z) " + p + "basic.tvx állomány betöltve.");
  append("Memória DB feltöltése...");
  replace(2, "Memória DB feltöltése... OK!");
  append("AP feldolgozása: 2");
  append("AP");
  replace(4, "AP 1/2");
  replace(4, "AP 2/2");
  append("Mérési sorrend beállítása...");
  replace(5, "Mérési sorrend beállítása... OK");
  append("A(z) " + p + "_basic.tvx állomány kiírva.");
  append("VÉGE: 12:34:56");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/2 AP 1/2", "2/2 AP 2/2"}));
}

TEST(ConversionRun, EscapesQuotesInEveryStatement) {
  TScratchDir dir;
  fs::path journal = dir.path / "names.tvx";
  fs::copy_file(DataDir() + "names.tvx", journal);
  TFixedConversion conversion;
  ASSERT_EQ(RunOn(conversion, journal), "");
  EXPECT_NE(conversion.M_GCD3[1].find("\"1,A\"\"1,45.0000,"), std::string::npos)
      << conversion.M_GCD3[1];
  EXPECT_NE(conversion.M_GCD3[1].find(",\"A\"\"1\",45.0000,90.0000,12.000,null,-2,0)"),
            std::string::npos)
      << conversion.M_GCD3[1];
}

// --- failures -----------------------------------------------------------------

TEST(ConversionRun, WithoutAJournalWritesLineZeroThenSaysNoneWasChosen) {
  TFixedConversion conversion;
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { conversion.Run(); }, &message), 30971);
  EXPECT_EQ(
      message,
      "No journal was chosen; choose a measurement journal (*.tvx) first - Native error: 30971");
  EXPECT_EQ(conversion.LOG, std::vector<std::string>{"Start: 12:34:56"});
}

// A bad journal under a Hungarian and an English message locale: the same
// native number, the text of the language; the run log stays as it is.
TEST(ConversionRun, ErrorsSpeakTheLanguageOfTheMessageLocale) {
  TScratchDir dir;
  const fs::path journal = dir.path / "bad.tvx";
  WriteBytes(journal, JournalOf({"0,ST1,,,,,1.550,,,,,,,-1", "0,P1,abc,90.0000,,,,,,,,,,-2"}));
  const TToolLanguage before = ToolLanguage();
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct {
    const char* lang;
    const char* expected;
  } const kCases[] = {
      {"hu_HU.UTF-8",
       "A jegyzőkönyv 2. sora, 3. mező: a(z) 'abc' nem tizedes szám - Native error: 30961"},
      {"C", "Journal line 2, field 3: 'abc' is not a decimal number - Native error: 30961"},
  };
  std::vector<std::string> logs[2];
  for (size_t i = 0; i < 2; ++i) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", kCases[i].lang, 1);
    SetToolLanguage(ToolLanguageOfEnvironment());
    TFixedConversion conversion;
    conversion.ChooseJournal(journal.string());
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { conversion.Run(); }, &message), 30961);
    EXPECT_EQ(message, kCases[i].expected);
    logs[i] = conversion.LOG;
    conversion.ChooseJournal("");
    EXPECT_EQ(KivNativeErrorOf([&] { conversion.Run(); }, &message), 30971);
    EXPECT_NE(message.find(i == 0 ? "Nincs kiválasztott jegyzőkönyv" : "No journal was chosen"),
              std::string::npos)
        << message;
  }
  EXPECT_EQ(logs[0], logs[1]);
  SetToolLanguage(before);
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

// Runs fn in a child process without root's right to ignore file modes (as
// the unprivileged user when the tests run as root) and answers what it
// returned; "child failed" when the child could not report.
std::string RunUnprivileged(const std::function<std::string()>& fn) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string result;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      result = "cannot drop root";
    } else {
      result = fn();
    }
    ssize_t written = ::write(pipeFds[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
    result.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

// A scratch folder the unprivileged user may enter.
void OpenForEveryone(const fs::path& dir) {
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

TEST(ConversionRun, AJournalThatCannotBeOpenedGivesTheSystemsReason) {
  TScratchDir dir;
  OpenForEveryone(dir.path);
  fs::create_directory(dir.path / "folder.tvx");
  WriteBytes(dir.path / "secret.tvx", "0,ST,,,,,,,,,,,,-1\r\n");
  fs::permissions(dir.path / "secret.tvx", fs::perms::none);
  auto messageFor = [](const fs::path& journal) {
    TFixedConversion conversion;
    std::string message;
    conversion.ChooseJournal(journal.string());
    int native = KivNativeErrorOf([&] { conversion.Run(); }, &message);
    return std::to_string(native) + " " + message + (conversion.LOG.size() == 1 ? "" : " (LOG?)");
  };
  const std::string p = dir.path.string() + "/";
  EXPECT_EQ(messageFor(dir.path / "missing.tvx"),
            "30960 Cannot open the journal '" + p +
                "missing.tvx': No such file or directory - Native error: 30960");
  EXPECT_EQ(
      messageFor(dir.path / "folder.tvx"),
      "30960 Cannot open the journal '" + p + "folder.tvx': Is a directory - Native error: 30960");
  EXPECT_EQ(RunUnprivileged([&] { return messageFor(dir.path / "secret.tvx"); }),
            "30960 Cannot open the journal '" + p +
                "secret.tvx': Permission denied - Native error: 30960");
}

TEST(ConversionRun, RefusesBadJournalLinesBeforeWritingAnything) {
  const std::string station = "0,ST1,,,,,1.550,,,,,,,-1";
  const std::string longName(21, 'N');
  const std::string longField(250, 'x');
  struct {
    std::string line;  // third line of the journal (line 3, 1-based)
    int native;
    std::string message;
  } const kCases[] = {
      {"0,P1,abc,90.0000,,,,,,,,,,-2", 30961, "Journal line 3, field 3: 'abc' is not a decimal"},
      {"0,P1,10.0000,9O.0000,,,,,,,,,,-2", 30961, "Journal line 3, field 4: '9O.0000'"},
      {"0,P1,10,90,1.2.3,,,,,,,,,-2", 30961, "field 5: '1.2.3'"},
      {"0,P1,10,90,1,1e,,,,,,,,-2", 30961, "field 6: '1e'"},
      {"0,P1,10,90,,,,,,,,,,", 30962, "Journal line 3, field 14: '' is not an integer"},
      {"0,P1,10,90,,,,,,,,,,-2.0", 30962, "field 14: '-2.0'"},
      // Numbers that do not fit their columns: a kind out of 32 bits would
      // become another kind, an overflowing double would fail inside SQL.
      {"0,P1,10,90,,,,,,,,,,4294967294", 30972,
       "Journal line 3, field 14: '4294967294' is outside -2147483648..2147483647"},
      {"0,P1,10,90,,,,,,,,,,4294967295", 30972, "field 14: '4294967295' is outside"},
      {"0,P1,10,90,,,,,,,,,,2147483648", 30972, "field 14: '2147483648' is outside"},
      {"0,P1,10,90,,,,,,,,,,-2147483649", 30972, "field 14: '-2147483649' is outside"},
      {"0,P1,1e400,90,,,,,,,,,,-2", 30972,
       "Journal line 3, field 3: '1e400' is outside the range of a floating-point number"},
      {"0,P1,10,90,1,-1E+999,,,,,,,,-2", 30972, "field 6: '-1E+999' is outside the range"},
      {"0," + longName + ",10,90,,,,,,,,,,-2", 30964, "Journal line 3, field 2: the point name"},
      {"0,P1,10,90,,," + longField + ",,,,,,,-2", 30963, "Journal line 3: the rebuilt line has"},
      // Outside input is quoted short and harmless: 60 bytes, then an
      // ellipsis; control bytes escaped.
      {"0,P1," + std::string(100000, '7') + "x,90,,,,,,,,,,-2", 30961,
       "field 3: '" + std::string(60, '7') + "…' is not a decimal number"},
      {"0,P1,1\x1b[31m,90,,,,,,,,,,-2", 30961, "field 3: '1\\x1b[31m' is not"},
  };
  for (const auto& c : kCases) {
    TScratchDir dir;
    fs::path journal = dir.path / "bad.tvx";
    WriteBytes(journal, JournalOf({station, "; note", c.line}));
    TFixedConversion conversion;
    conversion.ChooseJournal(journal.string());
    try {
      conversion.Run();
      ADD_FAILURE() << "accepted " << c.line;
    } catch (const EKivException& e) {
      EXPECT_EQ(e.NativeError(), c.native) << c.line;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(conversion.LOG.size(), 2u) << c.line;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"bad.tvx"}) << c.line;
  }
}

// A cancelled run stops at its next statement: the earlier outputs stay as
// they were, the run log says so, and a later run converts as usual.
TEST(ConversionRun, ACancelledRunChangesNoOutput) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  WriteBytes(dir.path / "_basic.tvx", "earlier\r\n");
  std::atomic<bool> cancel{false};
  TFixedConversion conversion;
  conversion.CancelFlag = &cancel;
  int statements = 0;
  conversion.OnStatement = [&](const std::string&) {
    if (++statements == 5) cancel = true;
  };
  conversion.ChooseJournal(journal.string());
  try {
    conversion.Run();
    ADD_FAILURE() << "not cancelled";
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 30974);
  }
  EXPECT_EQ(statements, 5);
  EXPECT_EQ(conversion.LOG.back(), "Megszakítva: 12:34:56");
  EXPECT_EQ(ReadBytes(dir.path / "_basic.tvx"), "earlier\r\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"_basic.tvx", "basic.tvx"}));
  cancel = false;
  ASSERT_EQ(RunOn(conversion, journal), "");
  EXPECT_EQ(ReadBytes(dir.path / "_basic.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
}

TEST(ConversionRun, RefusesAReducedLineLongerThan255) {
  TScratchDir dir;
  fs::path journal = dir.path / "long.tvx";
  // 14 fields of about 250 characters: the reduced Hz and Zi grow by blanks
  // and decimals and push the line past 255.
  const std::string pad(232, 'x');
  WriteBytes(journal, JournalOf({"0,ST,,,,,,,,,,,,-1", "0,P1,1,1,,," + pad + ",,,,,,,-2",
                                 "0,P1,181,1,,," + pad + ",,,,,,,-2"}));
  TFixedConversion conversion;
  EXPECT_NE(RunOn(conversion, journal).find("Journal line 2: the reduced line would have"),
            std::string::npos);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"long.tvx"});
}

TEST(ConversionRun, RefusesToOverwriteTheJournal) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  const std::string before = ReadBytes(journal);
  TFixedConversion conversion;
  conversion.ChooseJournal(journal.string());
  // Through another spelling of the same path as well.
  for (const std::string& output : {journal.string(), (dir.path / "." / "basic.tvx").string()}) {
    conversion.ChooseOutput(output);
    try {
      conversion.Run();
      ADD_FAILURE() << "wrote over the journal via " << output;
    } catch (const EKivException& e) {
      EXPECT_EQ(e.NativeError(), 30966);
      EXPECT_NE(std::string(e.what()).find("is the journal itself"), std::string::npos);
    }
  }
  EXPECT_EQ(ReadBytes(journal), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"basic.tvx"});
}

TEST(ConversionRun, AnUnwritableFolderLeavesNoFile) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  TFixedConversion conversion;
  conversion.ChooseJournal(journal.string());
  conversion.ChooseOutput((dir.path / "missing" / "out.tvx").string());
  try {
    conversion.Run();
    FAIL() << "wrote into a missing folder";
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 30968);
  }
  EXPECT_EQ(conversion.LOG.size(), 6u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"basic.tvx"});
}

TEST(ConversionRun, AFailingLogLeavesTheCompleteJournalAndNoTemporaryFile) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  // A non-empty folder where the log file belongs: the rename over it fails.
  fs::create_directories(dir.path / "_basic.log.txt" / "keep");
  TFixedConversion conversion;
  conversion.ChooseJournal(journal.string());
  try {
    conversion.Run();
    FAIL() << "the log cannot replace a folder";
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 30970);
  }
  EXPECT_EQ(ReadBytes(dir.path / "_basic.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(conversion.LOG.size(), 6u) << "lines 6 and 7 follow the writing";
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"_basic.log.txt", "_basic.tvx", "basic.tvx"}));
}

// The engine writes floats with the user's decimal separator; the read-back
// step must turn a decimal comma into a point, or every copied reading, mean
// and report value would change.
TEST(ConversionRun, ReadsBackTheLocalesDecimalCommaAsAPoint) {
  struct TSeparatorGuard {
    ~TSeparatorGuard() { KivPlatform::SetDecimalSeparator('.'); }
  } guard;
  KivPlatform::SetDecimalSeparator(',');
  ASSERT_EQ(KivPlatform::FormatFloatGeneral(24.99), "24,99");
  for (const std::string name : {"qa", "basic"}) {
    TScratchDir dir;
    fs::copy_file(DataDir() + name + ".tvx", dir.path / (name + ".tvx"));
    TFixedConversion conversion;
    conversion.QaEnabled = true;
    ASSERT_EQ(RunOn(conversion, dir.path / (name + ".tvx")), "") << name;
    EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".tvx")),
              ReadBytes(DataDir() + name + ".expected.tvx"));
    EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".log.txt")),
              ReadBytes(DataDir() + name + ".expected.log.txt"));
    EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".qa.csv")),
              ReadBytes(DataDir() + name + ".expected.qa.csv"));
  }
}

TEST(ConversionRun, AReportThatCannotBeWrittenLeavesJournalAndLogAndNoPart) {
  TScratchDir dir;
  fs::copy_file(DataDir() + "qa.tvx", dir.path / "qa.tvx");
  fs::create_directories(dir.path / "_qa.qa.csv" / "keep");
  TFixedConversion conversion;
  conversion.QaEnabled = true;
  conversion.ChooseJournal((dir.path / "qa.tvx").string());
  EXPECT_EQ(KivNativeErrorOf([&] { conversion.Run(); }), 30970);
  EXPECT_EQ(ReadBytes(dir.path / "_qa.tvx"), ReadBytes(DataDir() + "qa.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir.path / "_qa.log.txt"), ReadBytes(DataDir() + "qa.expected.log.txt"));
  EXPECT_TRUE(fs::is_directory(dir.path / "_qa.qa.csv" / "keep"));
  EXPECT_EQ(conversion.LOG.size(), 6u) << "lines 6 and 7 follow every output";
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"_qa.log.txt", "_qa.qa.csv", "_qa.tvx", "qa.tvx"}));
}

// --- the outputs on disk ------------------------------------------------------

fs::perms ModeOf(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

TEST(ConversionOutputs, ALinkStaysALinkAndAnExistingFileKeepsItsMode) {
  TScratchDir dir;
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  fs::create_directory(dir.path / "real");
  // The converted journal through a relative link to an existing file with
  // unusual bits; the log an existing plain file with its own.
  WriteBytes(dir.path / "real" / "out.tvx", "old\r\n");
  fs::permissions(dir.path / "real" / "out.tvx",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::create_symlink("real/out.tvx", dir.path / "link.tvx");
  WriteBytes(dir.path / "_basic.log.txt", "old\r\n");
  fs::permissions(dir.path / "_basic.log.txt", fs::perms::owner_read | fs::perms::group_write);
  // Root rewriting another user's file gives it back to that user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir.path / "_basic.log.txt").c_str(), 65534, 65534), 0);
  }

  TFixedConversion conversion;
  conversion.ChooseJournal(journal.string());
  conversion.ChooseOutput((dir.path / "link.tvx").string());
  ASSERT_EQ(KivNativeErrorOf([&] { conversion.Run(); }), 0);
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.tvx"));
  EXPECT_EQ(fs::read_symlink(dir.path / "link.tvx"), "real/out.tvx");
  EXPECT_EQ(ReadBytes(dir.path / "real" / "out.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(ModeOf(dir.path / "real" / "out.tvx"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(ReadBytes(dir.path / "_basic.log.txt"),
            ReadBytes(DataDir() + "basic.expected.log.txt"));
  EXPECT_EQ(ModeOf(dir.path / "_basic.log.txt"), fs::perms::owner_read | fs::perms::group_write);
  struct stat logStat {};
  ASSERT_EQ(::stat((dir.path / "_basic.log.txt").c_str(), &logStat), 0);
  if (root) {
    EXPECT_EQ(logStat.st_uid, 65534u);
    EXPECT_EQ(logStat.st_gid, 65534u);
  }
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"_basic.log.txt", "basic.tvx", "link.tvx", "real"}));

  // A dangling link: the write creates its target, with a new file's mode.
  const mode_t mask = ::umask(022);
  fs::remove(dir.path / "real" / "out.tvx");
  ASSERT_EQ(KivNativeErrorOf([&] { conversion.Run(); }), 0);
  ::umask(mask);
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.tvx"));
  EXPECT_EQ(ReadBytes(dir.path / "real" / "out.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(ModeOf(dir.path / "real" / "out.tvx"), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);

  // A chain of relative links, each counted from its own folder.
  fs::create_directory(dir.path / "sub");
  fs::create_symlink("sub/hop.tvx", dir.path / "chain.tvx");
  fs::create_symlink("../real/final.tvx", dir.path / "sub" / "hop.tvx");
  conversion.ChooseOutput((dir.path / "chain.tvx").string());
  ASSERT_EQ(KivNativeErrorOf([&] { conversion.Run(); }), 0);
  EXPECT_TRUE(fs::is_symlink(dir.path / "chain.tvx"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "sub" / "hop.tvx"));
  EXPECT_EQ(ReadBytes(dir.path / "real" / "final.tvx"),
            ReadBytes(DataDir() + "basic.expected.tvx"));
}

TEST(ConversionOutputs, AFolderThatTakesNoNewFileIsNamed) {
  TScratchDir dir;
  OpenForEveryone(dir.path);
  fs::path journal = dir.path / "basic.tvx";
  fs::copy_file(DataDir() + "basic.tvx", journal);
  fs::permissions(journal, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The journal's own folder may not take new files even where the existing
  // output could be overwritten in place: the run says so and keeps it.
  WriteBytes(dir.path / "_basic.tvx", "old\r\n");
  fs::permissions(dir.path / "_basic.tvx", fs::perms::all);
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const std::string p = dir.path.string() + "/";
  const std::string result = RunUnprivileged([&] {
    TFixedConversion conversion;
    conversion.ChooseJournal(journal.string());
    std::string message;
    int native = KivNativeErrorOf([&] { conversion.Run(); }, &message);
    return std::to_string(native) + " " + message;
  });
  EXPECT_EQ(result, "30968 Cannot create the file '" + p +
                        "_basic.tvx': no new file can be created in the folder '" + p +
                        "': Permission denied - Native error: 30968");
  EXPECT_EQ(ReadBytes(dir.path / "_basic.tvx"), "old\r\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"_basic.tvx", "basic.tvx"}));
}

// A full-circle Hz mean in both outputs: 0.0000 with 179.5959 averages to
// 359 59 59.5 (plus DmsToRad's guards), whose text rounds to 360.0000.
TEST(ConversionRun, AFullCircleHzMeanIsWrittenAsZero) {
  TScratchDir dir;
  fs::path journal = dir.path / "circle.tvx";
  WriteBytes(journal, JournalOf({"0,1002,,,,,1.500,,,,,,,-1",
                                 "0,1001,0.0000,90.0000,10.000,10.002,,,,,,,,-2",
                                 "0,1001,179.5959,270.0000,10.000,10.000,,,,,,,,-2"}));
  EXPECT_EQ(HzMeanText(HzMean(DmsToRad(0.0), DmsToRad(179.5959))), "  0.0000");
  EXPECT_EQ(HzMeanText(HzMean(DmsToRad(0.0), DmsToRad(179.5958))), "359.5959");
  TFixedConversion conversion;
  ASSERT_EQ(RunOn(conversion, journal), "");
  EXPECT_EQ(ReadBytes(dir.path / "_circle.tvx"),
            JournalOf({"0,1002,,,,,1.500,,,,,,,-1,",
                       "1,1001,  0.0000, 90.0000,    10.000,    10.001,,,,,,,,-2"}));
  EXPECT_EQ(conversion.M_GCDLOG.at(2),
            "1001               0.0000 179.5959   0.0000    90.0000 270.0000  90.0000");
}

// Journals whose names hold '\\' or ':' convert beside themselves under names
// with the same characters.
TEST(ConversionRun, BackslashAndColonAreOrdinaryNameCharacters) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows treats '\\' and ':' as separators";
#else
  for (const std::string name : {"meres 12:30", "a\\b", "c:\\d"}) {
    TScratchDir dir;
    fs::copy_file(DataDir() + "basic.tvx", dir.path / (name + ".tvx"));
    TFixedConversion conversion;
    ASSERT_EQ(RunOn(conversion, dir.path / (name + ".tvx")), "") << name;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"_" + name + ".log.txt", "_" + name + ".tvx",
                                                     name + ".tvx"}));
    EXPECT_EQ(ReadBytes(dir.path / ("_" + name + ".tvx")),
              ReadBytes(DataDir() + "basic.expected.tvx"));
  }
#endif
}

}  // namespace
