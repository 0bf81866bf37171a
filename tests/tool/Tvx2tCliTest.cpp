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

TCliResult RunCli(const fs::path& dir, const std::string& args) {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  std::string command = "cd '" + dir.string() + "' && '" TVX2T_CLI "' " + args + " >'" +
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
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CliTest, UsageErrorsExitTwoAndWriteNothing) {
  for (const char* args :
       {"", "-o x.tvx basic.tvx names.tvx", "--bogus basic.tvx", "basic.tvx -o"}) {
    TCliResult r = RunCli(dir_, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("Usage: tvx2t-cli"), std::string::npos) << args;
    EXPECT_FALSE(fs::exists(dir_ / "_basic.tvx")) << args;
  }
  TCliResult help = RunCli(dir_, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-o CONVERTED"), std::string::npos);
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

}  // namespace
