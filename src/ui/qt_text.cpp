/*
 * Converts between the core's GBK byte strings and QString by way of UTF-8. Lit and UiText
 * additionally pass the result through lang::Message, so the window's language applies.
 */
#include "ui/qt_text.h"

#include "base/text.h"
#include "lang/language.h"

namespace sg::ui {

QString FromGbk(std::string_view gbk) {
  std::string utf8 = GbkToUtf8(gbk);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).replace("\r\n", "\n");
}

std::string ToGbk(const QString& text) { return Utf8ToGbk(text.toUtf8().toStdString()); }

QString Lit(std::string_view utf8_literal) { return lang::Message(FromGbk(G(utf8_literal))); }

QString UiText(std::string_view gbk) { return lang::Message(FromGbk(gbk)); }

}  // namespace sg::ui
