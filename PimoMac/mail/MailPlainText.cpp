#include "PimoMac/mail/MailPlainText.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

namespace pimo::ui {

namespace {

const QHash<QString, char32_t>& namedReferences() {
  static const QHash<QString, char32_t> table{
      {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
      {"nbsp", 0x00A0},   {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},
      {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},    {"shy", 0x00AD},    {"ndash", 0x2013},
      {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C},
      {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"hellip", 0x2026}, {"bull", 0x2022},   {"middot", 0x00B7},
      {"copy", 0x00A9},   {"reg", 0x00AE},    {"trade", 0x2122},  {"euro", 0x20AC},   {"pound", 0x00A3},
      {"yen", 0x00A5},    {"cent", 0x00A2},   {"sect", 0x00A7},   {"para", 0x00B6},   {"deg", 0x00B0},
      {"plusmn", 0x00B1}, {"times", 0x00D7},  {"divide", 0x00F7}, {"laquo", 0x00AB},  {"raquo", 0x00BB},
      {"iexcl", 0x00A1},  {"iquest", 0x00BF}, {"auml", 0x00E4},   {"ouml", 0x00F6},   {"uuml", 0x00FC},
      {"Auml", 0x00C4},   {"Ouml", 0x00D6},   {"Uuml", 0x00DC},   {"szlig", 0x00DF},  {"eacute", 0x00E9},
      {"egrave", 0x00E8}, {"ecirc", 0x00EA},  {"aacute", 0x00E1}, {"agrave", 0x00E0}, {"acirc", 0x00E2},
      {"ccedil", 0x00E7}, {"ntilde", 0x00F1}, {"oacute", 0x00F3}, {"iacute", 0x00ED}, {"uacute", 0x00FA},
      {"Eacute", 0x00C9}, {"aring", 0x00E5},  {"oslash", 0x00F8}, {"aelig", 0x00E6},  {"rarr", 0x2192},
      {"larr", 0x2190},   {"hearts", 0x2665}, {"zwsp", 0x200B},   {"tab", U'\t'},     {"newline", U'\n'},
  };
  return table;
}

QString decodeReferences(const QString& text) {
  static const QRegularExpression reference(QStringLiteral("&(#[xX][0-9a-fA-F]{1,8}|#[0-9]{1,10}|[A-Za-z][A-Za-z0-9]{1,31});?"));
  QString out;
  out.reserve(text.size());
  qsizetype last = 0;
  auto it = reference.globalMatch(text);
  while (it.hasNext()) {
    const auto match = it.next();
    const QString name = match.captured(1);
    std::optional<char32_t> decoded;
    if (name.startsWith('#')) {
      bool ok = false;
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const qulonglong value = hex ? name.mid(2).toULongLong(&ok, 16) : name.mid(1).toULongLong(&ok, 10);
      if (ok) decoded = (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) ? 0xFFFD : char32_t(value);
    } else if (auto found = namedReferences().constFind(name); found != namedReferences().constEnd()) {
      decoded = *found;
    }
    if (!decoded) continue;
    out += QStringView(text).mid(last, match.capturedStart() - last);
    out += QString::fromUcs4(&*decoded, 1);
    last = match.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

// Every tag as one space: from "<" to the next ">" or the end. A scan, not
// a regular expression: a match each costs allocations, and a document of
// hundreds of thousands of tags took seconds.
QString tagsAsSpaces(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  while (from < text.size()) {
    const qsizetype open = text.indexOf(QLatin1Char('<'), from);
    if (open < 0) {
      out += QStringView(text).mid(from);
      break;
    }
    out += QStringView(text).mid(from, open - from);
    out += QLatin1Char(' ');
    const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0) break;
    from = close + 1;
  }
  return out;
}

}  // namespace

QString plainTextFromMailHTML(const QString& html) {
  using RE = QRegularExpression;
  constexpr auto options = RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption;
  static const RE blocks(QStringLiteral("<(script|style|head)\\b[^>]*>.*?</\\1\\s*>|<!--.*?(-->|$)"), options);
  static const RE hidden(
      QStringLiteral("<([a-z][a-z0-9]*)\\b[^>]*?(\\shidden(\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]*))?(?=[\\s/>])|"
                     "aria-hidden\\s*=\\s*[\"']?true\\b|style\\s*=\\s*[\"'][^\"']*(display\\s*:\\s*none|"
                     "visibility\\s*:\\s*hidden))[^>]*>.*?</\\1\\s*>"),
      options);
  QString text = html;
  text.replace(blocks, QStringLiteral(" "));
  text.replace(hidden, QStringLiteral(" "));
  text = decodeReferences(tagsAsSpaces(text));
  QString out;
  out.reserve(text.size());
  bool pendingSpace = false;
  const auto ucs = text.toUcs4();
  for (char32_t c : ucs) {
    const QChar::Category category = QChar::category(c);
    if (QChar::isSpace(c)) {
      pendingSpace = true;
      continue;
    }
    if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
    if (pendingSpace && !out.isEmpty()) out += ' ';
    pendingSpace = false;
    // Appended in place: a string per character costs an allocation each,
    // seconds for a message of megabytes.
    if (QChar::requiresSurrogates(c)) {
      out += QChar(QChar::highSurrogate(c));
      out += QChar(QChar::lowSurrogate(c));
    } else {
      out += QChar(char16_t(c));
    }
  }
  return out;
}

QString readableMessageText(const QString& plainText, const std::optional<QString>& html) {
  const QString trimmed = plainText.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  return plainTextFromMailHTML(html.value_or(QString()));
}

QString plainBodyDisplayText(const QString& plainText) {
  QString text = plainText;
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  text.truncate(end);
  return text;
}

}  // namespace pimo::ui
