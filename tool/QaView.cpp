#include "QaView.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "RunWorker.h"

namespace {

constexpr const char* kHeaders[kQaColumnCount] = {
    "Állomás",      "Pont",      "n",       "Hz I",     "Hz II",       "2c [″]",   "Z I",
    "Z II",         "Index [″]", "Ferde I", "Ferde II", "ΔFerde [mm]", "Vízsz. I", "Vízsz. II",
    "ΔVízsz. [mm]", "Jelzés"};

const QString kFlagHelp = QStringLiteral(
    "C: a kollimációs hiba (2c) a tűrésen kívül\n"
    "I: az indexhiba a tűrésen kívül\n"
    "D: a két távolság eltérése a tűrésen kívül\n"
    "F: az első leolvasás II. távcsőállásban\n"
    "M: kettőnél több leolvasás, a továbbiak nincsenek felhasználva\n"
    "W: a Hz középérték 180°-kal fordítva\n"
    "H: a két leolvasás jelmagassága eltér\n"
    "S: mindkét leolvasás ugyanabban a távcsőállásban\n"
    "Az F, M és W csak megjegyzés: a pontot nem jelöli meg.");

const QColor kFlaggedText(156, 0, 6);
const QString kDash = QStringLiteral("–");

QString Seconds(const std::optional<double>& value) {
  return value ? QString::fromStdString(FormatQaTenths(*value)) + QStringLiteral("″") : kDash;
}

QString StatsText(const TQaStationStats& s) {
  auto part = [](const QString& name, int count, const std::optional<double>& mean,
                 const std::optional<double>& sd) {
    return QStringLiteral("%1: átlag %2, szórás %3 (%4 irányzás)")
        .arg(name, Seconds(mean), Seconds(sd))
        .arg(count);
  };
  return part(QStringLiteral("2c"), s.CountC2, s.MeanC2, s.SdC2) + QStringLiteral("   ·   ") +
         part(QStringLiteral("Indexhiba"), s.CountIndex, s.MeanIndex, s.SdIndex) +
         QStringLiteral("   ·   Jelzett: %1/%2").arg(s.Flagged).arg(s.Targets);
}

QTableWidget* StationTable(const std::vector<const TQaRow*>& rows, QWidget* parent) {
  const int columns = kQaColumnCount - TQaView::kFirstColumn;
  auto* table = new QTableWidget(static_cast<int>(rows.size()), columns, parent);
  QStringList headers;
  for (int c = TQaView::kFirstColumn; c < kQaColumnCount; ++c) headers << kHeaders[c];
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeaderItem(kQaFlags - TQaView::kFirstColumn)->setToolTip(kFlagHelp);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  QFont bold = table->font();
  bold.setBold(true);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TQaRow& row = *rows[static_cast<size_t>(r)];
    for (int c = TQaView::kFirstColumn; c < kQaColumnCount; ++c) {
      auto* item = new QTableWidgetItem(FromLocalBytes(row.Texts[static_cast<size_t>(c)]));
      if (c != kQaTarget) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (row.CellFlagged[static_cast<size_t>(c)] || (c == kQaFlags && row.Flagged())) {
        item->setBackground(kQaFlaggedBackground);
        item->setForeground(kFlaggedText);
        item->setFont(bold);
      }
      // Notes alone do not mark the cell, but their letters still need saying.
      if (c == kQaFlags && !row.Texts[kQaFlags].empty()) item->setToolTip(kFlagHelp);
      table->setItem(r, c - TQaView::kFirstColumn, item);
    }
  }
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
  return table;
}

// 2c and the index error per target as bars; a value that cannot be
// computed shows as no bar (0) and its target as "name (–)". The value axis
// reaches at least the larger angle tolerance, so small errors look small.
QChartView* StationChart(const std::vector<const TQaRow*>& rows, const TQaTolerances& tolerances,
                         QWidget* parent) {
  auto* c2 = new QBarSet(QStringLiteral("2c [″]"));
  auto* index = new QBarSet(QStringLiteral("Indexhiba [″]"));
  QStringList targets;
  double extent = std::max(tolerances.C2Seconds, tolerances.IndexSeconds);
  for (const TQaRow* row : rows) {
    QString name = FromLocalBytes(row->Target);
    if (!row->C2 || !row->Index) name += QStringLiteral(" (–)");
    // Equal names at one station would merge into one category.
    while (targets.contains(name)) name += QLatin1Char(' ');
    targets << name;
    // The values as the table prints them (tenths), so bar and cell agree.
    const double c2Value = QString::fromStdString(row->Texts[kQaC2]).toDouble();
    const double indexValue = QString::fromStdString(row->Texts[kQaIndex]).toDouble();
    *c2 << c2Value;
    *index << indexValue;
    extent = std::max({extent, std::fabs(c2Value), std::fabs(indexValue)});
  }
  auto* series = new QBarSeries;
  series->append(c2);
  series->append(index);
  auto* chart = new QChart;
  chart->addSeries(series);
  auto* axisX = new QBarCategoryAxis;
  axisX->append(targets);
  chart->addAxis(axisX, Qt::AlignBottom);
  series->attachAxis(axisX);
  auto* axisY = new QValueAxis;
  axisY->setRange(-extent * 1.1, extent * 1.1);
  axisY->setTitleText(QStringLiteral("szögmásodperc"));
  chart->addAxis(axisY, Qt::AlignLeft);
  series->attachAxis(axisY);
  chart->legend()->setAlignment(Qt::AlignBottom);
  auto* view = new QChartView(chart, parent);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(220);
  return view;
}

}  // namespace

