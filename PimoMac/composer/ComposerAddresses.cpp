/*
 * Cuts the text of a recipient field into entries, checks and filters addresses, and reduces HTML
 * to plain text. One scanner, recipientEntrySpans, decides where an entry begins and ends; the
 * functions that read the field or replace its last entry cut the text at those spans, so they
 * agree on quotes and separators. The HTML reader is a single pass from left to right: text runs
 * are folded and decoded, tags give line breaks or nothing, and spacing is tidied at the end.
 */
#include "PimoMac/composer/ComposerAddresses.h"

#include <QtCore/QHash>

#include <optional>

namespace pimo::ui {

// Quote marks stay inside the spans. For a,"b,c"; the result is {0,1}, {2,7} and the empty {8,8}:
// the comma at 4 is quoted, the semicolon at 7 is not. After a quote that is never closed, the
// rest of the text is one entry.
QList<std::pair<qsizetype, qsizetype>> recipientEntrySpans(const QString& text) {
  QList<std::pair<qsizetype, qsizetype>> spans;
  qsizetype start = 0;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // Tested before the quote mark, so that an escaped quote is stepped over and cannot end the
    // quoted part. A backslash as the last character just ends the loop.
    if (quoted && c == u'\\') {
      ++i;
    } else if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u',' || c == u';' || c == u'\n' || c == QChar::ParagraphSeparator)) {
      spans.push_back({start, i});
      start = i + 1;
    }
  }
  // Added without a condition, even when empty: recipientBeingTyped takes the last span without
  // checking that there is one.
  spans.push_back({start, text.size()});
  return spans;
}

QString recipientBeingTyped(const QString& text) {
  // The pair is copied out, since the list it comes from is a temporary that is gone after this
  // statement.
  const auto [start, end] = recipientEntrySpans(text).constLast();
  return text.mid(start, end - start).trimmed();
}

QStringList parseRecipients(const QString& text) {
  QStringList out;
  for (const auto& [start, end] : recipientEntrySpans(text))
    if (const QString piece = text.mid(start, end - start).trimmed(); !piece.isEmpty()) out.push_back(piece);
  return out;
}

QString chooseContact(const QString& text, const QString& address) {
  QStringList kept;
  const auto spans = recipientEntrySpans(text);
  for (qsizetype i = 0; i + 1 < spans.size(); ++i)
    if (const QString entry = text.mid(spans[i].first, spans[i].second - spans[i].first).trimmed(); !entry.isEmpty())
      kept.push_back(entry);
  if (const QString chosen = address.trimmed(); !chosen.isEmpty()) kept.push_back(chosen);
  return kept.join(QStringLiteral(", "));
}

bool isValidMailAddress(const QString& entry) {
  QString address = entry.trimmed();
  const qsizetype open = address.lastIndexOf(u'<');
  const qsizetype close = address.lastIndexOf(u'>');
  if (open >= 0 && close >= 0 && open < close) address = address.mid(open + 1, close - open - 1);
  // Empty parts are kept so that the count is that of the "@" signs plus one: "ann@" gives two
  // parts and fails below on the empty domain, "a@b@c" gives three.
  const QStringList parts = address.split(u'@', Qt::KeepEmptyParts);
  if (parts.size() != 2) return false;
  const QString& local = parts[0];
  const QString& domain = parts[1];
  if (local.isEmpty() || domain.isEmpty()) return false;
  if (domain.startsWith(u'.') || domain.endsWith(u'.') || !domain.contains(u'.')) return false;
  for (const QChar c : address)
    if (c.isSpace()) return false;
  return !local.contains(QStringLiteral("..")) && !domain.contains(QStringLiteral(".."));
}

QStringList uniqueAddresses(const QStringList& addresses, const QSet<QString>& excluding) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& entry : addresses) {
    const QString trimmed = entry.trimmed();
    const QString key = trimmed.toLower();
    if (trimmed.isEmpty() || excluding.contains(key) || seen.contains(key)) continue;
    seen.insert(key);
    out.push_back(trimmed);
  }
  return out;
}

