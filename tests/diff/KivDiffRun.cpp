// The differential query tester's long run, by hand:
//
//   kiv_diff_run [--seconds N] [--seed S] [--cases N] [--show N]
//
// Runs the cases of seeds S, S+1, ... (default S: from the clock, printed)
// until N seconds have passed (default 60) or N cases ran, and prints how many
// statements of each shape ran and every disagreement with its seed and its
// shrunk statements. Exit status 1 when any disagreement was found.
// --seed S --cases 1 replays one case; with KIV_DIFF_RAW set in the
// environment, each disagreement is also printed before it is shrunk. Run it at low priority (nice
// -n 10).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "KivDiff.h"

namespace {

// Set by SIGINT or SIGTERM: the run stops after the case at hand and still
// prints its counts.
volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  uint64_t seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                        std::chrono::milliseconds(1));
  long cases = -1;
  int show = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (arg == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (arg == "--cases") {
      cases = std::atol(argv[i + 1]);
    } else if (arg == "--show") {
      show = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: kiv_diff_run [--seconds N] [--seed S] [--cases N] [--show N]\n");
      return 2;
    }
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::printf("first seed %llu\n", static_cast<unsigned long long>(seed));
  const auto start = std::chrono::steady_clock::now();
  kivdiff::TStats stats;
  std::map<std::string, long> byKind;
  int shown = 0;
  for (uint64_t s = seed;; ++s) {
    if (stopRequested || (cases >= 0 && stats.Cases >= cases)) break;
    if (cases < 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    const kivdiff::TCase c = kivdiff::Generate(s);
    ++stats.Cases;
    const kivdiff::TOutcome outcome = kivdiff::RunCase(c.Statements, &stats);
    if (outcome.Message.empty()) continue;
    const std::string known = kivdiff::KnownFault(outcome, c.Statements[outcome.At]);
    if (!known.empty()) {
      ++byKind["recorded: " + known];
      continue;
    }
    if (std::getenv("KIV_DIFF_RAW"))
      std::printf("\n--- seed %llu before shrinking, statement %zu:\n%s\n%s",
                  static_cast<unsigned long long>(s), outcome.At,
                  c.Statements[outcome.At].Engine.c_str(), outcome.Message.c_str());
    const auto shrunk = kivdiff::Shrink(c.Statements, outcome.At);
    ++stats.Findings;
    const kivdiff::TOutcome last = kivdiff::RunCase(shrunk, nullptr);
    ++byKind[last.Kind + " at " + shrunk.back().Label];
    if (shown++ < show)
      std::printf("\n=== seed %llu: %s (%s)\n%s%s", static_cast<unsigned long long>(s),
                  last.Kind.c_str(), shrunk.back().Label.c_str(), kivdiff::Describe(shrunk).c_str(),
                  last.Message.c_str());
    std::fflush(stdout);
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%ld cases in %.0f s, seeds %llu..%llu; statements by shape:\n", stats.Cases, took,
              static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed + stats.Cases - 1));
  for (const auto& [label, count] : stats.Ran) std::printf("  %-40s %ld\n", label.c_str(), count);
  std::printf("rejected by both: %ld\ndisagreements: %ld\n", stats.BothFailed, stats.Findings);
  for (const auto& [kind, count] : byKind) std::printf("  %-40s %ld\n", kind.c_str(), count);
  return stats.Findings > 0 ? 1 : 0;
}
