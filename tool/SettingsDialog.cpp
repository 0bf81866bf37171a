/*
 * Keeps the three two-face tolerances (2c, index error, distance difference) in QSettings under
 * fixed keys, and lets the user edit them in a form of one-decimal spin boxes with OK and Cancel.
 * LoadTolerances falls back field by field to a default-constructed TQaTolerances. SaveTolerances
 * writes the values unchecked, so filtering happens only on load. The dialog starts from the
 * tolerances it is given, Tolerances() reads the fields back, and saving after acceptance is left
 * to the caller.
 */
#include "SettingsDialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSettings>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QString kC2Key = QStringLiteral("qa/tolerance2c");
const QString kIndexKey = QStringLiteral("qa/toleranceIndex");
const QString kDistanceKey = QStringLiteral("qa/toleranceDistance");

double Stored(QSettings& settings, const QString& key, double fallback) {
  bool ok = false;
  const double value = settings.value(key).toDouble(&ok);
  return ok && value >= 0 && std::isfinite(value) ? value : fallback;
}

// Decimals and range are set before the value because a spin box starts with a maximum of 99.99,
// so a stored 120 set first would be clamped. setValue still clamps to 0..maximum and rounds to
// one decimal, so 12.34 reads back as 12.3.
QDoubleSpinBox* Field(double value, double maximum, const QString& suffix, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setDecimals(1);
  box->setRange(0, maximum);
  box->setSuffix(suffix);
  box->setValue(value);
  return box;
}

}  // namespace

TQaTolerances LoadTolerances(QSettings& settings) {
  const TQaTolerances defaults;
  TQaTolerances t;
  t.C2Seconds = Stored(settings, kC2Key, defaults.C2Seconds);
  t.IndexSeconds = Stored(settings, kIndexKey, defaults.IndexSeconds);
  t.DistanceMm = Stored(settings, kDistanceKey, defaults.DistanceMm);
  return t;
}

void SaveTolerances(QSettings& settings, const TQaTolerances& tolerances) {
  settings.setValue(kC2Key, tolerances.C2Seconds);
  settings.setValue(kIndexKey, tolerances.IndexSeconds);
  settings.setValue(kDistanceKey, tolerances.DistanceMm);
}

TSettingsDialog::TSettingsDialog(const TQaTolerances& tolerances, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tűrések"));
  C2 = Field(tolerances.C2Seconds, 3600, QStringLiteral(" ″"), this);
  Index = Field(tolerances.IndexSeconds, 3600, QStringLiteral(" ″"), this);
  Distance = Field(tolerances.DistanceMm, 10000, QStringLiteral(" mm"), this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Kollimációs hiba (2c):"), C2);
  form->addRow(QStringLiteral("Indexhiba:"), Index);
  form->addRow(QStringLiteral("Távolságok eltérése:"), Distance);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

TQaTolerances TSettingsDialog::Tolerances() const {
  TQaTolerances t;
  t.C2Seconds = C2->value();
  t.IndexSeconds = Index->value();
  t.DistanceMm = Distance->value();
  return t;
}
