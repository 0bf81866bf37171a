/*
 * Builds and drives the two-face report window for a set of journal reports. The constructor lays
 * out the widgets and wires their signals. ShowReports, ShowJournal, ChooseStation, ShowStation
 * and FillChart then form one chain that is driven by journal_ and station_, and each step
 * refreshes the next. The two models point into reports_, so they are detached before the reports
 * are replaced. ReportHtml renders the shown journal for both PrintClick and SavePdf, and all user
 * prompts go through the replaceable dialogs_ object.
 */
#include "QaView.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString kCaption = QStringLiteral("Kétállású ellenőrzés");

// Wraps FormatQaTenths in a QString, so every tolerance on screen and on paper is formatted the
// same way.
QString Tenths(double value) {
  return QString::fromStdString(FormatQaTenths(value));
}

// Shared by the summary label and the printed header, so both show the tolerances in the same
// words.
QString LimitsText(const TQaTolerances& t) {
  return QStringLiteral("Tűrések: 2c %1″, index %2″, távolság %3 mm")
      .arg(Tenths(t.C2Seconds), Tenths(t.IndexSeconds), Tenths(t.DistanceMm));
}

// The lambda fills the three string placeholders with one multi-string arg call and then the count
// with a separate int arg, because the multi-argument overload takes only strings.
QString StatsText(const TQaStationStats& s) {
  auto part = [](const QString& name, int count, const std::optional<double>& mean,
                 const std::optional<double>& sd) {
    return QStringLiteral("%1: átlag %2, szórás %3 (%4 irányzás)")
        .arg(name, QaSecondsText(mean), QaSecondsText(sd))
        .arg(count);
  };
  return part(QStringLiteral("2c"), s.CountC2, s.MeanC2, s.SdC2) + QStringLiteral("   ·   ") +
         part(QStringLiteral("Indexhiba"), s.CountIndex, s.MeanIndex, s.SdIndex) +
         QStringLiteral("   ·   Jelzett: %1/%2").arg(s.Flagged).arg(s.Targets);
}

// Used both for the red banner and for the printed page, so their wording always matches.
QString WarningText(int flagged) {
  return QStringLiteral(
             "⚠ %1 jelzett irányzás: a 2c, az indexhiba vagy a távolság a tűrésen kívül, "
             "eltérő jelmagasság vagy átfordítás nélküli mérés.")
      .arg(flagged);
}

// The columns of the printed target list: the ones a surveyor acts on (the
// page is too narrow for every reading).
constexpr TQaColumn kPrintedColumns[] = {kQaTarget, kQaN,     kQaHz1, kQaHz2, kQaC2,   kQaZ1,
                                         kQaZ2,     kQaIndex, kQaDsd, kQaDhd, kQaFlags};

}  // namespace

// Returns true only when the dialog is accepted, so a cancelled dialog leaves PrintClick without
// printing.
bool TQtQaViewDialogs::SetUpPrinter(QWidget* parent, QPrinter& printer) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

// getSaveFileName returns an empty string on cancel, which is the contract PdfClick checks for.
QString TQtQaViewDialogs::SavePdf(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, kCaption, suggested, QStringLiteral("PDF (*.pdf)"));
}

void TQtQaViewDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, kCaption, text);
}

