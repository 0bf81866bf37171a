// The two-face ("2T") conversion of a measurement journal, without any window:
// the component set the main window owns (the in-memory table GCD, the
// queries Q1..Q3, the working text lists and the run log) and the run that
// the button "Átalakítás (2T)" starts. The window TForm1 and tvx2t-cli each
// own one TConversion and only call it; everything a run does goes through
// the engine's dataset components, one statement text at a time.
//
// Owner: the window or the CLI. Not thread-safe: one run at a time, on the
// owner's thread. GCD lives in the process-wide database "MEMORY", so its
// rows outlive a run; every run deletes them first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "OutputFile.h"
#include "QaReport.h"
#include "SurveyMath.h"
#include "TextLines.h"
#include "darabol.h"
#include "dataset/KivMain.h"

// The journal's numeric field forms, checked before a line goes into the
// table: a decimal number (sign, digits with an optional fraction, or a bare
// fraction, optional exponent) and a signed integer.
bool IsDecimalNumberText(std::string_view text);
bool IsIntegerText(std::string_view text);

// The lines of a file read as bytes; CR LF, LF and CR all end a line, and a
// final line end adds no empty line. Raises native 30960 with the system's
// reason (missing, a folder, unreadable). The lines are views into the
// file's bytes, which the list holds.
TTextLines ReadTextLines(const std::string& fileName);

// The local time as "hh:mm:ss" with the locale's time separator.
std::string LocalTimeText();

// The allocator policy of a program that converts journals: blocks from
// 128 KiB up are mapped on their own and given back when freed, so the
// large, short-lived blocks of a run (sorted results, growing tables, file
// buffers) do not stay in the program's heap beside the long-lived lists.
// Called once by a program's main before the first conversion; the engine
// itself leaves the allocator of the program that embeds it alone.
void UseConversionMemoryPolicy();

// Declares the table component GCD as the main window does: ten fields on
// the in-memory database "MEMORY", definitions stored, 1000 slots at a time.
// Opening the component then creates the table when it does not exist yet.
void DeclareGCD(TKivTable& table);

// The bytes of the report's names: as the journal holds them (its code
// page, Windows-1250) or converted to UTF-8.
enum class TQaEncoding { CodePage, Utf8 };

class TConversion {
 public:
  TConversion();
  ~TConversion();
  TConversion(const TConversion&) = delete;
  TConversion& operator=(const TConversion&) = delete;

  // The journal chosen in the open dialog: sets InputFileName, InputDir,
  // InputName, and derives OutputFileName ("_" before the name, same folder)
  // and LogFileName (its extension replaced by ".log.txt"). On POSIX systems
  // only '/' separates folders; on Windows '\' and '/' do, and a folder part
  // that is only a drive ("C:") gets a '\'.
  void ChooseJournal(const std::string& path);
  // Another name for the converted journal; LogFileName keeps its name.
  void ChooseOutput(const std::string& path);

  // Runs the whole conversion with the current names. Any failure raises
  // (EKivException, EKivDatabaseError or another std::exception); LOG then
  // keeps the lines written so far and no output file is half written.
  void Run();

  // When set, a run stops before its next statement once the flag is true:
  // it appends "Megszakítva: " and the time to LOG and raises native 30974
  // (TToolMsg::Cancelled), before any output file is touched; a run past its
  // last statement writes its outputs. The flag's owner sets it from any
  // thread and clears it before the next run. Not owned.
  const std::atomic<bool>* CancelFlag = nullptr;
  // The native number of that cancellation, for callers that tell it from a
  // failure.
  static constexpr int32_t kNativeCancelled = 30974;

  // Index -1 appends; any other index replaces that 0-based line. The only
  // writer of LOG.
  void WriteLogLine(const std::string& text, int index);

  // Called after every change of LOG (the window mirrors it).
  std::function<void()> OnLogChanged;
  // Called with every statement text just before it runs (inspection and
  // the benchmark's replay).
  std::function<void(const std::string&)> OnStatement;
  // Called at the start of each station, where LOG line 4 becomes
  // "AP k/N": station counts from 1 to stationCount. Runs on the thread that
  // runs Run().
  std::function<void(int station, int stationCount)> OnStationProgress;
  // The clock of the run log; tests may replace it.
  std::function<std::string()> Clock = LocalTimeText;

  // --- names, as the window shows them ---
  std::string InputFileName;
  std::string InputDir;
  std::string InputName;
  std::string OutputFileName;
  std::string LogFileName;

  // --- two-face quality report ---
  // When set, Run() fills QaRows() while it reduces and writes the report
  // (QaFileName()) after the log; the converted journal and the log are the
  // same bytes either way. Read at the start of a run.
  bool QaEnabled = false;
  TQaTolerances QaTolerances;
  // Read at the start of a run, as QaEnabled.
  TQaEncoding QaEncoding = TQaEncoding::CodePage;
  // The rows of the last run (empty when QaEnabled was not set); cleared at
  // the start of every run.
  const std::vector<TQaRow>& QaRows() const { return qaRows_; }
  // Hands the last run's rows over, leaving QaRows() empty: a caller that
  // keeps the report after the run needs no second copy of them.
  std::vector<TQaRow> TakeQaRows() {
    std::vector<TQaRow> rows;
    rows.swap(qaRows_);
    return rows;
  }
  // The targets of the last run observed only once at their station, in the
  // journal's order (empty when QaEnabled was not set).
  const std::vector<TQaSingle>& QaSingles() const { return qaSingles_; }
  // The report beside the log: LogFileName with ".log.txt" -> ".qa.csv".
  std::string QaFileName() const { return QaFileNameFor(LogFileName); }

  // --- working state of the last run ---
  std::string StationMarker;
  std::string LineBuffer;
  std::string SqlText;
  LineFields Fields;
  // The journal's lines, then renumbered; the kept lines with "<<V>>"
  // between stations (the same bytes as M_GCD1's, held jointly); the insert
  // statements; the reduced lines in station order; the same in journal
  // order; the log file's lines.
  TTextLines M_GCD1;
  TTextLines M_GCD2;
  TTextLines M_GCD3;
  TTextLines M_GCD4;
  TTextLines M_GCD5;
  TTextLines M_GCDLOG;
  // The run log; the window rewrites its lines by index.
  std::vector<std::string> LOG;

  TKivTable GCD;
  TKivQuery Q1;
  TKivQuery Q2;
  TKivQuery Q3;

 private:
  std::vector<TQaRow> qaRows_;
  std::vector<TQaSingle> qaSingles_;
  bool qaRun_ = false;  // QaEnabled as it stood when the run started
  // QaEncoding, likewise.
  TQaEncoding qaEncodingRun_ = TQaEncoding::CodePage;

  void CheckOutputNames() const;
  // Returns the number of stations.
  int PrepareJournal();
  void ReduceStations(int stationCount);
  void ReduceTarget(int station, const std::string& stationName, const std::string& name);
  void RestoreOrder();
  void WriteOutputs();
  // Raises the cancellation when CancelFlag is set.
  void StopIfCancelled();
  void ExecSql(TKivQuery& query);
  void OpenSql(TKivQuery& query);
};
