// TForm1: the tool's one window. Four buttons, the three path labels, the
// run log and a progress bar; the conversion itself is a TConversion the
// window owns and only mirrors (its LOG lines into the LOG box, its names
// into the labels). Runs go on a TRunWorker thread: while one goes on, the
// window does not touch the conversion and its buttons are disabled.
// File dialogs and the message boxes go through TForm1Dialogs so that tests
// can answer them without a person.
#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Conversion.h"
#include "QaReport.h"
#include "RunWorker.h"

class TQaView;

class QCheckBox;
class QFontMetrics;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// What the window asks of a person. The window owns its implementation.
class TForm1Dialogs {
 public:
  virtual ~TForm1Dialogs() = default;
  // The chosen journals; empty when cancelled.
  virtual QStringList OpenJournals(QWidget* parent) = 0;
  // The chosen name for the converted journal; empty when cancelled.
  virtual QString SaveConverted(QWidget* parent) = 0;
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // The end of a batch of several journals.
  virtual void ShowSummary(QWidget* parent, const QString& text, bool anyFailed) = 0;
  // The quality report's tolerances edited; nothing when cancelled.
  virtual std::optional<TQaTolerances> EditTolerances(QWidget* parent,
                                                      const TQaTolerances& current) = 0;
};

// The real dialogs: the open dialog takes one or more existing files and
// filters journals first, then all files; both dialogs add the extension
// "TVX" to a name typed without one.
class TQtForm1Dialogs : public TForm1Dialogs {
 public:
  QStringList OpenJournals(QWidget* parent) override;
  QString SaveConverted(QWidget* parent) override;
  void ShowError(QWidget* parent, const QString& text) override;
  void ShowSummary(QWidget* parent, const QString& text, bool anyFailed) override;
  std::optional<TQaTolerances> EditTolerances(QWidget* parent,
                                              const TQaTolerances& current) override;
};

// `path` fitted into `width` pixels: whole when it fits; otherwise the file
// name stays whole and the middle of the folder part gives way to an
// ellipsis. A name wider than `width` on its own is kept whole all the same.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width);

// The text of the box shown at the end of a batch: how many journals were
// converted, which have flagged targets in their report (and how many),
// each that failed with why, and which a cancel stopped or never started.
QString BatchSummary(const std::vector<TRunResult>& results);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Null dialogs: the real ones.
  explicit TForm1(std::unique_ptr<TForm1Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- handlers, as the buttons call them ---
  void FormCreate();
  void RzBitBtn1Click();
  void RzBitBtn2Click();
  void RzBitBtn3Click();
  void RzBitBtn4Click();
  // "Tűrések...": edits the report's tolerances and keeps them in the
  // user's settings.
  void SettingsClick();
  // "Jelentés": shows the report of the last run again.
  void ReportClick();
  // "Megszakítás": stops the run before its next statement; nothing of that
  // journal's outputs changes and a batch starts no further journal.
  void CancelClick();
  const TQaTolerances& Tolerances() const { return tolerances_; }

  // The journals to convert next, as chosen in the open dialog or dropped on
  // the window. Ignored while a run goes on.
  void ChooseJournals(const QStringList& paths);
  // The journals of the next run when there are several; empty for one.
  const QStringList& Batch() const { return batch_; }
  bool Running() const;

  // REQUIRES: !Running() (the worker owns the conversion during a run).
  TConversion& Conversion() { return conversion_; }

  // Controls (owned by the window through Qt's parent links).
  QPushButton* RzBitBtn1 = nullptr;
  QPushButton* RzBitBtn2 = nullptr;
  QPushButton* RzBitBtn3 = nullptr;
  QPushButton* RzBitBtn4 = nullptr;
  QLabel* RzLabel1 = nullptr;
  QLabel* RzLabel2 = nullptr;
  QLabel* RzLabel3 = nullptr;
  QLabel* RzLabel4 = nullptr;
  QFrame* RzSeparator1 = nullptr;
  QPlainTextEdit* LOG = nullptr;
  // Follows the stations of the journal being converted ("AP k/N").
  QProgressBar* Progress = nullptr;
  // Asks runs for the two-face quality report (kept in the settings).
  QCheckBox* QaCheck = nullptr;
  QPushButton* SettingsButton = nullptr;
  QPushButton* ReportButton = nullptr;  // enabled once a run has a report
  QPushButton* CancelButton = nullptr;  // enabled while a run goes on
  // The report of the last run; a window of its own, hidden until a run
  // with the report ends.
  TQaView* QaView = nullptr;

 signals:
  // A run (one journal or a whole batch) has ended and its message box, if
  // any, has been closed.
  void RunFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void ShowNames();
  void SetPathLabel(QLabel* label, const QString& path, const QString& tooltip = {});
  void SetRunning(bool running);
  void ShowLog(const QStringList& lines);
  void ShowProgress(int k, int stationCount);
  void RunStarted(int index, const QString& journal, const QString& converted,
                  const QString& logFile);
  void RunEnded(const std::vector<TRunResult>& results);

  std::unique_ptr<TForm1Dialogs> dialogs_;
  TConversion conversion_;
  QStringList batch_;
  // Declared after conversion_: destroyed (and its thread joined) first.
  std::unique_ptr<TRunWorker> worker_;
  TQaTolerances tolerances_;
  bool centred_ = false;
};
