// The one place where the core's code page 936 bytes meet Qt's strings. Every text that
// goes into a widget or comes out of one passes through here.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace sg::ui {

// GBK bytes of the core -> QString. A CR LF pair becomes one line break.
QString FromGbk(std::string_view gbk);
// QString -> GBK bytes of the core.
std::string ToGbk(const QString& text);
// A Chinese literal written in UTF-8 in the source takes the same road as a core text:
// its GBK bytes first, then the QString, in the window's language.
QString Lit(std::string_view utf8_literal);
// A message or caption the core composed (GBK), in the window's language. FromGbk is for
// what the user or a site wrote (addresses, folders, chat lines), which stays as it is.
QString UiText(std::string_view gbk);

}  // namespace sg::ui
