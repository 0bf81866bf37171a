// tvx2t-cli: the window's conversion for batch use. Each journal is converted
// in turn by one TConversion, exactly as the button would; a failing journal
// is reported and the next one still runs.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Conversion.h"
#include "OutputFile.h"
#include "ToolText.h"
#include "platform/KivLocale.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFlagged = 3;

// Every line this program prints about an error may carry outside bytes (a
// path, an argument, an engine's message quoting its input), so none of them
// reaches the terminal raw.
void PrintError(const std::string& text) {
  std::cout.flush();
  std::cerr << EscapeControlBytes("tvx2t-cli: " + text) << "\n";
}

int UsageError(const std::string& message) {
  PrintError(message);
  std::cerr << ToolText(TToolMsg::CliTryHelp) << "\n";
  return kExitUsage;
}

// A tolerance: a decimal number with '.', not negative.
bool ParseTolerance(const std::string& text, double& value) {
  return KivPlatform::ParseFloatDot(text, value) && value >= 0;
}

bool ParseEncoding(const std::string& text, TQaEncoding& encoding) {
  if (text == "cp1250") {
    encoding = TQaEncoding::CodePage;
  } else if (text == "utf8") {
    encoding = TQaEncoding::Utf8;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  InstallOutputSignalCleanup();
  // The run log is followed through pipes (a tee, a batch's log) while long
  // runs go on.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  UseConversionMemoryPolicy();
  std::vector<std::string> journals;
  std::string output;
  bool haveOutput = false;
  bool optionsDone = false;
  bool qa = false;
  bool strict = false;
  TQaTolerances tolerances;
  TQaEncoding encoding = TQaEncoding::CodePage;
  // The first option given that only means something with the report.
  std::string reportOption;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      journals.push_back(arg);
      continue;
    }
    // A long option's value may follow an '=' in the same argument.
    std::string name = arg;
    std::string value;
    bool attached = false;
    if (const size_t eq = arg.find('=');
        arg.rfind("--", 0) == 0 && eq != std::string::npos && eq > 2) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      attached = true;
    }
    auto takeValue = [&]() {
      if (attached) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    const bool flag = name == "--help" || name == "-h" || name == "--qa" || name == "--strict";
    if (flag && attached) return UsageError(ToolFormat(TToolMsg::CliOptionTakesNoValue, {name}));

    if (name == "--help" || name == "-h") {
      std::cout << ToolText(TToolMsg::CliUsage);
      return 0;
    }
    if (name == "--") {
      optionsDone = true;
    } else if (name == "-o") {
      if (i + 1 >= argc) return UsageError(ToolFormat(TToolMsg::CliOutputNeedsName, {}));
      if (haveOutput) return UsageError(ToolFormat(TToolMsg::CliOutputTwice, {}));
      output = argv[++i];
      haveOutput = true;
    } else if (name == "--qa") {
      qa = true;
    } else if (name == "--strict") {
      strict = true;
    } else if (name == "--tol-2c" || name == "--tol-index" || name == "--tol-dist") {
      if (!takeValue()) return UsageError(ToolFormat(TToolMsg::CliOptionNeedsValue, {name}));
      double* target = name == "--tol-2c"      ? &tolerances.C2Seconds
                       : name == "--tol-index" ? &tolerances.IndexSeconds
                                               : &tolerances.DistanceMm;
      if (!ParseTolerance(value, *target)) {
        return UsageError(ToolFormat(TToolMsg::CliToleranceNotNumber, {name, QuoteInput(value)}));
      }
      if (reportOption.empty()) reportOption = name;
    } else if (name == "--qa-encoding") {
      if (!takeValue()) return UsageError(ToolFormat(TToolMsg::CliOptionNeedsValue, {name}));
      if (!ParseEncoding(value, encoding)) {
        return UsageError(ToolFormat(TToolMsg::CliEncodingUnknown, {QuoteInput(value)}));
      }
      if (reportOption.empty()) reportOption = name;
    } else {
      return UsageError(ToolFormat(TToolMsg::CliUnknownOption, {QuoteInput(arg)}));
    }
  }
  const bool report = qa || strict;
  if (!report && !reportOption.empty()) {
    return UsageError(ToolFormat(TToolMsg::CliOptionNeedsReport, {reportOption}));
  }
  if (journals.empty()) return UsageError(ToolFormat(TToolMsg::CliNoJournal, {}));
  if (haveOutput && journals.size() != 1)
    return UsageError(ToolFormat(TToolMsg::CliOutputNeedsOneJournal, {}));

  TConversion conversion;
  conversion.QaEnabled = report;
  conversion.QaTolerances = tolerances;
  conversion.QaEncoding = encoding;
  // A log line is printed once a later one follows it: until then the run
  // may still rewrite it (the station counter, an "... OK").
  size_t printed = 0;
  auto printLogUpTo = [&](size_t end) {
    for (; printed < end && printed < conversion.LOG.size(); ++printed) {
      std::cout << conversion.LOG[printed] << "\n";
    }
  };
  conversion.OnLogChanged = [&] {
    if (conversion.LOG.size() > 1) printLogUpTo(conversion.LOG.size() - 1);
  };
  bool anyFailed = false;
  bool anyFlagged = false;
  for (const std::string& journal : journals) {
    conversion.ChooseJournal(journal);
    if (haveOutput) conversion.ChooseOutput(output);
    printed = 0;
    try {
      conversion.Run();
    } catch (const std::exception& e) {
      printLogUpTo(conversion.LOG.size());
      PrintError(journal + ": " + e.what());
      anyFailed = true;
      continue;
    }
    printLogUpTo(conversion.LOG.size());
    std::cout << ToolFormat(TToolMsg::CliConvertedJournal, {conversion.OutputFileName}) << "\n"
              << ToolFormat(TToolMsg::CliLogFile, {conversion.LogFileName}) << "\n";
    if (report) {
      int flagged = 0;
      for (const TQaRow& row : conversion.QaRows()) flagged += row.Flagged() ? 1 : 0;
      if (strict && flagged > 0) anyFlagged = true;
      std::cout << ToolFormat(
                       TToolMsg::CliTwoFaceSummary,
                       {std::to_string(conversion.QaRows().size()), std::to_string(flagged),
                        std::to_string(conversion.QaSingles().size()), conversion.QaFileName()})
                << "\n";
    }
  }
  return anyFailed ? kExitFailed : anyFlagged ? kExitFlagged : 0;
}
