// tvx2t-cli as a user runs it: exit status, where the files go, what is
// printed on which stream.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string DataDir() {
  const char* dir = std::getenv("KIV_TEST_DATA");
  return std::string(dir ? dir : "data") + "/tool/";
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TCliResult {
  int status;
  std::string out;
  std::string err;
};

// `env` (an env(1) command line) runs the program in another environment.
TCliResult RunCli(const fs::path& dir, const std::string& args, const std::string& env = "") {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  std::string command = "cd '" + dir.string() + "' && " + env + "'" TVX2T_CLI "' " + args + " >'" +
                        out.string() + "' 2>'" + err.string() + "'";
  int raw = std::system(command.c_str());
  TCliResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes(out), ReadBytes(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tvx2t_cli_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::copy_file(DataDir() + "basic.tvx", dir_ / "basic.tvx");
    fs::copy_file(DataDir() + "names.tvx", dir_ / "names.tvx");
    fs::copy_file(DataDir() + "qa.tvx", dir_ / "qa.tvx");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CliTest, UsageErrorsExitTwoAndWriteNothing) {
  for (const char* args :
       {"", "-o x.tvx basic.tvx names.tvx", "--bogus basic.tvx", "basic.tvx -o",
        "basic.tvx --tol-2c", "--tol-2c abc basic.tvx", "--tol-dist -1 basic.tvx",
        "--tol-index 1,5 basic.tvx", "--tol-index '' basic.tvx", "--qa"}) {
    TCliResult r = RunCli(dir_, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("Usage: tvx2t-cli"), std::string::npos) << args;
    EXPECT_FALSE(fs::exists(dir_ / "_basic.tvx")) << args;
  }
  TCliResult help = RunCli(dir_, "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"-o CONVERTED", "--qa", "--tol-2c SEC", "--tol-index SEC", "--tol-dist MM"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST_F(CliTest, ConvertsEachJournalAndGoesOnAfterAFailure) {
  TCliResult r = RunCli(dir_, "missing.tvx basic.tvx names.tvx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.tvx: Cannot open the journal"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("A(z) _basic.tvx állomány kiírva."), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(dir_ / "_basic.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_names.log.txt"), ReadBytes(DataDir() + "names.expected.log.txt"));
}

TEST_F(CliTest, OutputOptionMovesOnlyTheConvertedJournal) {
  TCliResult r = RunCli(dir_, "-o elsewhere.tvx basic.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir_ / "elsewhere.tvx"), ReadBytes(DataDir() + "basic.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_basic.log.txt"), ReadBytes(DataDir() + "basic.expected.log.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "_basic.tvx"));
  EXPECT_EQ(RunCli(dir_, "-o basic.tvx basic.tvx").status, 1) << "the journal itself";
}

TEST_F(CliTest, QaWritesTheReportAndOneSummaryLinePerJournal) {
  TCliResult r = RunCli(dir_, "--qa qa.tvx names.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Two-face check: 12 targets checked, 3 flagged; report _qa.qa.csv\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Two-face check: 2 targets checked, 1 flagged; report _names.qa.csv\n"),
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
  EXPECT_NE(r.out.find("Two-face check: 12 targets checked, 5 flagged;"), std::string::npos)
      << r.out;
  const std::string report = ReadBytes(dir_ / "_qa.qa.csv");
  EXPECT_NE(report.find(",-90.0,91.0000,269.0200,60.0,20.002,20.012,10.0,19.995,19.995,0.0,CI\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(",39.800,39.788,-11.6,\r\n"), std::string::npos) << report;

  // Without --qa: no report and no summary.
  fs::remove(dir_ / "_qa.qa.csv");
  r = RunCli(dir_, "qa.tvx");
  EXPECT_EQ(r.out.find("Two-face check"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "_qa.qa.csv"));
}

// The tool's own lines follow the message locale; the run log and the files
// do not, and neither does the exit status.
TEST_F(CliTest, OwnLinesSpeakTheLanguageOfTheMessageLocale) {
  std::ofstream(dir_ / "bad.tvx", std::ios::binary) << "0,ST1,,,,,1.550,,,,,,,-1\r\n"
                                                    << "0,P1,10,90,,,,,,,,,,x\r\n";
  const std::string hu = "env -u LC_ALL -u LC_MESSAGES LANG=hu_HU.UTF-8 ";
  const std::string en = "env -u LC_ALL -u LC_MESSAGES LANG=C ";
  auto run = [&](const std::string& env, const std::string& args) {
    return RunCli(dir_, args, env);
  };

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

  r = run(hu, "--tol-dist -1 basic.tvx");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("tvx2t-cli: a(z) --tol-dist után legalább 0 értékű szám kell, nem '-1'\n"
                        "Használat: tvx2t-cli",
                        0),
            0u)
      << r.err;
  EXPECT_NE(run(hu, "--help").out.find("Használat: tvx2t-cli"), std::string::npos);
  EXPECT_EQ(run(en, "--help").out.rfind("Usage: tvx2t-cli [OPTIONS] JOURNAL...\n", 0), 0u);

  r = run(hu, "--qa qa.tvx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("A(z) _qa.tvx állomány kiírva.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nÁtalakított jegyzőkönyv: _qa.tvx\n"
                       "Naplóállomány: _qa.log.txt\n"
                       "Két távcsőállás ellenőrzése: 12 irányzás ellenőrizve, 3 megjelölve; "
                       "jelentés: _qa.qa.csv\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadBytes(dir_ / "_qa.tvx"), ReadBytes(DataDir() + "qa.expected.tvx"));
  EXPECT_EQ(ReadBytes(dir_ / "_qa.qa.csv"), ReadBytes(DataDir() + "qa.expected.qa.csv"));
  EXPECT_EQ(ReadBytes(dir_ / "_qa.log.txt"), ReadBytes(DataDir() + "qa.expected.log.txt"));
  const TCliResult english = run(en, "--qa qa.tvx");
  EXPECT_NE(english.out.find("Converted journal: _qa.tvx\nLog file: _qa.log.txt\n"),
            std::string::npos)
      << english.out;
  EXPECT_NE(english.out.find("A(z) _qa.tvx állomány kiírva.\n"), std::string::npos) << english.out;
}

TEST_F(CliTest, AnEmptyJournalNameSaysNoJournalWasChosen) {
  TCliResult r = RunCli(dir_, "''");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No journal was chosen"), std::string::npos) << r.err;
}

}  // namespace