// Qt::Window makes this a top-level window even though it has a parent. dialogs_ starts with the
// real Qt dialogs until SetDialogs replaces them.
TQaView::TQaView(QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(std::make_unique<TQtQaViewDialogs>()) {
  setWindowTitle(kCaption);
  resize(1280, 720);
  Journals = new QComboBox(this);
  Summary = new QLabel(this);
  PrintButton = new QPushButton(QStringLiteral("Nyomtatás..."), this);
  PdfButton = new QPushButton(QStringLiteral("PDF..."), this);
  Warning = new QLabel(this);
  Warning->setWordWrap(true);
  Warning->setStyleSheet(QStringLiteral(
      "QLabel { background: #ffc7ce; color: #9c0006; font-weight: bold; padding: 4px; }"));
  // Stays hidden until ShowJournal finds a journal with flagged targets.
  Warning->hide();

  stationModel_ = new TQaStationListModel(this);
  Stations = new QListView(this);
  Stations->setModel(stationModel_);
  Stations->setUniformItemSizes(true);  // thousands of stations lay out at once
  Stations->setIconSize(QSize(16, 16));
  Stations->setEditTriggers(QAbstractItemView::NoEditTriggers);

  StationStats = new QLabel(this);
  FlaggedOnly = new QCheckBox(QStringLiteral("Csak a jelzett irányzások"), this);
  FlaggedOnly->setToolTip(kQaFlagHelp);
  tableModel_ = new TQaTableModel(this);
  Table = new QTableView(this);
  Table->setModel(tableModel_);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->verticalHeader()->setVisible(false);
  // Fixes each row at the font height plus 6 px, so a 16 px font gives 22 px rows.
  Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
  Chart = new QChartView(this);
  Chart->setRenderHint(QPainter::Antialiasing);
  Chart->setMinimumHeight(220);
  Singles = new QLabel(this);
  Singles->setWordWrap(true);
  Singles->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* top = new QHBoxLayout;
  top->addWidget(Journals);
  top->addWidget(Summary, 1);
  top->addWidget(PrintButton);
  top->addWidget(PdfButton);

  auto* station = new QWidget(this);
  auto* stationLayout = new QVBoxLayout(station);
  stationLayout->setContentsMargins(0, 0, 0, 0);
  auto* statsRow = new QHBoxLayout;
  statsRow->addWidget(StationStats, 1);
  statsRow->addWidget(FlaggedOnly);
  stationLayout->addLayout(statsRow);
  auto* tableAndChart = new QSplitter(Qt::Vertical, station);
  tableAndChart->addWidget(Table);
  tableAndChart->addWidget(Chart);
  tableAndChart->setSizes({260, 340});
  stationLayout->addWidget(tableAndChart, 1);
  stationLayout->addWidget(Singles);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(Stations);
  split->addWidget(station);
  // Only the station panel takes extra width, so the station list keeps its initial 260 px when
  // the window grows.
  split->setStretchFactor(1, 1);
  split->setSizes({260, 1020});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(Warning);
  layout->addWidget(split, 1);

  // ShowReports blocks this signal while it refills the combo, so this connection only carries
  // choices the user makes.
  connect(Journals, &QComboBox::currentIndexChanged, this, [this](int i) { ShowJournal(i); });
  // A setCurrentIndex call made by ChooseStation itself also arrives here; it stops at
  // ChooseStation's equality check.
  connect(Stations->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { ChooseStation(current.row()); });
  connect(FlaggedOnly, &QCheckBox::toggled, this, [this] { ShowStation(); });
  connect(PrintButton, &QPushButton::clicked, this, [this] { PrintClick(); });
  connect(PdfButton, &QPushButton::clicked, this, [this] { PdfClick(); });
}

TQaView::~TQaView() = default;

// PrintClick and PdfClick call through dialogs_ without a null check, so the pointer passed here
// should hold an object.
void TQaView::SetDialogs(std::unique_ptr<TQaViewDialogs> dialogs) {
  dialogs_ = std::move(dialogs);
}

const TQaJournalReport* TQaView::Shown() const {
  // Gives null for journal_ == -1 and for an empty reports_, where ShowJournal(0) is out of range.
  if (journal_ < 0 || journal_ >= static_cast<int>(reports_.size())) return nullptr;
  return reports_[static_cast<size_t>(journal_)].get();
}

void TQaView::ShowReports(std::vector<TReport> reports) {
  // The models point into the reports: let go of them before the reports go.
  journal_ = -1;
  station_ = -1;
  stationModel_->SetReport(nullptr);
  tableModel_->SetStation(nullptr, -1, false);
  reports_ = std::move(reports);
  // Without the blocker, clear, addItem and setCurrentIndex could each fire ShowJournal. The
  // explicit ShowJournal(0) below runs once, and it also runs when the list is empty.
  const QSignalBlocker blocker(Journals);
  Journals->clear();
  for (const TReport& r : reports_) {
    if (r->Flagged > 0) {
      Journals->addItem(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                        QStringLiteral("%1  (%2 jelzett)").arg(r->Journal).arg(r->Flagged));
    } else {
      Journals->addItem(r->Journal);
    }
  }
  // A single journal needs no chooser, so the combo is shown only for two or more.
  Journals->setVisible(reports_.size() > 1);
  Journals->setCurrentIndex(0);
  ShowJournal(0);
}

void TQaView::ShowJournal(int index) {
  journal_ = index;
  // Resetting station_ means the ChooseStation(0) below is never skipped as "already shown" when
  // the new journal has the same station index.
  station_ = -1;
  const TQaJournalReport* report = Shown();
  stationModel_->SetReport(report);
  if (!report) {
    Summary->clear();
    Warning->hide();
    // With station_ at -1, ShowStation clears the table, the stats and the chart.
    ShowStation();
    return;
  }
  const int rows = static_cast<int>(report->Rows.size());
  // With 12 rows, 3 flagged and SingleCount 2, the label lists 12 targets and 3 flagged, then
  // appends the 2 seen in one face only.
  QString counts = rows == 0
                       ? QStringLiteral("Nincs két távcsőállásban mért irányzás.")
                       : QStringLiteral("%1 irányzás, %2 jelzett").arg(rows).arg(report->Flagged);
  if (report->SingleCount > 0) {
    counts += QStringLiteral(", %1 csak egy távcsőállásban").arg(report->SingleCount);
  }
  Summary->setToolTip(report->Journal);
  // The label shows only the file name; the full path is in the tooltip.
  Summary->setText(QFileInfo(report->Journal).fileName() + QStringLiteral("   ·   ") +
                   LimitsText(report->Tolerances) + QStringLiteral("   ·   ") + counts);
  Warning->setText(WarningText(report->Flagged));
  Warning->setVisible(report->Flagged > 0);
  // A journal with no stations gets -1, which leaves the station panel empty.
  ChooseStation(report->Stations.empty() ? -1 : 0);
}

void TQaView::ChooseStation(int station) {
  const TQaJournalReport* report = Shown();
  // Any index outside the shown journal's stations is treated as "no station".
  if (!report || station < 0 || station >= static_cast<int>(report->Stations.size())) {
    station = -1;
  }
  // Only a repeat of the same valid station returns early; -1 always refreshes, so a journal
  // without stations still clears the panel.
  if (station == station_ && station >= 0) return;
  station_ = station;
  {
    // The list follows a choice made here; its own choice comes back here
    // and stops at the check above.
    const QModelIndex index = stationModel_->index(station, 0);
    // For -1, index() yields an invalid index, and setting it clears the list's current item.
    if (Stations->currentIndex() != index) Stations->setCurrentIndex(index);
  }
  ShowStation();
}

void TQaView::ShowStation() {
  const TQaJournalReport* report = Shown();
  // The table model is updated first because FillChart reads its filtered rows.
  tableModel_->SetStation(report, station_, FlaggedOnly->isChecked());
  if (!report || station_ < 0) {
    StationStats->clear();
    Singles->hide();
    FillChart();
    return;
  }
  const TQaStation& s = report->Stations[static_cast<size_t>(station_)];
  // The label renders rich text because of the <b> tag, so both the station name and the stats are
  // HTML-escaped.
  StationStats->setText(QStringLiteral("<b>%1</b>   ·   ").arg(s.Name.toHtmlEscaped()) +
                        StatsText(s.Stats).toHtmlEscaped());
  Singles->setText(QStringLiteral("Csak egy távcsőállásban mért (%1): %2")
                       .arg(s.Singles.size())
                       .arg(s.Singles.join(QStringLiteral(", "))));
  Singles->setVisible(!s.Singles.isEmpty());
  // Column widths follow the new station's texts.
  Table->resizeColumnsToContents();
  FillChart();
}

// 2c and the index error per target shown, as bars; a value that cannot be
// computed shows as no bar (0) and its target as "name (–)". The value axis
// reaches at least the larger angle tolerance, so small errors look small.
void TQaView::FillChart() {
  // Builds a fresh chart every time; with no journal it stays empty apart from its legend.
  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignBottom);
  if (const TQaJournalReport* report = Shown()) {
    auto* c2 = new QBarSet(QStringLiteral("2c [″]"));
    auto* index = new QBarSet(QStringLiteral("Indexhiba [″]"));
    QStringList targets;
    // Starts from the larger tolerance. With tolerances of 10 and 15 and values of 4 and -6, the
    // extent is 15 and the axis spans ±16.5; a value of 20 widens it to ±22.
    double extent = std::max(report->Tolerances.C2Seconds, report->Tolerances.IndexSeconds);
    for (const TQaRow* row : tableModel_->Shown()) {
      QString name = FromJournalBytes(row->Target);
      // A missing 2c or index value marks the name, and its text is expected to parse as 0,
      // drawing no bar.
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
    chart->addSeries(series);
    auto* axisX = new QBarCategoryAxis;
    axisX->append(targets);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    auto* axisY = new QValueAxis;
    // The 10% margin keeps the tallest bar off the chart's edge.
    axisY->setRange(-extent * 1.1, extent * 1.1);
    axisY->setTitleText(QStringLiteral("szögmásodperc"));
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
  }
  // The view gives up the old chart without deleting it.
  std::unique_ptr<QChart> old(Chart->chart());
  Chart->setChart(chart);
}

QString TQaView::ReportHtml() const {
  const TQaJournalReport* report = Shown();
  // With no journal, printing and PDF both get an empty document; their callers already return
  // early in that case.
  if (!report) return {};
  // The printed target list follows the on-screen filter.
  const bool flaggedOnly = FlaggedOnly->isChecked();
  QString html;
  html += QStringLiteral("<html><body style='font-size:8pt'>");
  html += QStringLiteral("<h2>%1: %2</h2>")
              .arg(kCaption, QFileInfo(report->Journal).fileName().toHtmlEscaped());
  // The two string placeholders are filled first, then the three counts, one int arg at a time.
  html += QStringLiteral("<p>%1<br>%2<br>%3 irányzás, %4 jelzett, %5 csak egy távcsőállásban.</p>")
              .arg(report->Journal.toHtmlEscaped(), LimitsText(report->Tolerances))
              .arg(report->Rows.size())
              .arg(report->Flagged)
              .arg(report->SingleCount);
  if (report->Flagged > 0) {
    html += QStringLiteral("<p style='color:#9c0006'><b>%1</b></p>")
                .arg(WarningText(report->Flagged).toHtmlEscaped());
  }

  html += QStringLiteral(
      "<h3>Állomások</h3><table border='1' cellspacing='0' cellpadding='2'><tr>"
      "<th>Állomás</th><th>Irányzás</th><th>Jelzett</th><th>Egyszer mért</th>"
      "<th>2c átlag</th><th>2c szórás</th><th>Index átlag</th><th>Index szórás</th></tr>");
  for (const TQaStation& s : report->Stations) {
    const TQaStationStats& st = s.Stats;
    html +=
        QStringLiteral(
            "<tr><td>%1</td><td align='right'>%2</td><td align='right'>%3</td>"
            "<td>%4</td><td align='right'>%5</td><td align='right'>%6</td>"
            "<td align='right'>%7</td><td align='right'>%8</td></tr>")
            .arg(s.Name.toHtmlEscaped())
            .arg(st.Targets)
            .arg(st.Flagged)
            .arg(s.Singles.join(QStringLiteral(", ")).toHtmlEscaped(), QaSecondsText(st.MeanC2),
                 QaSecondsText(st.SdC2), QaSecondsText(st.MeanIndex), QaSecondsText(st.SdIndex));
  }
  html += QStringLiteral("</table>");

  html += flaggedOnly ? QStringLiteral("<h3>Jelzett irányzások</h3>")
                      : QStringLiteral("<h3>Irányzások</h3>");
  html += QStringLiteral("<table border='1' cellspacing='0' cellpadding='2'><tr><th>Állomás</th>");
  const QAbstractItemModel* model = tableModel_;
  for (TQaColumn c : kPrintedColumns) {
    // kPrintedColumns index the row texts, while the model numbers its columns from kFirstColumn,
    // hence the offset.
    html += QStringLiteral("<th>%1</th>")
                .arg(model->headerData(c - TQaTableModel::kFirstColumn, Qt::Horizontal)
                         .toString()
                         .toHtmlEscaped());
  }
  html += QStringLiteral("</tr>");
  for (const TQaStation& s : report->Stations) {
    // A station's rows are contiguous, so with FirstRow 40 and 5 targets the loop covers rows 40
    // to 44.
    const size_t end = s.FirstRow + static_cast<size_t>(s.Stats.Targets);
    for (size_t r = s.FirstRow; r < end; ++r) {
      const TQaRow& row = report->Rows[r];
      if (flaggedOnly && !row.Flagged()) continue;
      html += QStringLiteral("<tr><td>%1</td>").arg(s.Name.toHtmlEscaped());
      for (TQaColumn c : kPrintedColumns) {
        const size_t i = static_cast<size_t>(c);
        const QString text =
            c == kQaTarget ? FromJournalBytes(row.Texts[i]) : QString::fromLatin1(row.Texts[i]);
        // The flags cell is highlighted for any flagged row, even when that cell itself is not
        // marked.
        const bool marked = row.CellFlagged[i] || (c == kQaFlags && row.Flagged());
        html += QStringLiteral("<td%1>%2</td>")
                    .arg(marked ? QStringLiteral(" style='background:#ffc7ce'") : QString(),
                         text.toHtmlEscaped());
      }
      html += QStringLiteral("</tr>");
    }
  }
  // The help text's line breaks become <br> so they survive in HTML.
  html += QStringLiteral("</table><p>") + kQaFlagHelp.toHtmlEscaped().replace('\n', "<br>") +
          QStringLiteral("</p></body></html>");
  return html;
}

void TQaView::PrintClick() {
  // With no journal, no printer dialog opens.
  if (!Shown()) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(kCaption);
  if (!dialogs_->SetUpPrinter(this, printer)) return;
  QTextDocument document;
  document.setHtml(ReportHtml());
  document.print(&printer);
}

void TQaView::PdfClick() {
  const TQaJournalReport* report = Shown();
  if (!report) return;
  const QFileInfo journal(report->Journal);
  // For a journal /d/a.b.txt, completeBaseName gives "a.b", so the suggestion is /d/_a.b.qa.pdf.
  const QString suggested =
      journal.dir().filePath(QStringLiteral("_%1.qa.pdf").arg(journal.completeBaseName()));
  const QString path = dialogs_->SavePdf(this, suggested);
  // An empty path means the user cancelled, so nothing is written and no error is shown.
  if (path.isEmpty()) return;
  if (!SavePdf(path)) {
    dialogs_->ShowError(this, QStringLiteral("A(z) %1 nem írható.").arg(path));
  }
}

bool TQaView::SavePdf(const QString& path) {
  if (!Shown()) return false;
  // A failed write must not leave an earlier PDF looking current.
  QFile::remove(path);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  // Landscape fits the wide target table; printing on paper keeps whatever orientation the print
  // dialog set.
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setDocName(kCaption);
  QTextDocument document;
  document.setHtml(ReportHtml());
  document.print(&printer);
  // Since the old file was removed first, a non-empty file here can only come from this write.
  return printer.printerState() != QPrinter::Error && QFileInfo(path).size() > 0;
}
