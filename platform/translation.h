// The window texts in the user's language, the Qt way: Qt Linguist
// catalogues compiled into the program (":/i18n/<catalogue>_<language>.qm",
// made by lrelease from translations/*.ts) and an installed QTranslator.
//
// The texts in the source are Japanese, the windows' own language; a text
// is marked for lupdate where it is defined (QT_TRANSLATE_NOOP with its
// context) and translated where it is shown (Translate, same context).  Without a catalogue for the user's language every
// text stays exactly as written, so Japanese and the C/POSIX locale see the
// windows unchanged.  The command line is never translated: nothing installs
// a translator there.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace platform {

// The catalogue file for a user: none ("") when the messages locale is C or
// POSIX (as gettext ignores LANGUAGE then) or when Japanese comes first;
// otherwise the first of `uiLanguages` (Qt's order: LANGUAGE's list, else
// LC_ALL, LC_MESSAGES or LANG) that has a file "<folder>/<catalogue>_<xx>.qm"
// (the full name "en_GB" tried before the language "en").
QString TranslationFile(bool cLocale, const QStringList& uiLanguages, const QString& folder,
                        const QString& catalogue);

// Installs the compiled-in catalogue `catalogue` for the user's locale as Qt
// reads it (QLocale::system()); call once, after the application object
// exists and before the first window.  Returns the file loaded, or "" when
// the source texts stay.
std::string InstallTranslation(std::string_view catalogue);

// `sourceText` of `context` in the installed language (unchanged without a
// translation), UTF-8.
std::string Translate(const char* context, std::string_view sourceText);
QString TranslateQ(const char* context, std::string_view sourceText);
// The same for a text with a count (marked QT_TRANSLATE_N_NOOP): the form
// for `n` (one CPU, two CPUs), its "%n" replaced by n, in any language.
QString TranslateQ(const char* context, std::string_view sourceText, int n);

}  // namespace platform
