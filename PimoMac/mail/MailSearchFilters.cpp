/*
 * Edits search filters inside a query that stays plain text, such as "from:ann is:unread report".
 * parseSearchTokens splits the text into words, MailSearchToken decides which words are filters,
 * and the editing functions drop or append words and join the rest with single spaces. They parse
 * the query again on every call, so a token id holds only for the exact text it came from.
 * MailSearchFilterSheetState adds the condition, value and date being edited and works out the new
 * query on request; an empty optional means the edit was refused.
 */
#include "PimoMac/mail/MailSearchFilters.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// raw is the stable name used for lookups and, for kinds that take a value, the prefix written
// before the colon. title is a catalogue key that still has to go through tr().
struct FilterKindRow {
  MailSearchFilterKind kind;
  const char* raw;
  const char* title;
};

// The order here is the order allMailSearchFilterKinds() returns, and so that of the sheet's
// picker. A new kind needs a row, or lookups by kind fall back to the first one.
constexpr FilterKindRow kFilterKindRows[] = {
    {MailSearchFilterKind::from, "from", "From Sender"},
    {MailSearchFilterKind::to, "to", "To Recipient"},
    {MailSearchFilterKind::subject, "subject", "Subject"},
    {MailSearchFilterKind::after, "after", "After Date"},
    {MailSearchFilterKind::before, "before", "Before Date"},
    {MailSearchFilterKind::attachment, "attachment", "Has Attachment"},
    {MailSearchFilterKind::unread, "unread", "Unread"},
    {MailSearchFilterKind::starred, "starred", "Starred"},
    {MailSearchFilterKind::folder, "folder", "Folder"},
    {MailSearchFilterKind::label, "label", "Gmail Label"},
};

const FilterKindRow& filterKindRow(MailSearchFilterKind kind) {
  for (const auto& row : kFilterKindRows)
    if (row.kind == kind) return row;
  return kFilterKindRows[0];
}

// The Unicode White_Space property.
bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Joins a surrogate pair into one code point. Only the start of a cluster is examined, so a
// carriage return followed by a line feed, which forms a single cluster, counts as white space
// through its first character.
char32_t firstScalar(const QString& cluster) {
  if (cluster.isEmpty()) return 0;
  const QChar first = cluster.at(0);
  if (first.isHighSurrogate() && cluster.size() > 1 && cluster.at(1).isLowSurrogate())
    return QChar::surrogateToUcs4(first, cluster.at(1));
  return first.unicode();
}

bool isFlagKind(MailSearchFilterKind kind) { return !mailSearchFilterKindRequiresValue(kind); }

// Whatever white space stood between the words becomes a single space.
QString joinedTokenTexts(const std::vector<MailSearchToken>& tokens) {
  QStringList texts;
  for (const auto& token : tokens) texts.push_back(token.text);
  return texts.join(QChar(' '));
}

bool containsWhiteSpace(const QString& text) {
  for (char32_t c : text.toUcs4())
    if (isUnicodeWhiteSpace(c)) return true;
  return false;
}

// The value as a real day written exactly as after: and before: write one.
bool isExactFilterDate(const QString& value) { return searchFilterDate(value).has_value(); }

}  // namespace

// The list is built on first use and then kept, so the returned reference stays valid.
const std::vector<MailSearchFilterKind>& allMailSearchFilterKinds() {
  static const std::vector<MailSearchFilterKind> kinds = [] {
    std::vector<MailSearchFilterKind> list;
    for (const auto& row : kFilterKindRows) list.push_back(row.kind);
    return list;
  }();
  return kinds;
}

QString mailSearchFilterKindRawValue(MailSearchFilterKind kind) {
  return QString::fromLatin1(filterKindRow(kind).raw);
}

// The match is case-sensitive; the token constructor lowers the prefix before it asks.
std::optional<MailSearchFilterKind> mailSearchFilterKindFromRawValue(const QString& raw) {
  for (const auto& row : kFilterKindRows)
    if (raw == QLatin1String(row.raw)) return row.kind;
  return std::nullopt;
}

QString mailSearchFilterKindTitle(MailSearchFilterKind kind) { return tr(filterKindRow(kind).title); }

bool mailSearchFilterKindRequiresValue(MailSearchFilterKind kind) {
  return kind != MailSearchFilterKind::attachment && kind != MailSearchFilterKind::unread &&
         kind != MailSearchFilterKind::starred;
}

size_t qHash(MailSearchFilterKind kind, size_t seed) noexcept {
  return ::qHash(mailSearchFilterKindRawValue(kind), seed);
}

