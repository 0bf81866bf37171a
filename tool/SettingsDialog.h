// The tolerances of the two-face quality report: the dialog that edits them
// and where they are kept between runs (the user's QSettings).
#pragma once

#include <QDialog>

#include "QaReport.h"

class QDoubleSpinBox;
class QSettings;

// The tolerances last saved; the report's defaults where none were saved or
// a saved value is not a non-negative number.
TQaTolerances LoadTolerances(QSettings& settings);
void SaveTolerances(QSettings& settings, const TQaTolerances& tolerances);

class TSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSettingsDialog(const TQaTolerances& tolerances, QWidget* parent = nullptr);

  // The values as the fields show them.
  TQaTolerances Tolerances() const;

  // Owned by the dialog through Qt's parent links.
  QDoubleSpinBox* C2 = nullptr;        // arc seconds
  QDoubleSpinBox* Index = nullptr;     // arc seconds
  QDoubleSpinBox* Distance = nullptr;  // millimetres
};
