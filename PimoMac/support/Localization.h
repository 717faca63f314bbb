// The application's texts: English keys looked up in the loaded catalogue.
//
//   label->setText(tr("Loading Local Mailbox…"));
//   notice = format(tr("%lld new message(s) received."), count);
//   title = format(tr("Couldn’t open %@"), name);
//
// tr(key) translates in the context "Pimo" with the key as the source text
// and gives the key itself when the catalogue has no entry (English).
// format() fills "%lld" (integers) and "%@" (texts) in order, after the
// lookup; "%%" is a percent sign. While English is installed, a counted key
// reads in the singular where its count is 1 ("1 conversation") and a key
// that leaves the number open reads in the plural for other counts ("3 new
// messages received."; the table is PluralForms.cpp). Messages from models and user data are
// shown verbatim, never passed to tr. Inside a member of a QObject class
// write pimo::ui::tr: QObject's own static tr() hides this one and would look
// the key up in the class's context, where the catalogue has nothing.
//
// The catalogue (English or Simplified Chinese) is chosen once at start-up
// from PIMO_LANGUAGE (tests), else the first usable entry of LANGUAGE, else
// LC_ALL, LC_MESSAGES, LANG; "zh" with Simplified script or region CN/SG
// gives Chinese, anything else English.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

class QCoreApplication;

namespace pimo::ui {

enum class Language { english, simplifiedChinese };

QString tr(const char* key);
QString tr(const QString& key);

// The first `count` characters of text as a person sees them (grapheme
// clusters): how replies and messages are cut before a view shows them.
QString firstCharacters(const QString& text, int count);

// The language the environment asks for.
Language languageFromEnvironment();
// The language of one locale name ("zh_CN.UTF-8", "zh-Hans", "en_GB"), or
// english for one we do not ship.
Language languageOfLocaleName(const QString& name);
// Loads the catalogue of language into the application (replacing an earlier
// one); english needs none. Returns false when the catalogue cannot be read.
bool installCatalogue(Language language);
Language installedLanguage();
// "en" or "zh_CN".
QString languageCode(Language language);

// A count shown in the user's locale's digits and grouping ("1,234") that
// the plural forms read as the integer it is: format(text, LocaleCount{n}).
struct LocaleCount {
  std::int64_t value = 0;
};
QString localeCountText(LocaleCount count);

namespace detail {
// `ones` has bit i set when argument i is the integer 1, `counts` when it is
// an integer (the English plural forms of PluralForms.h).
QString formatArguments(const QString& text, const QStringList& arguments, std::uint64_t ones = 0,
                        std::uint64_t counts = 0);
template <typename A>
constexpr bool isInteger(const A&) {
  return (std::integral<A> && !std::is_same_v<A, bool>) || std::is_same_v<A, LocaleCount>;
}
template <typename A>
bool isIntegerOne(const A& value) {
  if constexpr (std::integral<A> && !std::is_same_v<A, bool>)
    return value == 1;
  else if constexpr (std::is_same_v<A, LocaleCount>)
    return value.value == 1;
  else
    return false;
}
template <typename A>
QString formatArgument(const A& value) {
  if constexpr (std::is_same_v<A, LocaleCount>)
    return localeCountText(value);
  else if constexpr (std::is_same_v<A, bool>)
    return value ? QStringLiteral("1") : QStringLiteral("0");
  else if constexpr (std::integral<A>)
    return QString::number(static_cast<long long>(value));
  else if constexpr (std::floating_point<A>)
    return QString::number(value);
  else
    return QString(value);
}
}  // namespace detail

template <typename... Args>
QString format(const QString& text, const Args&... args) {
  std::uint64_t ones = 0;
  std::uint64_t counts = 0;
  if constexpr (sizeof...(Args) > 0) {
    const bool isOne[] = {detail::isIntegerOne(args)...};
    const bool isCount[] = {detail::isInteger(args)...};
    for (std::size_t i = 0; i < sizeof...(Args) && i < 64; ++i) {
      if (isOne[i]) ones |= std::uint64_t{1} << i;
      if (isCount[i]) counts |= std::uint64_t{1} << i;
    }
  }
  return detail::formatArguments(text, QStringList{detail::formatArgument(args)...}, ones, counts);
}

}  // namespace pimo::ui