// Sorts one word into filter or free text, leaving kind empty for free text. From:"Ann Lee" has
// its colon at 4, giving the prefix "from", the value Ann Lee without quotes, and the kind from.
MailSearchToken::MailSearchToken(int id_, const QString& text_) : id(id_), text(text_) {
  // Only the first colon separates, so subject:a:b has the value a:b.
  const qsizetype colon = text_.indexOf(QChar(':'));
  if (colon < 0) {
    value = text_;
    return;
  }
  const QString prefix = text_.left(colon).toLower();
  value = text_.mid(colon + 1);
  value.remove(QChar('"'));
  // A prefix with nothing after it, such as "from:", stays free text.
  if (value.isEmpty()) return;
  const QString lowered = value.toLower();
  // has: and is: each accept just the words listed. has:pdf returns without a kind and remains an
  // ordinary word.
  if (prefix == QLatin1String("has")) {
    if (lowered == QLatin1String("attachment")) kind = MailSearchFilterKind::attachment;
    return;
  }
  if (prefix == QLatin1String("is")) {
    if (lowered == QLatin1String("unread")) kind = MailSearchFilterKind::unread;
    if (lowered == QLatin1String("starred")) kind = MailSearchFilterKind::starred;
    return;
  }
  // Flag names are in the same table but are not prefixes, so unread:yes must not become a filter.
  if (auto named = mailSearchFilterKindFromRawValue(prefix); named && !isFlagKind(*named)) kind = named;
}

std::vector<MailSearchToken> parseSearchTokens(const QString& query) {
  QStringList words;
  QString current;
  bool inQuotes = false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, query);
  qsizetype start = 0;
  while (start < query.size()) {
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    // Ensures the loop moves forward: if the finder reports no later boundary, the rest of the
    // text is taken as one cluster.
    if (end <= start) end = query.size();
    const QString cluster = query.mid(start, end - start);
    start = end;
    // Quotes switch the mode but stay in the word, so joining the tokens again gives back a query
    // that parses the same way. An unclosed quote keeps everything up to the end in one word.
    if (cluster == QLatin1String("\"")) {
      inQuotes = !inQuotes;
      current += cluster;
    } else if (!inQuotes && isUnicodeWhiteSpace(firstScalar(cluster))) {
      // Leading or repeated white space finds current empty and adds no word.
      if (!current.isEmpty()) words.push_back(current);
      current.clear();
    } else {
      current += cluster;
    }
  }
  if (!current.isEmpty()) words.push_back(current);
  std::vector<MailSearchToken> tokens;
  tokens.reserve(words.size());
  // The id is the word's position: in "a is:unread b" the flag has id 1. Removing a word shifts
  // the ids after it.
  for (int i = 0; i < words.size(); ++i) tokens.emplace_back(i, words.at(i));
  return tokens;
}

// Replaces any filter of this kind and appends the new one: applying from with ann to "is:unread
// from:bob hi" gives "is:unread hi from:ann". Returns an empty optional when the value or the
// resulting date range is refused.
std::optional<QString> applyingSearchFilter(MailSearchFilterKind kind, const QString& value, const QString& query) {
  const QString trimmed = value.trimmed();
  QString written;
  if (isFlagKind(kind)) {
    written = kind == MailSearchFilterKind::attachment ? QStringLiteral("has:attachment")
              : kind == MailSearchFilterKind::unread   ? QStringLiteral("is:unread")
                                                       : QStringLiteral("is:starred");
  } else {
    // A quote would end the word early and a control character (a line
    // feed) would split the line the core parses.
    if (trimmed.isEmpty() || trimmed.contains(QChar('"')) || containsControlCharacters(trimmed)) return std::nullopt;
    if ((kind == MailSearchFilterKind::after || kind == MailSearchFilterKind::before) && !isExactFilterDate(trimmed))
      return std::nullopt;
    // Quotes keep a value with spaces together as one word when it is parsed again. The check
    // above has already ruled out quotes inside the value.
    const QString shown = containsWhiteSpace(trimmed) ? QChar('"') + trimmed + QChar('"') : trimmed;
    written = mailSearchFilterKindRawValue(kind) + QChar(':') + shown;
  }
  std::vector<MailSearchToken> kept;
  for (auto& token : parseSearchTokens(query))
    if (!token.kind || *token.kind != kind) kept.push_back(std::move(token));
  QString result = joinedTokenTexts(kept);
  if (!result.isEmpty()) result += QChar(' ');
  result += written;

  // The finished text is parsed again because the other bound may already be in the query. The
  // first token of each kind counts.
  std::optional<QString> after, before;
  for (const auto& token : parseSearchTokens(result)) {
    if (token.kind == MailSearchFilterKind::after && !after) after = token.value;
    if (token.kind == MailSearchFilterKind::before && !before) before = token.value;
  }
  // Dates written as yyyy-MM-dd sort as text in calendar order. Equal days are refused too:
  // after:2024-05-01 with before:2024-05-01 gives no query.
  if (after && before && !(*after < *before)) return std::nullopt;
  return result;
}

