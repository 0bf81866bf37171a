// tvx2t-cli: the window's conversion for batch use. Each journal is converted
// in turn by one TConversion, exactly as the button would; a failing journal
// is reported and the next one still runs.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Conversion.h"

namespace {

constexpr const char* kUsage =
    "Usage: tvx2t-cli [-o CONVERTED] JOURNAL...\n"
    "Reduces the two-face observations of each measurement journal (*.tvx)\n"
    "and writes, beside the journal, the converted journal (_NAME.tvx) and the\n"
    "log (_NAME.log.txt). The run-log lines go to standard output, errors to\n"
    "standard error.\n"
    "  -o CONVERTED  write the converted journal to CONVERTED instead (exactly\n"
    "                one journal; the log keeps its name beside the journal)\n"
    "  --help        show this text\n"
    "Exit status: 0 all journals converted, 1 some failed, 2 usage error.\n";

int UsageError(const std::string& message) {
  std::cerr << "tvx2t-cli: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> journals;
  std::string output;
  bool haveOutput = false;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg == "-o") {
      if (i + 1 >= argc) return UsageError("-o needs a file name");
      if (haveOutput) return UsageError("-o given twice");
      output = argv[++i];
      haveOutput = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      journals.push_back(arg);
    }
  }
  if (journals.empty()) return UsageError("no journal given");
  if (haveOutput && journals.size() != 1) return UsageError("-o needs exactly one journal");

  TConversion conversion;
  int status = 0;
  for (const std::string& journal : journals) {
    conversion.ChooseJournal(journal);
    if (haveOutput) conversion.ChooseOutput(output);
    try {
      conversion.Run();
    } catch (const std::exception& e) {
      for (const std::string& line : conversion.LOG) std::cout << line << "\n";
      std::cout.flush();
      std::cerr << "tvx2t-cli: " << journal << ": " << e.what() << "\n";
      status = 1;
      continue;
    }
    for (const std::string& line : conversion.LOG) std::cout << line << "\n";
    std::cout << "Converted journal: " << conversion.OutputFileName << "\n"
              << "Log file: " << conversion.LogFileName << "\n";
  }
  return status;
}
