// TQaView: the two-face quality report of the last run, on screen. One tab
// per station: a table of its targets with the flagged cells marked, the
// station's means and standard deviations of 2c and of the index error, and
// a chart of both per target, so the pointings to repeat stand out. After a
// batch a list chooses the journal.
//
// Owner: the window (a separate top-level window parented to it). Holds its
// own copy of the rows.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

#include "QaReport.h"

class QChartView;
class QComboBox;
class QLabel;
class QTabWidget;
class QTableWidget;

// The background of a flagged cell.
inline const QColor kQaFlaggedBackground(255, 199, 206);

class TQaView : public QWidget {
  Q_OBJECT

 public:
  struct TJournal {
    QString journal;
    std::vector<TQaRow> rows;
  };

  explicit TQaView(QWidget* parent = nullptr);

  // Replaces what the view shows: the first journal's stations.
  void ShowReports(std::vector<TJournal> journals, const TQaTolerances& tolerances);

  // The parts of station tab `tab` of the journal shown; null when there is
  // no such tab.
  QTableWidget* Table(int tab) const;
  QLabel* Stats(int tab) const;
  QChartView* Chart(int tab) const;

  // The table's columns: every report column but the station, in file order.
  static constexpr int kFirstColumn = kQaTarget;

  // Owned by the view through Qt's parent links.
  QComboBox* Journals = nullptr;  // shown for more than one journal
  QLabel* Summary = nullptr;      // tolerances and the journal's counts
  QTabWidget* Stations = nullptr;

 private:
  void ShowJournal(int index);
  // Fills station tab `tab` with its table and chart unless done before.
  // Const so that the accessors can ask for a tab the user has not opened.
  void BuildPage(int tab) const;

  // A station tab's contents, made when the tab is first shown.
  struct TStationPage {
    TQaStationStats stats;
    std::vector<const TQaRow*> rows;  // into journals_
    bool built = false;
  };

  std::vector<TJournal> journals_;
  TQaTolerances tolerances_;
  mutable std::vector<TStationPage> pages_;  // per tab of the journal shown
};