std::optional<QString> togglingSearchFlag(MailSearchFilterKind kind, const QString& query) {
  if (!isFlagKind(kind)) return std::nullopt;
  // The id found here is still right inside removingSearchToken, because that parses the same
  // text.
  for (const auto& token : parseSearchTokens(query))
    if (token.kind == kind) return removingSearchToken(token.id, query);
  return applyingSearchFilter(kind, QString(), query);
}

// An id that matches no word removes nothing, though the spacing is still normalized.
QString removingSearchToken(int id, const QString& query) {
  std::vector<MailSearchToken> kept;
  for (auto& token : parseSearchTokens(query))
    if (token.id != id) kept.push_back(std::move(token));
  return joinedTokenTexts(kept);
}

QString searchFilterDateString(const QDate& date) {
  // The C locale keeps the digits ASCII whatever language the person uses.
  return QLocale::c().toString(date, QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> searchFilterDate(const QString& value) {
  const QDate date = QLocale::c().toDate(value, QStringLiteral("yyyy-MM-dd"));
  // The text must survive the round trip unchanged, so a looser spelling such as "2024-5-1" is
  // refused even if it could be read as a day.
  if (!date.isValid() || searchFilterDateString(date) != value) return std::nullopt;
  return date;
}

bool containsControlCharacters(const QString& text) {
  for (char32_t c : text.toUcs4())
    if (QChar::category(c) == QChar::Other_Control) return true;
  return false;
}

// --- The filter sheet's state -----------------------------------------------

MailSearchFilterSheetState::MailSearchFilterSheetState(QString query, MailSearchFilterKind kind, const Clock& clock)
    : query_(std::move(query)), kind_(kind), clock_(&clock) {
  // With no such filter in the query the value is empty, and the date below then starts at today.
  value_ = firstValueOf(kind);
  // Read as strictly at opening as on a change of condition: an impossible
  // day ("2024-02-30") opens at today, never at a day it rolled over to.
  date_ = searchFilterDate(value_).value_or(today());
}

QString MailSearchFilterSheetState::firstValueOf(MailSearchFilterKind kind) const {
  for (const auto& token : parseSearchTokens(query_))
    if (token.kind == kind) return token.value;
  return QString();
}

// Leaves query_ untouched. For conditions without a date, date_ keeps its earlier day, which
// updatedQuery() ignores for them.
void MailSearchFilterSheetState::prefill(MailSearchFilterKind kind) {
  kind_ = kind;
  value_ = firstValueOf(kind);
  if (isDateKind(kind)) date_ = searchFilterDate(value_).value_or(today());
}

// Counts from today and not from the date shown, so pressing a preset twice gives the same day.
void MailSearchFilterSheetState::setDate(int daysFromToday) { date_ = today().addDays(daysFromToday); }

// Converted to local time first, so that "today" is the person's own calendar day.
QDate MailSearchFilterSheetState::today() const { return clock_->wallNow().toLocalTime().date(); }

std::optional<QString> MailSearchFilterSheetState::updatedQuery() const {
  // Date conditions are written from date_ and text conditions from value_; for flags the value
  // passed here is ignored.
  return applyingSearchFilter(kind_, isDateKind(kind_) ? searchFilterDateString(date_) : value_, query_);
}

bool MailSearchFilterSheetState::showsValidationMessage() const {
  // An empty text field is merely unfinished and stays quiet. A date condition has a date from the
  // start, so its refusal shows at once, as with before 2024-05-01 on a query holding
  // after:2024-05-01.
  return !updatedQuery() && (!value_.isEmpty() || isDateKind(kind_));
}

bool MailSearchFilterSheetState::isDateKind(MailSearchFilterKind kind) {
  return kind == MailSearchFilterKind::after || kind == MailSearchFilterKind::before;
}

bool MailSearchFilterSheetState::takesText(MailSearchFilterKind kind) {
  return mailSearchFilterKindRequiresValue(kind) && !isDateKind(kind);
}

}  // namespace pimo::ui
