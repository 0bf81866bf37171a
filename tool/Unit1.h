// TForm1: the tool's one window. Four buttons, the three path labels and the
// run log; the conversion itself is a TConversion the window owns and only
// mirrors (its LOG lines into the LOG box, its names into the labels).
// File dialogs and the error box go through TForm1Dialogs so that tests can
// answer them without a person.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "Conversion.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// What the window asks of a person. The window owns its implementation.
class TForm1Dialogs {
 public:
  virtual ~TForm1Dialogs() = default;
  // The chosen journal, or nothing when cancelled.
  virtual std::optional<QString> OpenJournal(QWidget* parent) = 0;
  // The chosen name for the converted journal, or nothing when cancelled.
  virtual std::optional<QString> SaveConverted(QWidget* parent) = 0;
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
};

// The real dialogs: the open dialog filters journals first, then all files,
// and both dialogs add the extension "TVX" to a name typed without one.
class TQtForm1Dialogs : public TForm1Dialogs {
 public:
  std::optional<QString> OpenJournal(QWidget* parent) override;
  std::optional<QString> SaveConverted(QWidget* parent) override;
  void ShowError(QWidget* parent, const QString& text) override;
};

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

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void ShowNames();
  void MirrorLog();

  std::unique_ptr<TForm1Dialogs> dialogs_;
  TConversion conversion_;
  bool centred_ = false;
};
