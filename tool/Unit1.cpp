#include "Unit1.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <exception>

namespace {

QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes);
}
std::string ToBytes(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

// Tahoma 8 pt (11 pixels high) where installed, otherwise the closest plain
// sans-serif face at the same height.
QFont WindowFont() {
  QFont font;
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    font.setFamily(QStringLiteral("Tahoma"));
  } else {
    font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(11);
  return font;
}

QLabel* PathLabel(QWidget* parent, int top, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setGeometry(160, top, 569, 13);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

std::optional<QString> TQtForm1Dialogs::OpenJournal(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(
      {QStringLiteral("Terravo állomány (*.tvx)"), QStringLiteral("Minden állomány (*.*)")});
  dialog.setDefaultSuffix(QStringLiteral("TVX"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<QString> TQtForm1Dialogs::SaveConverted(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("TVX"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

void TQtForm1Dialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Terravo (2T) + log"), text);
}

TForm1::TForm1(std::unique_ptr<TForm1Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
  if (!dialogs_) dialogs_ = std::make_unique<TQtForm1Dialogs>();
  setWindowTitle(QStringLiteral("Terravo (2T) + log"));
  setFixedSize(689, 479);
  setFont(WindowFont());
  BuildControls();
  conversion_.OnLogChanged = [this] { MirrorLog(); };
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  auto button = [this](const QString& caption, int left, int top, int width) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(left, top, width, 25);
    return b;
  };
  RzBitBtn1 = button(QStringLiteral("TVX állomány"), 16, 16, 129);
  RzBitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  RzBitBtn2 = button(QStringLiteral("Mentés más néven"), 16, 47, 129);
  RzBitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  RzBitBtn3 = button(QStringLiteral("Átalakítás (2T)"), 16, 78, 129);
  RzBitBtn3->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  RzBitBtn4 = button(QStringLiteral("Vége"), 596, 416, 75);
  RzBitBtn4->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  RzLabel1 = PathLabel(this, 22, palette().color(QPalette::WindowText));
  RzLabel2 = PathLabel(this, 53, QColor(0, 0, 255));
  RzLabel4 = PathLabel(this, 84, QColor(51, 102, 255));

  RzSeparator1 = new QFrame(this);
  RzSeparator1->setGeometry(16, 120, 655, 1);
  RzSeparator1->setStyleSheet(QStringLiteral(
      "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #808080, stop:1 #f0f0f0);"));

  RzLabel3 = new QLabel(QStringLiteral("Munkafolyamat..."), this);
  RzLabel3->move(16, 136);
  RzLabel3->adjustSize();

  LOG = new QPlainTextEdit(this);
  LOG->setGeometry(16, 160, 553, 281);
  LOG->setReadOnly(true);
  LOG->setLineWrapMode(QPlainTextEdit::NoWrap);

  connect(RzBitBtn1, &QPushButton::clicked, this, [this] { RzBitBtn1Click(); });
  connect(RzBitBtn2, &QPushButton::clicked, this, [this] { RzBitBtn2Click(); });
  connect(RzBitBtn3, &QPushButton::clicked, this, [this] { RzBitBtn3Click(); });
  connect(RzBitBtn4, &QPushButton::clicked, this, [this] { RzBitBtn4Click(); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::FormCreate() {
  conversion_.StationMarker.clear();
  conversion_.LOG.clear();
  MirrorLog();
}

void TForm1::RzBitBtn1Click() {
  std::optional<QString> chosen = dialogs_->OpenJournal(this);
  if (!chosen) return;
  conversion_.ChooseJournal(ToBytes(*chosen));
  ShowNames();
}

void TForm1::RzBitBtn2Click() {
  std::optional<QString> chosen = dialogs_->SaveConverted(this);
  if (!chosen) return;
  conversion_.ChooseOutput(ToBytes(*chosen));
  RzLabel2->setText(FromBytes(conversion_.OutputFileName));
}

void TForm1::RzBitBtn3Click() {
  // The run owns no error display of its own: whatever stops it is shown
  // here, and LOG keeps the lines written so far.
  try {
    conversion_.Run();
  } catch (const std::exception& e) {
    dialogs_->ShowError(this, FromBytes(e.what()));
  }
}

void TForm1::RzBitBtn4Click() {
  close();
}

void TForm1::ShowNames() {
  RzLabel1->setText(FromBytes(conversion_.InputFileName));
  RzLabel2->setText(FromBytes(conversion_.OutputFileName));
  RzLabel4->setText(FromBytes(conversion_.LogFileName));
}

void TForm1::MirrorLog() {
  QStringList lines;
  for (const std::string& line : conversion_.LOG) lines << FromBytes(line);
  LOG->setPlainText(lines.join(QLatin1Char('\n')));
}
