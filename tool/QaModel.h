// The two-face report of one converted journal as the window holds it, and
// the Qt models that show it: the list of stations and the table of one
// station's targets.
//
// TQaJournalReport is built once, on the worker thread, from the rows the
// run hands over (moved, not copied), and is read-only from then on: the
// run's result and the report window share it through a shared_ptr, so a
// journal's rows exist once however many views look at them. The models do
// not own it; the view that sets a report on them keeps it alive.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "QaReport.h"

// A point or station name from a journal: its bytes are Windows-1250, not
// the file system's encoding.
QString FromJournalBytes(const std::string& bytes);

// The background of a flagged cell.
inline const QColor kQaFlaggedBackground(255, 199, 206);

// What each flag letter means, for tooltips and the printed report.
extern const QString kQaFlagHelp;

// One station of the report: its summary and where its rows are.
struct TQaStation {
  QString Name;  // decoded; "AP k" for a station without a station line
  // Its rows are Rows[FirstRow .. FirstRow + Stats.Targets) of the report:
  // the run reduces station after station, so a station's rows are
  // contiguous. A station whose targets were all seen once has none.
  size_t FirstRow = 0;
  TQaStationStats Stats;
  QStringList Singles;  // targets seen in one face only, journal order
};

struct TQaJournalReport {
  QString Journal;
  TQaTolerances Tolerances;
  std::vector<TQaRow> Rows;          // the run's rows, in the log's order
  std::vector<TQaStation> Stations;  // in station order
  int Flagged = 0;                   // rows with TQaRow::Flagged()
  int SingleCount = 0;               // targets seen once, over all stations

  // Takes `rows` over; `singles` are the run's targets seen once.
  static std::shared_ptr<const TQaJournalReport> Make(QString journal, std::vector<TQaRow> rows,
                                                      const std::vector<TQaSingle>& singles,
                                                      const TQaTolerances& tolerances);
};

// An angle or distance error in arc seconds as the window prints it
// ("-60.0″"); a dash when there is no value.
QString QaSecondsText(const std::optional<double>& value);

// The stations of one report: "name (jelzett: k)" with a warning icon where
// a target is flagged. Qt::UserRole gives the flagged count.
class TQaStationListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  // REQUIRES: `report` outlives its use here (null: nothing shown).
  void SetReport(const TQaJournalReport* report);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const TQaJournalReport* report_ = nullptr;  // not owned
};

// The targets of one station: every report column but the station, in file
// order, the flagged cells marked; optionally only the flagged targets.
class TQaTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The table's first column is the report's target column.
  static constexpr int kFirstColumn = kQaTarget;

  using QAbstractTableModel::QAbstractTableModel;
  // REQUIRES: `report` outlives its use here; `station` indexes its
  // Stations (or is -1: no rows).
  void SetStation(const TQaJournalReport* report, int station, bool flaggedOnly);
  // The rows shown, top to bottom.
  const std::vector<const TQaRow*>& Shown() const { return shown_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<const TQaRow*> shown_;  // into the report's rows
};