TQaView::TQaView(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Kétállású ellenőrzés"));
  resize(1000, 660);
  Journals = new QComboBox(this);
  Summary = new QLabel(this);
  Stations = new QTabWidget(this);
  auto* top = new QHBoxLayout;
  top->addWidget(Journals);
  top->addWidget(Summary, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(Stations, 1);
  connect(Journals, &QComboBox::currentIndexChanged, this, [this](int i) { ShowJournal(i); });
  connect(Stations, &QTabWidget::currentChanged, this, [this](int tab) { BuildPage(tab); });
}

void TQaView::ShowReports(std::vector<TJournal> journals, const TQaTolerances& tolerances) {
  journals_ = std::move(journals);
  tolerances_ = tolerances;
  const QSignalBlocker blocker(Journals);
  Journals->clear();
  for (const TJournal& j : journals_) Journals->addItem(j.journal);
  Journals->setVisible(journals_.size() > 1);
  Journals->setCurrentIndex(0);
  ShowJournal(0);
}

void TQaView::ShowJournal(int index) {
  pages_.clear();
  while (Stations->count() > 0) {
    std::unique_ptr<QWidget> page(Stations->widget(0));
    Stations->removeTab(0);
  }
  const QString limits = QStringLiteral("Tűrések: 2c %1″, index %2″, távolság %3 mm")
                             .arg(QString::fromStdString(FormatQaTenths(tolerances_.C2Seconds)),
                                  QString::fromStdString(FormatQaTenths(tolerances_.IndexSeconds)),
                                  QString::fromStdString(FormatQaTenths(tolerances_.DistanceMm)));
  if (index < 0 || index >= static_cast<int>(journals_.size())) {
    Summary->setText(limits);
    return;
  }
  const TJournal& journal = journals_[static_cast<size_t>(index)];
  const std::vector<TQaRow>& rows = journal.rows;
  const std::vector<TQaStationStats> stats = QaStationStats(rows);
  const auto flagged =
      std::count_if(rows.begin(), rows.end(), [](const TQaRow& r) { return r.Flagged(); });
  Summary->setToolTip(journal.journal);
  Summary->setText(
      QFileInfo(journal.journal).fileName() + QStringLiteral("   ·   ") + limits +
      (rows.empty()
           ? QStringLiteral("   ·   Nincs két távcsőállásban mért irányzás.")
           : QStringLiteral("   ·   %1 irányzás, %2 jelzett").arg(rows.size()).arg(flagged)));
  // A large journal has a thousand stations or more: each tab gets its
  // table and chart when it is first shown, not all of them up front.
  std::map<int, std::vector<const TQaRow*>> rowsByStation;
  for (const TQaRow& r : rows) rowsByStation[r.StationIndex].push_back(&r);
  const QSignalBlocker blocker(Stations);
  for (const TQaStationStats& s : stats) {
    TStationPage pending;
    pending.stats = s;
    pending.rows = std::move(rowsByStation[s.StationIndex]);
    pages_.push_back(std::move(pending));
    const QString title = s.Station.empty() ? QStringLiteral("AP %1").arg(s.StationIndex + 1)
                                            : FromLocalBytes(s.Station);
    const int tab = Stations->addTab(new QWidget, title);
    if (s.Flagged > 0)
      Stations->setTabIcon(tab, style()->standardIcon(QStyle::SP_MessageBoxWarning));
  }
  BuildPage(Stations->currentIndex());
}

void TQaView::BuildPage(int tab) const {
  if (tab < 0 || tab >= static_cast<int>(pages_.size())) return;
  TStationPage& pending = pages_[static_cast<size_t>(tab)];
  if (pending.built) return;
  pending.built = true;
  QWidget* page = Stations->widget(tab);
  auto* splitter = new QSplitter(Qt::Vertical, page);
  splitter->addWidget(StationTable(pending.rows, splitter));
  auto* statsLabel = new QLabel(StatsText(pending.stats), page);
  statsLabel->setObjectName(QStringLiteral("stats"));
  splitter->addWidget(StationChart(pending.rows, tolerances_, splitter));
  splitter->setSizes({240, 360});
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(statsLabel);
  layout->addWidget(splitter, 1);
}

QTableWidget* TQaView::Table(int tab) const {
  BuildPage(tab);
  QWidget* page = Stations->widget(tab);
  return page ? page->findChild<QTableWidget*>() : nullptr;
}

QLabel* TQaView::Stats(int tab) const {
  BuildPage(tab);
  QWidget* page = Stations->widget(tab);
  return page ? page->findChild<QLabel*>(QStringLiteral("stats")) : nullptr;
}

QChartView* TQaView::Chart(int tab) const {
  BuildPage(tab);
  QWidget* page = Stations->widget(tab);
  return page ? page->findChild<QChartView*>() : nullptr;
}
