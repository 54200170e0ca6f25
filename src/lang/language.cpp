#include "lang/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

namespace sg::lang {

namespace {

// Every text of the windows lives in one context: a Chinese text means the same in every
// window, and the core's messages reach the windows without a window of their own.
constexpr char kContext[] = "sitegrab";
constexpr char kCatalogue[] = ":/sitegrab/lang/sitegrab_en.qm";

// Messages that the core puts together from a fixed text and values (a port, a path, a
// count, a system's error text). The catalogue holds them with %1, %2... in place of the
// values, in the order they appear.
const char* const kComposed[] = {
    "不能绑定%1端口",
    "无法写入 %1",
    "无法捕获HTTPS：%1",
    "此网站已有%1下载。",
    "可能是发信服务器有问题。你可以稍后再试。或发邮件到QQ：%1",
    "连续 %1 个文件无法写入（%2），下载已停止：%3",
    "无法建立本机证书：%1",
    "无法绑定端口%1，网站调试程序可能已经在运行。",
    "邮件服务器可能出了问题，请稍后再试。也可以直接写信给我们：%1",
    "3. 非IE浏览器请设置一下浏览器的HTTP代理127.0.0.1 端口为%1 ",
    "如还有问题请加QQ群:%1",
    "certutil 出错：%1",
    "证书数据库：%1",
    "没有自动设置浏览器代理（%1），请在浏览器里手动设置：",
    "浏览器没有启动：%1",
};

struct Composed {
  QString source;
  QRegularExpression pattern;
};

const std::vector<Composed>& ComposedTexts() {
  static const std::vector<Composed> texts = [] {
    std::vector<Composed> out;
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    for (const char* utf8 : kComposed) {
      const QString source = QString::fromUtf8(utf8);
      QString regex = QStringLiteral("^");
      qsizetype from = 0;
      for (auto it = placeholder.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        regex += QRegularExpression::escape(source.mid(from, m.capturedStart() - from)) + QStringLiteral("(.*?)");
        from = m.capturedEnd();
      }
      regex += QRegularExpression::escape(source.mid(from)) + QStringLiteral("$");
      out.push_back({source, QRegularExpression(regex, QRegularExpression::DotMatchesEverythingOption)});
    }
    return out;
  }();
  return texts;
}

Language g_language = Language::Chinese;
std::unique_ptr<QTranslator> g_qt;
std::unique_ptr<QTranslator> g_ours;

void Drop(std::unique_ptr<QTranslator>& translator) {
  if (translator) QCoreApplication::removeTranslator(translator.get());
  translator.reset();
}

bool Install(std::unique_ptr<QTranslator>& slot, std::unique_ptr<QTranslator> translator) {
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  slot = std::move(translator);
  return true;
}

// The exact text in the catalogue, or nothing.
bool Lookup(const QString& text, QString& out) {
  if (!g_ours) return false;
  const QByteArray key = text.toUtf8();
  out = g_ours->translate(kContext, key.constData());
  return !out.isEmpty();
}

QString Line(const QString& line) {
  QString out;
  if (Lookup(line, out)) return out;
  for (const Composed& c : ComposedTexts()) {
    const QRegularExpressionMatch m = c.pattern.match(line);
    if (!m.hasMatch() || !Lookup(c.source, out)) continue;
    // The values go in one pass, so a value that holds "%2" stays as it is.
    QStringList values = m.capturedTexts().mid(1);
    // A value that is itself one of the program's texts (a reason the core named) is
    // translated too; anything else (a port, a path) stays as it is.
    for (QString& value : values)
      if (QString text; Lookup(value, text)) value = text;
    for (qsizetype i = 0; i < values.size(); ++i) out.replace(QStringLiteral("%%1").arg(i + 1), QChar(static_cast<char16_t>(0xE000 + i)));
    for (qsizetype i = 0; i < values.size(); ++i) out.replace(QChar(static_cast<char16_t>(0xE000 + i)), values[i]);
    return out;
  }
  return line;
}

}  // namespace

Language ChooseLanguage(std::string_view setting, const QLocale& locale) {
  if (setting == "en") return Language::English;
  if (setting == "zh") return Language::Chinese;
  return locale.language() == QLocale::English ? Language::English : Language::Chinese;
}

bool UseLanguage(Language language, const QLocale& locale) {
  Drop(g_qt);
  Drop(g_ours);
  g_language = language;
  if (language == Language::English) {
    // Qt's texts are English already; only the program's own need the catalogue.
    auto ours = std::make_unique<QTranslator>();
    return ours->load(QString::fromLatin1(kCatalogue)) && Install(g_ours, std::move(ours));
  }
  // Traditional script for the regions that write it, simplified for the rest (and for
  // a locale that is not Chinese at all: the window is Chinese then).
  const bool traditional = locale.language() == QLocale::Chinese && locale.script() == QLocale::TraditionalChineseScript;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto qt = std::make_unique<QTranslator>();
  const QString name = traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
  return qt->load(name, folder) && Install(g_qt, std::move(qt));
}

Language CurrentLanguage() { return g_language; }

void DropTranslations() {
  Drop(g_qt);
  Drop(g_ours);
  g_language = Language::Chinese;
}

QString Text(const char* utf8) { return Text(QString::fromUtf8(utf8)); }

QString Text(const QString& text) {
  QString out;
  return Lookup(text, out) ? out : text;
}

QString Message(const QString& text) {
  if (!g_ours || text.isEmpty()) return text;
  QString out;
  if (Lookup(text, out)) return out;
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = Line(line);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace sg::lang