namespace {

// The character a reference names (after "&", up to and without ";"), or
// none for one this reader does not know.
std::optional<QString> referencedText(const QString& name) {
  if (name.startsWith(u'#')) {
    bool ok = false;
    // "#x41" is read as hexadecimal and "#65" as decimal; both give 65, the letter A.
    const uint code = (name.size() > 1 && (name[1] == u'x' || name[1] == u'X')) ? name.mid(2).toUInt(&ok, 16)
                                                                                 : name.mid(1).toUInt(&ok, 10);
    // A number that is malformed, zero, too large or a surrogate gives the replacement character,
    // not none, so the caller still consumes the reference.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return QString(QChar(0xFFFD));
    const char32_t unit = code;
    return QString::fromUcs4(&unit, 1);
  }
  // Names are matched with their case, so "AMP" is not found and stays in the text as written.
  static const QHash<QString, QString> named = {
      {QStringLiteral("amp"), QStringLiteral("&")},       {QStringLiteral("lt"), QStringLiteral("<")},
      {QStringLiteral("gt"), QStringLiteral(">")},        {QStringLiteral("quot"), QStringLiteral("\"")},
      {QStringLiteral("apos"), QStringLiteral("'")},      {QStringLiteral("nbsp"), QString(QChar(0xA0))},
      {QStringLiteral("copy"), QString(QChar(0xA9))},     {QStringLiteral("reg"), QString(QChar(0xAE))},
      {QStringLiteral("trade"), QString(QChar(0x2122))},  {QStringLiteral("mdash"), QString(QChar(0x2014))},
      {QStringLiteral("ndash"), QString(QChar(0x2013))},  {QStringLiteral("hellip"), QString(QChar(0x2026))},
      {QStringLiteral("lsquo"), QString(QChar(0x2018))},  {QStringLiteral("rsquo"), QString(QChar(0x2019))},
      {QStringLiteral("ldquo"), QString(QChar(0x201C))},  {QStringLiteral("rdquo"), QString(QChar(0x201D))},
      {QStringLiteral("bull"), QString(QChar(0x2022))},   {QStringLiteral("middot"), QString(QChar(0xB7))},
      {QStringLiteral("euro"), QString(QChar(0x20AC))},
  };
  const auto found = named.find(name);
  if (found == named.end()) return std::nullopt;
  return *found;
}

// Decoded text is not scanned again: "&amp;lt;" becomes "&lt;" and not "<".
QString decodeReferences(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      const qsizetype end = text.indexOf(u';', i + 1);
      // Rejects a missing ";" (end is -1), an empty name, and names over 11 characters, so a lone
      // "&" in prose does not pair with a distant ";".
      if (end > i + 1 && end - i <= 12) {
        if (auto decoded = referencedText(text.mid(i + 1, end - i - 1))) {
          out += *decoded;
          i = end;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

// Expects the name in lower case, as htmlToPlainText passes it.
bool isBlockElement(const QString& name) {
  static const QSet<QString> blocks = {
      QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("li"),  QStringLiteral("tr"),
      QStringLiteral("h1"), QStringLiteral("h2"),  QStringLiteral("h3"),  QStringLiteral("h4"),
      QStringLiteral("h5"), QStringLiteral("h6"),  QStringLiteral("ul"),  QStringLiteral("ol"),
      QStringLiteral("table"), QStringLiteral("blockquote"), QStringLiteral("pre"), QStringLiteral("hr"),
      QStringLiteral("section"), QStringLiteral("article"), QStringLiteral("header"), QStringLiteral("footer"),
      QStringLiteral("address"), QStringLiteral("dl"), QStringLiteral("dt"), QStringLiteral("dd"),
  };
  return blocks.contains(name);
}

}  // namespace

QString htmlToPlainText(const QString& html) {
  QString text;
  text.reserve(html.size());
  qsizetype i = 0;
  // Adds a break only after text that does not already end in one, so "</p><p>" gives a single
  // break and a leading block gives none.
  auto newline = [&] {
    if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
  };
  while (i < html.size()) {
    const QChar c = html[i];
    if (c != u'<') {
      const qsizetype next = html.indexOf(u'<', i);
      const qsizetype end = next < 0 ? html.size() : next;
      // Source line breaks and runs of white space are not text in HTML.
      QString run = html.mid(i, end - i);
      // Folding comes before decoding, so a character written as a reference, such as a no-break
      // space, is not folded with the source's own white space.
      run.replace(u'\r', u' ').replace(u'\n', u' ').replace(u'\t', u' ');
      while (run.contains(QStringLiteral("  "))) run.replace(QStringLiteral("  "), QStringLiteral(" "));
      if (text.isEmpty() || text.endsWith(u'\n')) {
        while (run.startsWith(u' ')) run.remove(0, 1);
      }
      text += decodeReferences(run);
      i = end;
      continue;
    }
    // Handled before tags, because a comment may itself contain ">". One that is never closed
    // swallows the rest.
    if (html.mid(i, 4) == QLatin1String("<!--")) {
      const qsizetype end = html.indexOf(QStringLiteral("-->"), i + 4);
      i = end < 0 ? html.size() : end + 3;
      continue;
    }
    const qsizetype close = html.indexOf(u'>', i + 1);
    // The source is returned whole and the text gathered so far is dropped: "a < b" comes back
    // unchanged.
    if (close < 0) return html.trimmed();  // an unterminated tag: not HTML this reader can read
    QString tag = html.mid(i + 1, close - i - 1).trimmed();
    i = close + 1;
    const bool closing = tag.startsWith(u'/');
    if (closing) tag.remove(0, 1);
    // The name stops at the first other character, so "br/" gives "br" and "p class=x" gives "p".
    // "!DOCTYPE" gives an empty name, which matches nothing below.
    qsizetype nameEnd = 0;
    while (nameEnd < tag.size() && (tag[nameEnd].isLetterOrNumber() || tag[nameEnd] == u'-')) ++nameEnd;
    const QString name = tag.left(nameEnd).toLower();
    if (!closing && (name == QLatin1String("script") || name == QLatin1String("style") ||
                     name == QLatin1String("head") || name == QLatin1String("title"))) {
      // The content is skipped by searching for the end tag instead of reading tags, since a
      // script may contain "<" as an operator.
      const QString end = QStringLiteral("</") + name;
      const qsizetype stop = html.indexOf(end, i, Qt::CaseInsensitive);
      if (stop < 0) {
        i = html.size();
        break;
      }
      const qsizetype after = html.indexOf(u'>', stop);
      i = after < 0 ? html.size() : after + 1;
      continue;
    }
    // Each <br> adds a break of its own, so "a<br><br>b" keeps an empty line. Tags that are
    // neither this nor a block vanish while their text stays.
    if (name == QLatin1String("br")) {
      text += u'\n';
    } else if (isBlockElement(name)) {
      newline();
    }
  }
  // Trailing blanks of each line come from the markup's spacing.
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) {
    while (line.endsWith(u' ')) line.chop(1);
  }
  return lines.join(u'\n').trimmed();
}

}  // namespace pimo::ui
