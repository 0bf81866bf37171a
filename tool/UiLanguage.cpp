/*
 * Works out the user's message locale from the environment and, when it is Hungarian, loads and
 * installs Qt's own Hungarian translation; a start-up passes the first function's result to the
 * second.
 */
#include "UiLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

QLocale MessageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    QByteArray value = qgetenv(name);
    if (value.isEmpty()) continue;
    // "hu_HU.UTF-8@euro": the codeset and modifier say nothing of the language.
    const qsizetype cut = value.indexOf('.');
    if (cut >= 0) value.truncate(cut);
    const qsizetype at = value.indexOf('@');
    if (at >= 0) value.truncate(at);
    // What remains, such as "hu_HU", names only the language and territory.
    return QLocale(QString::fromLatin1(value));
  }
  return QLocale::c();
}

QTranslator* InstallQtTranslation(QCoreApplication& app, const QLocale& locale) {
  if (locale.language() != QLocale::Hungarian) return nullptr;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_hu"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;
  }
  // Parented only after a successful install, so the application owns and later deletes it.
  translator->setParent(&app);
  return translator.release();
}
