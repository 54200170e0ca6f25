// The language of the windows. Their texts are written in Chinese, as the program has
// always shown them; an English catalogue, built into the program, stands in for them when
// the user's locale (or the setting "language") asks for English. Qt's own texts (the
// standard buttons, the file chooser) follow the same choice.
#pragma once

#include <QLocale>
#include <QString>
#include <string_view>

namespace sg::lang {

enum class Language { Chinese, English };

// setting: "zh" or "en" forces that language; anything else follows the locale: an
// English locale ("en_*") gets English, every other one (Chinese or unknown) Chinese.
Language ChooseLanguage(std::string_view setting, const QLocale& locale);

// Installs the translations of language on the application (Qt's own for Chinese, the
// program's English catalogue for English) and takes out those installed before.
// False when a catalogue could not be loaded; the texts then stay as written.
bool UseLanguage(Language language, const QLocale& locale = QLocale::system());
Language CurrentLanguage();
// Takes every installed translation out again: the texts as written, Qt's in English.
void DropTranslations();

// A text of the program, written in UTF-8 in the source, in the language in use.
QString Text(const char* utf8);
QString Text(const QString& text);

// A message as the core composed it: translated whole when the catalogue has it, else
// line by line, where a line may be one of the composed texts ("不能绑定%1端口") with
// its values kept. What is not the program's own (a path, a system's error text) stays.
QString Message(const QString& text);

}  // namespace sg::lang
