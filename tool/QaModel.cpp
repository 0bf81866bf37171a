/*
 * Builds the shared read-only report from a run's rows and one-face targets, and serves it to two
 * Qt models. TQaJournalReport::Make groups the rows into stations through QaStationStats and
 * records where each station's rows start. The models then index into that report through raw
 * pointers. TQaStationListModel lists the stations, and TQaTableModel shows one station's slice of
 * Rows, optionally filtered to the flagged targets. Both models rely on the report staying alive
 * and unchanged after SetReport or SetStation.
 */
#include "QaModel.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyle>
#include <map>

#include "platform/KivText.h"

namespace {

constexpr const char* kHeaders[kQaColumnCount] = {
    "Állomás",      "Pont",      "n",       "Hz I",     "Hz II",       "2c [″]",   "Z I",
    "Z II",         "Index [″]", "Ferde I", "Ferde II", "ΔFerde [mm]", "Vízsz. I", "Vízsz. II",
    "ΔVízsz. [mm]", "Jelzés"};

const QColor kFlaggedText(156, 0, 6);

}  // namespace

const QString kQaFlagHelp = QStringLiteral(
    "C: a kollimációs hiba (2c) a tűrésen kívül\n"
    "I: az indexhiba a tűrésen kívül\n"
    "D: a két távolság eltérése a tűrésen kívül\n"
    "F: az első leolvasás II. távcsőállásban\n"
    "M: kettőnél több leolvasás, a továbbiak nincsenek felhasználva\n"
    "W: a Hz középérték 180°-kal fordítva\n"
    "H: a két leolvasás jelmagassága (7. mező) eltér\n"
    "S: mindkét leolvasás egy távcsőállásban (nincs átfordítás; 2c és index üres)\n"
    "Jelzett irányzás: C, I, D, H vagy S; az F, M és W csak megjegyzés.");

QString FromJournalBytes(const std::string& bytes) {
  return QString::fromStdString(KivPlatform::AnsiToUtf8(bytes));
}

QString QaSecondsText(const std::optional<double>& value) {
  return value ? QString::fromStdString(FormatQaTenths(*value)) + QStringLiteral("″")
               : QStringLiteral("–");
}

std::shared_ptr<const TQaJournalReport> TQaJournalReport::Make(
    QString journal, std::vector<TQaRow> rows, const std::vector<TQaSingle>& singles,
    const TQaTolerances& tolerances) {
  auto report = std::make_shared<TQaJournalReport>();
  report->Journal = std::move(journal);
  report->Tolerances = tolerances;
  report->Rows = std::move(rows);
  // Stations in their run order; one whose every target was seen once has
  // no rows but still belongs in the list.
  std::map<int, TQaStation> byIndex;
  // Running offset into Rows. QaStationStats yields stations in row order, so for Targets 3 then 2
  // the FirstRow values are 0 and 3.
  size_t first = 0;
  for (TQaStationStats& s : QaStationStats(report->Rows)) {
    // The map keyed by StationIndex puts stations with rows and stations with only singles into
    // one ordered set.
    TQaStation& station = byIndex[s.StationIndex];
    station.FirstRow = first;
    first += static_cast<size_t>(s.Targets);
    report->Flagged += s.Flagged;
    station.Stats = std::move(s);
  }
  for (const TQaSingle& single : singles) {
    TQaStation& station = byIndex[single.StationIndex];
    // A station reached only through singles was default-created by operator[] with Targets 0. It
    // takes its number and name from the single, and FirstRow = Rows.size() so its row slice is
    // empty.
    if (station.Stats.Targets == 0) {
      station.Stats.StationIndex = single.StationIndex;
      station.Stats.Station = single.Station;
      station.FirstRow = report->Rows.size();
    }
    station.Singles << FromJournalBytes(single.Target);
  }
  report->SingleCount = static_cast<int>(singles.size());
  report->Stations.reserve(byIndex.size());
  // Map iteration is ascending StationIndex, which fixes the order of Stations.
  for (auto& [index, station] : byIndex) {
    // Fallback names are 1-based: StationIndex 0 becomes "AP 1".
    station.Name = station.Stats.Station.empty() ? QStringLiteral("AP %1").arg(index + 1)
                                                 : FromJournalBytes(station.Stats.Station);
    report->Stations.push_back(std::move(station));
  }
  return report;
}

void TQaStationListModel::SetReport(const TQaJournalReport* report) {
  // Resetting around the pointer swap makes attached views drop every index into the previous
  // report.
  beginResetModel();
  report_ = report;
  endResetModel();
}

int TQaStationListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !report_) return 0;
  return static_cast<int>(report_->Stations.size());
}

QVariant TQaStationListModel::data(const QModelIndex& index, int role) const {
  // Also covers a null report, where rowCount() is 0.
  if (!report_ || index.row() < 0 || index.row() >= rowCount()) return {};
  const TQaStation& s = report_->Stations[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: {
      QString text = QStringLiteral("%1  (jelzett: %2)").arg(s.Name).arg(s.Stats.Flagged);
      if (!s.Singles.isEmpty()) text += QStringLiteral(", egyszer mért: %1").arg(s.Singles.size());
      return text;
    }
    case Qt::DecorationRole:
      // A warning icon appears for flagged targets or one-face targets, while the colour below
      // marks flagged ones only.
      if (s.Stats.Flagged > 0 || !s.Singles.isEmpty()) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      }
      return {};
    case Qt::ForegroundRole:
      if (s.Stats.Flagged > 0) return kFlaggedText;
      return {};
    case Qt::ToolTipRole:
      return QStringLiteral("%1 irányzás, %2 jelzett, %3 csak egy távcsőállásban mért")
          .arg(s.Stats.Targets)
          .arg(s.Stats.Flagged)
          .arg(s.Singles.size());
    // Gives the raw flagged count, so callers can test it without parsing the display text.
    case Qt::UserRole:
      return s.Stats.Flagged;
    default:
      return {};
  }
}

void TQaTableModel::SetStation(const TQaJournalReport* report, int station, bool flaggedOnly) {
  beginResetModel();
  shown_.clear();
  // An out-of-range station, including -1, or a null report leaves the table empty.
  if (report && station >= 0 && station < static_cast<int>(report->Stations.size())) {
    const TQaStation& s = report->Stations[static_cast<size_t>(station)];
    // The station's rows are the contiguous range starting at FirstRow, Targets long, as set up by
    // Make.
    const size_t end = s.FirstRow + static_cast<size_t>(s.Stats.Targets);
    for (size_t r = s.FirstRow; r < end; ++r) {
      const TQaRow& row = report->Rows[r];
      // Stores pointers into report->Rows. They remain valid only while the report is alive.
      if (!flaggedOnly || row.Flagged()) shown_.push_back(&row);
    }
  }
  endResetModel();
}

int TQaTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TQaTableModel::columnCount(const QModelIndex& parent) const {
  // The station column is dropped: with kFirstColumn = kQaTarget (1), the view shows 16 - 1 = 15
  // columns.
  return parent.isValid() ? 0 : kQaColumnCount - kFirstColumn;
}

QVariant TQaTableModel::data(const QModelIndex& index, int role) const {
  if (index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
      index.column() >= columnCount()) {
    return {};
  }
  const TQaRow& row = *shown_[static_cast<size_t>(index.row())];
  // Maps a view column to a report column: view column 0 is kQaTarget, and the last one is
  // kQaFlags.
  const int column = index.column() + kFirstColumn;
  const size_t c = static_cast<size_t>(column);
  // A cell is marked when its CellFlagged entry is set, and the flags cell also whenever the row
  // is Flagged().
  const bool marked = row.CellFlagged[c] || (column == kQaFlags && row.Flagged());
  switch (role) {
    case Qt::DisplayRole:
      // Only the name is journal text; the other cells are numbers and
      // flag letters the report formatted.
      return column == kQaTarget ? FromJournalBytes(row.Texts[c])
                                 : QString::fromLatin1(row.Texts[c]);
    case Qt::TextAlignmentRole:
      return column == kQaTarget ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                 : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::BackgroundRole:
      if (marked) return kQaFlaggedBackground;
      return {};
    case Qt::ForegroundRole:
      if (marked) return kFlaggedText;
      return {};
    case Qt::FontRole:
      if (marked) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ToolTipRole:
      // The help text appears only on a non-empty flags cell, so unflagged rows carry no tooltip.
      if (column == kQaFlags && !row.Texts[c].empty()) return kQaFlagHelp;
      return {};
    default:
      return {};
  }
}

QVariant TQaTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const int column = section + kFirstColumn;
  // kHeaders is indexed by report column. Its entry 0, the station, is never reached from here.
  if (role == Qt::DisplayRole) return QString::fromUtf8(kHeaders[column]);
  if (role == Qt::ToolTipRole && column == kQaFlags) return kQaFlagHelp;
  return {};
}
