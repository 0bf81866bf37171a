// tvx2t-cli as a user runs it: exit status, where the files go, what is
// printed on which stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads KIV_TEST_DATA from the test process's own environment; the relative default "data" is
// taken from the test's working folder, not from the folder RunCli later changes into.
std::string DataDir() {
  const char* dir = std::getenv("KIV_TEST_DATA");
  return std::string(dir ? dir : "data") + "/tool/";
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison, not as an error here.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// status is the program's exit status, or -1 when it did not exit normally, for example when a
// signal ended it.
struct TCliResult {
  int status;
  std::string out;
  std::string err;
};

// `env` (an env(1) command line) runs the program in another environment.
TCliResult RunCli(const fs::path& dir, const std::string& args, const std::string& env = "") {
  // Both streams are captured into files inside `dir` and removed after reading, so the folder
  // again holds only the journals and the program's outputs.
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  // The shell first changes into `dir`, so relative journal names and outputs such as _basic.tvx
  // resolve there; `args` is pasted unquoted, so a test can pass shell quoting such as "''";
  // TVX2T_CLI joins the literal by string concatenation.
  std::string command = "cd '" + dir.string() + "' && " + env + "'" TVX2T_CLI "' " + args + " >'" +
                        out.string() + "' 2>'" + err.string() + "'";
  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode below.
  int raw = std::system(command.c_str());
  TCliResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes(out), ReadBytes(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Each test gets a fresh mkdtemp folder with basic.tvx, names.tvx and qa.tvx copied in; TearDown
// removes it with everything the program wrote.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tvx2t_cli_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern is passed as a writable buffer.
    dir_ = ::mkdtemp(pattern.data());
    fs::copy_file(DataDir() + "basic.tvx", dir_ / "basic.tvx");
    fs::copy_file(DataDir() + "names.tvx", dir_ / "names.tvx");
    fs::copy_file(DataDir() + "qa.tvx", dir_ / "qa.tvx");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A usage error is one line naming the fault, then where help is; nothing
// is written.
TEST_F(CliTest, UsageErrorsExitTwoWithOneLineAndWriteNothing) {
  struct TCase {
    const char* args;
    const char* message;
  };
  // Each case pairs a command line with the exact fault text expected between "tvx2t-cli: " and
  // the help hint.
  const TCase cases[] = {
      {"", "no journal given"},
      {"--qa", "no journal given"},
      {"-o x.tvx basic.tvx names.tvx", "-o needs exactly one journal"},
      {"--bogus basic.tvx", "unknown option --bogus"},
      {"-o=x.tvx basic.tvx", "unknown option -o=x.tvx"},
      {"basic.tvx -o", "-o needs a file name"},
      {"--qa basic.tvx --tol-2c", "--tol-2c needs a value"},
      {"--qa --tol-2c abc basic.tvx", "--tol-2c needs a number of at least 0, not 'abc'"},
      {"--qa --tol-dist=-1 basic.tvx", "--tol-dist needs a number of at least 0, not '-1'"},
      {"--qa --tol-index 1,5 basic.tvx", "--tol-index needs a number of at least 0, not '1,5'"},
      {"--qa --tol-index '' basic.tvx", "--tol-index needs a number of at least 0, not ''"},
      {"--qa --tol-2c= basic.tvx", "--tol-2c needs a number of at least 0, not ''"},
      {"--tol-2c 5 basic.tvx", "--tol-2c needs --qa or --strict"},
      {"--tol-dist=5 --tol-2c 5 basic.tvx", "--tol-dist needs --qa or --strict"},
      {"--qa-encoding utf8 basic.tvx", "--qa-encoding needs --qa or --strict"},
      {"--qa --qa-encoding latin2 basic.tvx", "--qa-encoding takes cp1250 or utf8, not 'latin2'"},
      {"--strict --qa-encoding=UTF8 basic.tvx", "--qa-encoding takes cp1250 or utf8, not 'UTF8'"},
      {"--qa=yes basic.tvx", "--qa takes no value"},
      {"--strict= basic.tvx", "--strict takes no value"},
  };
  // Every case must end with 2, print only the two stderr lines, leave stdout empty and write no
  // converted journal.
  for (const TCase& c : cases) {
    TCliResult r = RunCli(dir_, c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, "tvx2t-cli: " + std::string(c.message) + "\nTry 'tvx2t-cli --help'\n")
        << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_FALSE(fs::exists(dir_ / "_basic.tvx")) << c.args;
  }
  // --help exits with 0 and its text has to mention each option and the strict exit code.
  TCliResult help = RunCli(dir_, "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"-o CONVERTED", "--qa ", "--strict", "--qa-encoding ENC", "cp1250", "utf8", "--tol-2c SEC",
        "--tol-index SEC", "--tol-dist MM", "--opt=VALUE", "3 a target flagged"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// --tol-2c=20 is --tol-2c 20.
TEST_F(CliTest, LongOptionsTakeTheirValueAfterAnEqualsSignToo) {
  // The spaced run's report is kept and deleted, so the report compared next is certainly written
  // by the equals-sign run.
  ASSERT_EQ(RunCli(dir_, "--qa --tol-2c 20 --tol-index 0 --tol-dist 100 qa.tvx").status, 0);
  const std::string spaced = ReadBytes(dir_ / "_qa.qa.csv");
  fs::remove(dir_ / "_qa.qa.csv");
  ASSERT_EQ(RunCli(dir_, "--tol-2c=20 --tol-index=0 --qa --tol-dist=100 qa.tvx").status, 0);
  EXPECT_EQ(ReadBytes(dir_ / "_qa.qa.csv"), spaced);
  // The tolerances must change the report from the default one, or the equality above would also
  // pass when the values were ignored.
  EXPECT_NE(spaced, ReadBytes(DataDir() + "qa.expected.qa.csv")) << "the tolerances took no effect";
  // Naming cp1250 explicitly gives the same bytes as the default report.
  EXPECT_EQ(RunCli(dir_, "--qa --qa-encoding=cp1250 qa.tvx").status, 0);
  EXPECT_EQ(ReadBytes(dir_ / "_qa.qa.csv"), ReadBytes(DataDir() + "qa.expected.qa.csv"));
}

// missing.tvx fails first, yet both later journals are converted; one failure makes the whole run
// end with 1.
TEST_F(CliTest, ConvertsEachJournalAndGoesOnAfterAFailure) {
  TCliResult r = RunCli(dir_, "missing.tvx basic.tvx names.tvx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.tvx: Cannot open the journal"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("A(z) _basic.tvx állomány kiírva."), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(dir_ / "_basic.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_names.log.txt"), ReadBytes(DataDir() + "names.expected.log.txt"));
}

// -o renames only the converted journal; the log keeps the name derived from the journal,
// _basic.log.txt.
TEST_F(CliTest, OutputOptionMovesOnlyTheConvertedJournal) {
  TCliResult r = RunCli(dir_, "-o elsewhere.tvx basic.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir_ / "elsewhere.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_basic.log.txt"), ReadBytes(DataDir() + "basic.expected.log.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "_basic.tvx"));
  // Pointing -o at the journal itself is refused as a failed journal (1), not as a usage error.
  EXPECT_EQ(RunCli(dir_, "-o basic.tvx basic.tvx").status, 1) << "the journal itself";
}

// Two journals give two summary lines, each with its own counts and report name.
TEST_F(CliTest, QaWritesTheReportAndOneSummaryLinePerJournal) {
  TCliResult r = RunCli(dir_, "--qa qa.tvx names.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Two-face check: 12 targets checked, 3 flagged, 1 seen in one face only; "
                       "report _qa.qa.csv\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Two-face check: 2 targets checked, 1 flagged, 0 seen in one face only; "
                       "report _names.qa.csv\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadBytes(dir_ / "_qa.qa.csv"), ReadBytes(DataDir() + "qa.expected.qa.csv"));
  EXPECT_EQ(ReadBytes(dir_ / "_names.qa.csv"), ReadBytes(DataDir() + "names.expected.qa.csv"));
  EXPECT_EQ(ReadBytes(dir_ / "_qa.tvx"), ReadBytes(DataDir() + "qa.expected.tvx"));

  // Other tolerances: 2c beyond 20" (T1, T2, T3), any index error (T3, T4,
  // T7), no distance flag (T5's 11.6 mm passes); the notes of T8 and T9 (M,
  // W) flag nothing.
  r = RunCli(dir_, "--tol-2c 20 --tol-index 0 --tol-dist 100 --qa qa.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Two-face check: 12 targets checked, 5 flagged, 1 seen"), std::string::npos)
      << r.out;
  const std::string report = ReadBytes(dir_ / "_qa.qa.csv");
  // One report row of the tolerance run, with the CRLF line end the report uses.
  EXPECT_NE(report.find(",-90.0,91.0000,269.0200,60.0,20.002,20.012,10.0,19.995,19.995,0.0,CI\r\n"),
            std::string::npos)
      << report;
  // T5's distances 39.800 and 39.788 differ by -11.6 mm, inside --tol-dist 100, so its flags field
  // is empty.
  EXPECT_NE(report.find(",39.800,39.788,-11.6,\r\n"), std::string::npos) << report;

  // Without --qa: no report and no summary.
  fs::remove(dir_ / "_qa.qa.csv");
  // A plain run of the same journal must print no summary and write no report.
  r = RunCli(dir_, "qa.tvx");
  EXPECT_EQ(r.out.find("Two-face check"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "_qa.qa.csv"));
}

// The tool's own lines follow the message locale; the run log and the files
// do not, and neither does the exit status.
TEST_F(CliTest, OwnLinesSpeakTheLanguageOfTheMessageLocale) {
  // The second line's 14th field is "x" where an integer is expected: 0, P1, 10, 90, nine empty
  // fields, then x.
  std::ofstream(dir_ / "bad.tvx", std::ios::binary) << "0,ST1,,,,,1.550,,,,,,,-1\r\n"
                                                    << "0,P1,10,90,,,,,,,,,,x\r\n";
  // env -u clears LC_ALL and LC_MESSAGES, so LANG alone picks the language under the
  // first-set-variable rule.
  const std::string hu = "env -u LC_ALL -u LC_MESSAGES LANG=hu_HU.UTF-8 ";
  const std::string en = "env -u LC_ALL -u LC_MESSAGES LANG=C ";
  auto run = [&](const std::string& env, const std::string& args) {
    return RunCli(dir_, args, env);
  };

  // Both failures are reported in Hungarian; the native error number stays the same in either
  // language.
  TCliResult r = run(hu, "bad.tvx missing.tvx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tvx2t-cli: bad.tvx: A jegyzőkönyv 2. sora, 14. mező: a(z) 'x' nem egész "
                       "szám - Native error: 30962\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("missing.tvx: A(z) 'missing.tvx' jegyzőkönyv nem nyitható meg: "),
            std::string::npos)
      << r.err;
  r = run(en, "bad.tvx");
  EXPECT_NE(r.err.find("tvx2t-cli: bad.tvx: Journal line 2, field 14: 'x' is not an integer - "
                       "Native error: 30962\n"),
            std::string::npos)
      << r.err;

  // A usage error is translated too, hint line included, and still exits with 2.
  r = run(hu, "--qa --tol-dist -1 basic.tvx");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tvx2t-cli: a(z) --tol-dist után legalább 0 értékű szám kell, nem '-1'\n"
            "Segítség: 'tvx2t-cli --help'\n");
  r = run(en, "--qa --tol-dist -1 basic.tvx");
  EXPECT_EQ(r.err,
            "tvx2t-cli: --tol-dist needs a number of at least 0, not '-1'\n"
            "Try 'tvx2t-cli --help'\n");
  // rfind with position 0 tests that the English help starts with the usage line.
  EXPECT_NE(run(hu, "--help").out.find("Használat: tvx2t-cli"), std::string::npos);
  EXPECT_EQ(run(en, "--help").out.rfind("Usage: tvx2t-cli [OPTIONS] JOURNAL...\n", 0), 0u);

  // The Hungarian run's converted journal, report and log equal the expected files, so the locale
  // never reaches the files.
  r = run(hu, "--qa qa.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("A(z) _qa.tvx állomány kiírva.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nÁtalakított jegyzőkönyv: _qa.tvx\n"
                       "Naplóállomány: _qa.log.txt\n"
                       "Két távcsőállás ellenőrzése: 12 irányzás ellenőrizve, 3 megjelölve, 1 "
                       "csak egy távcsőállásban mérve; jelentés: _qa.qa.csv\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadBytes(dir_ / "_qa.tvx"), ReadBytes(DataDir() + "qa.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_qa.qa.csv"), ReadBytes(DataDir() + "qa.expected.qa.csv"));
  EXPECT_EQ(ReadBytes(dir_ / "_qa.log.txt"), ReadBytes(DataDir() + "qa.expected.log.txt"));
  const TCliResult english = run(en, "--qa qa.tvx");
  EXPECT_NE(english.out.find("Converted journal: _qa.tvx\nLog file: _qa.log.txt\n"),
            std::string::npos)
      << english.out;
  // The "kiírva" line stays Hungarian under LANG=C: it is a log line, not one of the tool's own
  // lines.
  EXPECT_NE(english.out.find("A(z) _qa.tvx állomány kiírva.\n"), std::string::npos) << english.out;
}

// The shell passes an empty argument; it counts as a failed journal (1), not a usage error (2).
TEST_F(CliTest, AnEmptyJournalNameSaysNoJournalWasChosen) {
  TCliResult r = RunCli(dir_, "''");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No journal was chosen"), std::string::npos) << r.err;
}

// A journal whose pairs all lie within the default tolerances: same target
// heights, faces I then II, 2c -10", index 0", equal distances.
const char kCleanJournal[] =
    "0,ST1,,,,,1.550,,,,,,,-1\r\n"
    "0,P1,10.0000,89.5959,105.300,105.300,1.600,,,,,,,-2\r\n"
    "0,P1,190.0010,270.0001,105.300,105.300,1.600,,,,,,,-2\r\n";

// --strict writes everything --qa writes and then ends with 3 when a target
// was flagged; a failed journal's 1 wins.
TEST_F(CliTest, StrictEndsWithThreeWhenATargetIsFlagged) {
  // Written here, since the clean journal is no fixture.
  std::ofstream(dir_ / "clean.tvx", std::ios::binary) << kCleanJournal;
  // A 2c tolerance of 0 flags a qa.tvx target; flags are no errors, so stderr stays empty while
  // the status is 3.
  TCliResult r = RunCli(dir_, "--strict --tol-2c 0 qa.tvx");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBytes(dir_ / "_qa.tvx"), ReadBytes(DataDir() + "qa.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_qa.log.txt"), ReadBytes(DataDir() + "qa.expected.log.txt"));
  // ",C" in the report proves at least one target was flagged for 2c.
  EXPECT_NE(ReadBytes(dir_ / "_qa.qa.csv").find(",C"), std::string::npos);
  EXPECT_NE(r.out.find("Two-face check: 12 targets checked,"), std::string::npos) << r.out;

  // With nothing flagged --strict ends with 0 and still writes the report.
  r = RunCli(dir_, "--strict clean.tvx");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Two-face check: 1 targets checked, 0 flagged, 0 seen in one face only; "
                       "report _clean.qa.csv\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "_clean.qa.csv"));
  // One flagged journal among clean ones is enough for 3.
  EXPECT_EQ(RunCli(dir_, "--strict --tol-2c=0 clean.tvx qa.tvx").status, 3);
  // The failed missing.tvx makes the run end with 1 even with a flagged journal before it.
  EXPECT_EQ(RunCli(dir_, "--strict --tol-2c 0 qa.tvx missing.tvx clean.tvx").status, 1);
  EXPECT_EQ(RunCli(dir_, "--qa --tol-2c 0 qa.tvx").status, 0) << "only --strict fails on flags";
}

// The report's names in UTF-8 on request; the converted journal and the log
// keep the journal's bytes.
TEST_F(CliTest, QaEncodingUtf8WritesTheReportsNamesInUtf8) {
  // 0xFB is u with double acute in Windows-1250, C5 B1 in UTF-8.
  std::ofstream(dir_ / "enc.tvx", std::ios::binary)
      << "0,ST\xfb,,,,,1.550,,,,,,,-1\r\n"
         "0,F\xfb"
         "1,10.0000,89.5959,105.300,105.300,1.600,,,,,,,-2\r\n"
         "0,F\xfb"
         "1,190.0010,270.0001,105.300,105.300,1.600,,,,,,,-2\r\n";
  // The fields after the names, the same in both encodings: 2c is 10.0000 - 190.0010 + 180 = -10",
  // index error (89.5959 + 270.0001 - 360) / 2 = 0".
  const std::string row = "2,10.0000,190.0010,-10.0,89.5959,270.0001,0.0,105.300,105.300,0.0,";
  TCliResult r = RunCli(dir_, "--qa enc.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string converted = ReadBytes(dir_ / "_enc.tvx");
  const std::string log = ReadBytes(dir_ / "_enc.log.txt");
  EXPECT_NE(ReadBytes(dir_ / "_enc.qa.csv")
                .find("\r\nST\xfb,F\xfb"
                      "1," +
                      row),
            std::string::npos);
  // Only the report's name bytes change: 0xFB becomes C5 B1.
  r = RunCli(dir_, "--qa --qa-encoding utf8 enc.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadBytes(dir_ / "_enc.qa.csv")
                .find("\r\nST\xc5\xb1,F\xc5\xb1"
                      "1," +
                      row),
            std::string::npos)
      << ReadBytes(dir_ / "_enc.qa.csv");
  // The encoding option leaves the converted journal and the log byte for byte as before, raw 0xFB
  // included.
  EXPECT_EQ(ReadBytes(dir_ / "_enc.tvx"), converted);
  EXPECT_EQ(ReadBytes(dir_ / "_enc.log.txt"), log);
  EXPECT_NE(converted.find("F\xfb"
                           "1,"),
            std::string::npos);
}

// Outside bytes never reach the terminal raw: a journal field (the
// blanks and control bytes around it are trimmed, those inside kept) is
// quoted short with its control bytes escaped, and a path with an escape sequence
// is printed escaped.
TEST_F(CliTest, ErrorsQuoteOutsideInputShortAndEscaped) {
  // Field 3 is ten x's, an ESC byte, then a mebibyte of x's, so the quoting must both cut and
  // escape it.
  std::ofstream(dir_ / "huge.tvx", std::ios::binary)
      << "0,ST1,,,,,1.550,,,,,,,-1\r\n0,P1,xxxxxxxxxx\x1b" << std::string(1 << 20, 'x')
      << ",90,,,,,,,,,,-2\r\n";
  TCliResult r = RunCli(dir_, "huge.tvx");
  EXPECT_EQ(r.status, 1);
  // The cut counts input bytes before escaping: 10 x's + ESC + 49 x's = 60 bytes, then ESC is
  // written as \x1b and an ellipsis follows.
  EXPECT_EQ(r.err, "tvx2t-cli: huge.tvx: Journal line 2, field 3: 'xxxxxxxxxx\\x1b" +
                       std::string(49, 'x') +
                       "\u2026' is not a decimal number - Native error: 30961\n");

  // The shell's single quotes hand the ESC byte to the program inside the file name.
  r = RunCli(dir_, "'e\x1b[31m.tvx'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  // rfind at position 0 checks that stderr starts with the escaped path, twice escaped in the
  // message.
  EXPECT_EQ(r.err.rfind("tvx2t-cli: e\\x1b[31m.tvx: Cannot open the journal 'e\\x1b[31m.tvx': ", 0),
            0u)
      << r.err;
}

// tvx2t-cli started with its standard output on a pipe; the signals keep
// their default action in it, whatever the test runner ignores.
struct TSpawned {
  // pid stays -1 when the pipe or the fork failed; out is the read end of the child's stdout.
  pid_t pid = -1;
  int out = -1;
};

// The child changes into `dir`, writes its stdout into the pipe and execs the program; it exits
// with 126 when chdir fails and 127 when execv fails.
TSpawned Spawn(const fs::path& dir, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // Ignored signals stay ignored across execv, so each is reset to its default action before the
    // exec.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    // argv[0] is the program's path; execv takes non-const pointers but leaves the strings alone,
    // and `args` outlives the call.
    std::vector<char*> argv{const_cast<char*>(TVX2T_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TVX2T_CLI, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // With its own write end closed the parent sees end of file once the child closes stdout or
  // exits.
  return {pid, fds[0]};
}

// What arrives on `fd` until `text` has come, the pipe ends or 30 seconds
// pass.
std::string ReadUntil(int fd, const std::string& text) {
  // Stops once `text` has arrived, the deadline passed, poll failed or timed out, or read returned
  // end of file or an error.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The time left is recomputed every round, so all the waits together stay within 30 seconds.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Opens the FIFO for writing once its reader has opened it; -1 after 30
// seconds without one.
int OpenFifoWriter(const fs::path& fifo) {
  // A nonblocking open for writing fails with ENXIO while no reader has the FIFO open; it is
  // retried every 10 ms, 3000 tries making 30 seconds.
  for (int tries = 0; tries < 3000; ++tries) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    // Any error but ENXIO cannot be cured by waiting.
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// waitpid is repeated when a signal interrupts it; the wait status is returned as it is.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The lines reach a pipe as they are printed: the first journal's lines
// arrive while the program still waits for the second journal (a FIFO no
// one has written yet).
TEST_F(CliTest, StandardOutputReachesAPipeLineByLine) {
  // A FIFO as the second journal keeps the program waiting until the test writes it.
  ASSERT_EQ(::mkfifo((dir_ / "later.tvx").c_str(), 0600), 0);
  TSpawned cli = Spawn(dir_, {"basic.tvx", "later.tvx"});
  ASSERT_GT(cli.pid, 0);
  // The first journal's last own line must arrive while the program still waits, so output is not
  // held back until exit.
  const std::string first = ReadUntil(cli.out, "Log file: _basic.log.txt\n");
  EXPECT_NE(first.find("Log file: _basic.log.txt\n"), std::string::npos) << first;
  const int fifo = OpenFifoWriter(dir_ / "later.tvx");
  EXPECT_GE(fifo, 0);
  const std::string journal = ReadBytes(DataDir() + "basic.tvx");
  // The FIFO gets the bytes of basic.tvx, and closing it ends the journal.
  EXPECT_EQ(::write(fifo, journal.data(), journal.size()), static_cast<ssize_t>(journal.size()));
  ::close(fifo);
  // The text never comes, so this reads to end of file, that is until the program closes its
  // stdout.
  const std::string rest = ReadUntil(cli.out, "\x01never");
  ::close(cli.out);
  const int status = WaitFor(cli.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(rest.find("Log file: _later.log.txt\n"), std::string::npos) << rest;
}

// The handlers are in place from the start: a run stopped while it reads
// its journal ends with 128 + the signal, not by the signal itself.
TEST_F(CliTest, ASignalEndsTheRunWith128PlusItsNumber) {
  ASSERT_EQ(::mkfifo((dir_ / "later.tvx").c_str(), 0600), 0);
  // The exit codes are 128 plus SIGINT 2, SIGTERM 15 and SIGHUP 1.
  for (const auto& [signo, code] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
    SCOPED_TRACE(signo);
    TSpawned cli = Spawn(dir_, {"later.tvx"});
    ASSERT_GT(cli.pid, 0);
    // A writer can open only once the program opened the FIFO to read, so the signal surely comes
    // while it reads the journal.
    const int fifo = OpenFifoWriter(dir_ / "later.tvx");
    EXPECT_GE(fifo, 0);
    ::kill(cli.pid, signo);
    // The FIFO stays open until the program has ended, so the signal, not end of file, ends the
    // run.
    const int status = WaitFor(cli.pid);
    ::close(fifo);
    ::close(cli.out);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself: " << status;
    EXPECT_EQ(WEXITSTATUS(status), code);
    // A run stopped by a signal leaves no converted journal.
    EXPECT_FALSE(fs::exists(dir_ / "_later.tvx"));
  }
}

}  // namespace
