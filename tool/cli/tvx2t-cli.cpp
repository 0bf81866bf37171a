// tvx2t-cli: the window's conversion for batch use. Each journal is converted
// in turn by one TConversion, exactly as the button would; a failing journal
// is reported and the next one still runs.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Conversion.h"
#include "platform/KivLocale.h"

namespace {

constexpr const char* kUsage =
    "Usage: tvx2t-cli [OPTIONS] JOURNAL...\n"
    "Reduces the two-face observations of each measurement journal (*.tvx)\n"
    "and writes, beside the journal, the converted journal (_NAME.tvx) and the\n"
    "log (_NAME.log.txt). The run-log lines go to standard output, errors to\n"
    "standard error.\n"
    "  -o CONVERTED     write the converted journal to CONVERTED instead (exactly\n"
    "                   one journal; the log keeps its name beside the journal)\n"
    "  --qa             also write the two-face quality report _NAME.qa.csv\n"
    "                   beside the log and print one summary line per journal\n"
    "  --tol-2c SEC     2c beyond SEC arc seconds is flagged C (default 60)\n"
    "  --tol-index SEC  index error beyond SEC arc seconds is flagged I\n"
    "                   (default 60)\n"
    "  --tol-dist MM    a distance difference beyond MM millimetres is flagged D\n"
    "                   (default 10)\n"
    "  --help           show this text\n"
    "Exit status: 0 all journals converted, 1 some failed, 2 usage error.\n";

int UsageError(const std::string& message) {
  std::cerr << "tvx2t-cli: " << message << "\n" << kUsage;
  return 2;
}

// A tolerance: a decimal number with '.', not negative.
bool ParseTolerance(const std::string& text, double& value) {
  return KivPlatform::ParseFloatDot(text, value) && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> journals;
  std::string output;
  bool haveOutput = false;
  bool optionsDone = false;
  bool qa = false;
  TQaTolerances tolerances;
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
    } else if (!optionsDone && arg == "--qa") {
      qa = true;
    } else if (!optionsDone && (arg == "--tol-2c" || arg == "--tol-index" || arg == "--tol-dist")) {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      double* target = arg == "--tol-2c"      ? &tolerances.C2Seconds
                       : arg == "--tol-index" ? &tolerances.IndexSeconds
                                              : &tolerances.DistanceMm;
      const std::string value = argv[++i];
      if (!ParseTolerance(value, *target)) {
        return UsageError(arg + " needs a number of at least 0, not '" + value + "'");
      }
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      journals.push_back(arg);
    }
  }
  if (journals.empty()) return UsageError("no journal given");
  if (haveOutput && journals.size() != 1) return UsageError("-o needs exactly one journal");

  TConversion conversion;
  conversion.QaEnabled = qa;
  conversion.QaTolerances = tolerances;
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
    if (qa) {
      int flagged = 0;
      for (const TQaRow& row : conversion.QaRows()) flagged += row.Flagged() ? 1 : 0;
      std::cout << "Two-face check: " << conversion.QaRows().size() << " targets checked, "
                << flagged << " flagged; report " << conversion.QaFileName() << "\n";
    }
  }
  return status;
}
