#include "platform/translation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTranslator>

namespace platform {

QString TranslationFile(bool cLocale, const QStringList& uiLanguages, const QString& folder,
                        const QString& catalogue) {
  if (cLocale) return {};
  for (const QString& language : uiLanguages) {
    const QLocale locale(language);
    // Japanese is the source language: the texts as written.
    if (locale.language() == QLocale::Japanese) return {};
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) continue;
    const QString code = QLocale::languageToCode(locale.language());
    for (const QString& name : {locale.name(), code}) {
      const QString file = QStringLiteral("%1/%2_%3.qm").arg(folder, catalogue, name);
      if (QFile::exists(file)) return file;
    }
  }
  return {};
}

namespace {

// The messages locale as setlocale reads it (LC_ALL, else LC_MESSAGES, else
// LANG; none is C) is C, C.UTF-8 or POSIX.  Qt lets LANGUAGE override even
// C.UTF-8; gettext, and so every other program of the desktop, does not.
bool MessagesLocaleIsC() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) return value == "C" || value == "POSIX" || value.startsWith("C.");
  }
  return true;
}

}  // namespace

std::string InstallTranslation(std::string_view catalogue) {
  const QLocale system = QLocale::system();
  const QString file =
      TranslationFile(MessagesLocaleIsC() || system.language() == QLocale::C, system.uiLanguages(),
                      QStringLiteral(":/i18n"),
                      QString::fromUtf8(catalogue.data(), static_cast<qsizetype>(catalogue.size())));
  if (file.isEmpty()) return {};
  // Lives as long as the application: Qt keeps only a pointer.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(file) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return {};
  }
  return file.toStdString();
}

QString TranslateQ(const char* context, std::string_view sourceText) {
  const std::string text(sourceText);
  return QCoreApplication::translate(context, text.c_str());
}

QString TranslateQ(const char* context, std::string_view sourceText, int n) {
  const std::string text(sourceText);
  return QCoreApplication::translate(context, text.c_str(), nullptr, n);
}

std::string Translate(const char* context, std::string_view sourceText) {
  return TranslateQ(context, sourceText).toStdString();
}

}  // namespace platform
