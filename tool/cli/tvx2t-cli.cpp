// tvx2t-cli: the window's conversion for batch use. Each journal is converted
// in turn by one TConversion, exactly as the button would; a failing journal
// is reported and the next one still runs.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Conversion.h"
#include "ToolText.h"
#include "platform/KivLocale.h"

namespace {

int UsageError(const std::string& message) {
  std::cerr << "tvx2t-cli: " << message << "\n" << ToolText(TToolMsg::CliUsage);
  return 2;
}

// A tolerance: a decimal number with '.', not negative.
bool ParseTolerance(const std::string& text, double& value) {
  return KivPlatform::ParseFloatDot(text, value) && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  UseConversionMemoryPolicy();
  std::vector<std::string> journals;
  std::string output;
  bool haveOutput = false;
  bool optionsDone = false;
  bool qa = false;
  TQaTolerances tolerances;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::cout << ToolText(TToolMsg::CliUsage);
      return 0;
    }
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg == "-o") {
      if (i + 1 >= argc) return UsageError(ToolFormat(TToolMsg::CliOutputNeedsName, {}));
      if (haveOutput) return UsageError(ToolFormat(TToolMsg::CliOutputTwice, {}));
      output = argv[++i];
      haveOutput = true;
    } else if (!optionsDone && arg == "--qa") {
      qa = true;
    } else if (!optionsDone && (arg == "--tol-2c" || arg == "--tol-index" || arg == "--tol-dist")) {
      if (i + 1 >= argc) return UsageError(ToolFormat(TToolMsg::CliOptionNeedsValue, {arg}));
      double* target = arg == "--tol-2c"      ? &tolerances.C2Seconds
                       : arg == "--tol-index" ? &tolerances.IndexSeconds
                                              : &tolerances.DistanceMm;
      const std::string value = argv[++i];
      if (!ParseTolerance(value, *target)) {
        return UsageError(ToolFormat(TToolMsg::CliToleranceNotNumber, {arg, value}));
      }
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return UsageError(ToolFormat(TToolMsg::CliUnknownOption, {arg}));
    } else {
      journals.push_back(arg);
    }
  }
  if (journals.empty()) return UsageError(ToolFormat(TToolMsg::CliNoJournal, {}));
  if (haveOutput && journals.size() != 1)
    return UsageError(ToolFormat(TToolMsg::CliOutputNeedsOneJournal, {}));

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
    std::cout << ToolFormat(TToolMsg::CliConvertedJournal, {conversion.OutputFileName}) << "\n"
              << ToolFormat(TToolMsg::CliLogFile, {conversion.LogFileName}) << "\n";
    if (qa) {
      int flagged = 0;
      for (const TQaRow& row : conversion.QaRows()) flagged += row.Flagged() ? 1 : 0;
      std::cout << ToolFormat(TToolMsg::CliTwoFaceSummary,
                              {std::to_string(conversion.QaRows().size()), std::to_string(flagged),
                               conversion.QaFileName()})
                << "\n";
    }
  }
  return status;
}
