// tvx2t: the conversion window. No arguments: the window is all.
#include <QApplication>

#include "UiLanguage.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallQtTranslation(app, MessageLocale());
  TForm1 form;
  form.show();
  return app.exec();
}
