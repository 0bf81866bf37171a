// TQaView: the two-face quality report of the last run, on screen. The
// stations are listed (each with its count of flagged targets) beside one
// table and one chart: choosing a station shows its targets with the
// flagged cells marked, its means and standard deviations of 2c and of the
// index error, a chart of both per target, and the targets it saw in one
// face only, so the pointings to repeat stand out before leaving the
// station. After a batch a list chooses the journal. The report can be
// printed or saved as PDF.
//
// A journal of 200 000 lines has thousands of stations: the view holds
// each journal's report once (shared with the run's result) and shows it
// through models, so its cost does not grow with the number of stations.
//
// Owner: the window (a separate top-level window parented to it).
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "QaModel.h"

class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPrinter;
class QPushButton;
class QTableView;

// What the report window asks of a person; tests replace it.
class TQaViewDialogs {
 public:
  virtual ~TQaViewDialogs() = default;
  // The printer set up to print on; false when cancelled.
  virtual bool SetUpPrinter(QWidget* parent, QPrinter& printer) = 0;
  // Where to save the PDF (`suggested` is the proposed name); empty when
  // cancelled.
  virtual QString SavePdf(QWidget* parent, const QString& suggested) = 0;
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
};

class TQtQaViewDialogs : public TQaViewDialogs {
 public:
  bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
  QString SavePdf(QWidget* parent, const QString& suggested) override;
  void ShowError(QWidget* parent, const QString& text) override;
};

class TQaView : public QWidget {
  Q_OBJECT

 public:
  using TReport = std::shared_ptr<const TQaJournalReport>;

  explicit TQaView(QWidget* parent = nullptr);
  ~TQaView() override;

  void SetDialogs(std::unique_ptr<TQaViewDialogs> dialogs);

  // Replaces what the view shows: the first journal, its first station.
  void ShowReports(std::vector<TReport> reports);
  // The journal shown; null when there is none.
  const TQaJournalReport* Shown() const;
  // Shows station `station` (an index into the shown journal's Stations).
  void ChooseStation(int station);
  int CurrentStation() const { return station_; }

  // The printed form: the journal's station summary, then its flagged
  // targets (all targets when the filter is off).
  QString ReportHtml() const;
  void PrintClick();
  void PdfClick();
  // Writes the printed form as a PDF file; false when it could not.
  bool SavePdf(const QString& path);

  // Owned by the view through Qt's parent links.
  QComboBox* Journals = nullptr;   // shown for more than one journal
  QLabel* Summary = nullptr;       // tolerances and the journal's counts
  QLabel* Warning = nullptr;       // shown when the journal has a flagged target
  QListView* Stations = nullptr;   // the shown journal's stations
  QLabel* StationStats = nullptr;  // the chosen station's means and deviations
  QCheckBox* FlaggedOnly = nullptr;
  QTableView* Table = nullptr;  // the chosen station's targets
  QChartView* Chart = nullptr;  // their 2c and index error
  QLabel* Singles = nullptr;    // the chosen station's targets seen once
  QPushButton* PrintButton = nullptr;
  QPushButton* PdfButton = nullptr;

 private:
  void ShowJournal(int index);
  void ShowStation();
  void FillChart();

  std::unique_ptr<TQaViewDialogs> dialogs_;
  std::vector<TReport> reports_;
  int journal_ = -1;
  int station_ = -1;
  TQaStationListModel* stationModel_ = nullptr;  // owned through Qt's parent links
  TQaTableModel* tableModel_ = nullptr;          // owned through Qt's parent links
};
