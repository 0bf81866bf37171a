// tvx2t: the conversion window. Arguments: journals to convert; the
// report's check box and tolerances are the only settings kept.
#include <QApplication>

#include "Conversion.h"
#include "UiLanguage.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  UseConversionMemoryPolicy();
  QApplication app(argc, argv);
  // Where QSettings keeps the report's tolerances.
  QApplication::setOrganizationName(QStringLiteral("tvx2t"));
  QApplication::setApplicationName(QStringLiteral("tvx2t"));
  InstallQtTranslation(app, MessageLocale());
  TForm1 form;
  // Journals named on the command line (a file manager opening *.tvx files)
  // are chosen as if dropped on the window.
  QStringList journals = QApplication::arguments();
  journals.removeFirst();
  form.ChooseJournals(journals);
  form.show();
  return app.exec();
}
