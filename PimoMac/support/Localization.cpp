#include "PimoMac/support/Localization.h"

#include "PimoMac/support/PluralForms.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTranslator>

#include <cstdlib>
#include <memory>

namespace pimo::ui {

namespace {

Language g_installed = Language::english;
QTranslator* g_translator = nullptr;

QString environmentValue(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// The catalogue keeps every text under the one context "Pimo". A widget's own
// tr() asks under its class name (or "QObject"), which would find nothing and
// leave the text English: every context is answered from "Pimo".
class OneContextTranslator : public QTranslator {
 public:
  QString translate(const char*, const char* source, const char* disambiguation, int n) const override {
    return QTranslator::translate("Pimo", source, disambiguation, n);
  }
};

}  // namespace

QString firstCharacters(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int seen = 0; seen < count; ++seen) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    end = next;
  }
  return text.left(end);
}

QString tr(const char* key) { return QCoreApplication::translate("Pimo", key); }

QString tr(const QString& key) {
  const QByteArray utf8 = key.toUtf8();
  return QCoreApplication::translate("Pimo", utf8.constData());
}

Language languageOfLocaleName(const QString& name) {
  // "zh_CN.UTF-8@euro" -> language "zh", rest "CN"; "zh-Hans-CN" -> "zh", "Hans-CN".
  QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  base.replace(QLatin1Char('-'), QLatin1Char('_'));
  const QStringList parts = base.split(QLatin1Char('_'), Qt::SkipEmptyParts);
  if (parts.isEmpty() || parts.first().compare(QLatin1String("zh"), Qt::CaseInsensitive) != 0)
    return Language::english;
  if (parts.size() == 1) return Language::simplifiedChinese;
  for (const QString& part : parts.mid(1)) {
    const QString p = part.toUpper();
    if (p == QLatin1String("HANS") || p == QLatin1String("CN") || p == QLatin1String("SG"))
      return Language::simplifiedChinese;
    if (p == QLatin1String("HANT") || p == QLatin1String("TW") || p == QLatin1String("HK") ||
        p == QLatin1String("MO"))
      return Language::english;
  }
  return Language::english;
}

Language languageFromEnvironment() {
  const QString forced = environmentValue("PIMO_LANGUAGE");
  if (!forced.isEmpty()) return languageOfLocaleName(forced);
  // LANGUAGE is a priority list; the first entry we ship (English or
  // Simplified Chinese) decides. gettext ignores it under the C locale.
  const QString locale = !environmentValue("LC_ALL").isEmpty()       ? environmentValue("LC_ALL")
                         : !environmentValue("LC_MESSAGES").isEmpty() ? environmentValue("LC_MESSAGES")
                                                                      : environmentValue("LANG");
  if (locale != QLatin1String("C") && locale != QLatin1String("POSIX")) {
    for (const QString& entry : environmentValue("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      if (languageOfLocaleName(entry) == Language::simplifiedChinese) return Language::simplifiedChinese;
      if (entry.startsWith(QLatin1String("en"), Qt::CaseInsensitive)) return Language::english;
    }
  }
  return languageOfLocaleName(locale);
}

QString languageCode(Language language) {
  return language == Language::simplifiedChinese ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

bool installCatalogue(Language language) {
  // Dates and numbers read in the interface's language: the desktop's own
  // locale when it speaks that language, else the language's.
  const QLocale desktop = QLocale::system();
  const bool chinese = language == Language::simplifiedChinese;
  if ((desktop.language() == QLocale::Chinese) == chinese)
    QLocale::setDefault(desktop);
  else
    QLocale::setDefault(chinese ? QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China)
                                : QLocale(QLocale::English, QLocale::UnitedStates));
  auto* app = QCoreApplication::instance();
  if (g_translator) {
    if (app) QCoreApplication::removeTranslator(g_translator);
    delete g_translator;
    g_translator = nullptr;
  }
  g_installed = Language::english;
  if (language == Language::english) return true;
  auto translator = std::make_unique<OneContextTranslator>();
  if (!translator->load(QStringLiteral(":/i18n/pimo_zh_CN.qm"))) return false;
  QCoreApplication::installTranslator(translator.get());
  g_translator = translator.release();
  g_installed = language;
  return true;
}

Language installedLanguage() { return g_installed; }

QString localeCountText(LocaleCount count) { return QLocale().toString(static_cast<qlonglong>(count.value)); }

namespace detail {

QString formatArguments(const QString& given, const QStringList& arguments, std::uint64_t ones, std::uint64_t counts) {
  const QString text = counts != 0 && g_installed == Language::english ? englishPluralText(given, ones, counts) : given;
  QString out;
  out.reserve(text.size() + 16);
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('%') || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const QStringView rest = QStringView(text).mid(i + 1);
    qsizetype length = 0;
    if (rest.startsWith(QLatin1String("lld")))
      length = 3;
    else if (rest.startsWith(QLatin1Char('@')))
      length = 1;
    else if (rest.startsWith(QLatin1Char('%'))) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    if (length == 0) {
      out += c;
      continue;
    }
    // A placeholder without an argument stays as written.
    out += next < arguments.size() ? arguments.at(next) : text.mid(i, length + 1);
    ++next;
    i += length;
  }
  return out;
}

}  // namespace detail
}  // namespace pimo::ui
