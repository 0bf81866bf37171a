// The language of Qt's own texts (standard buttons, file dialogs): Hungarian
// under a Hungarian locale, Qt's built-in English otherwise. The window's
// captions are Hungarian whatever the locale; the tool's messages choose
// their language by the same rule (ToolText.h).
#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

// The locale the user asked messages in: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty ("C" when none is).
QLocale MessageLocale();

// Loads Qt's Hungarian translation from Qt's translation folder and installs
// it in `app` when `locale` is Hungarian. The translator belongs to `app`
// (deleting it uninstalls it). None when nothing was installed.
QTranslator* InstallQtTranslation(QCoreApplication& app, const QLocale& locale);
