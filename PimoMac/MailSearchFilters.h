// The filter vocabulary of the mailbox search and the rewrites of its query
// text. A query is one line of words separated by white space; a word may
// be a filter such as "from:billing", "after:2024-05-01" or "is:unread".
// Double quotes group words ("subject:\"quarterly report\"") and stay in the
// word's text.
//
//   auto tokens = parseSearchTokens("from:billing invoice");
//   auto next = applyingSearchFilter(MailSearchFilterKind::after, "2024-05-01", query);
//   if (!next) ...  // refused: the value cannot be written safely
//
// Pure value logic; every function may run on any thread.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace pimo::ui {

enum class MailSearchFilterKind { from, to, subject, after, before, attachment, unread, starred, folder, label };

// In declaration order (the filter sheet's picker order).
const std::vector<MailSearchFilterKind>& allMailSearchFilterKinds();
QString mailSearchFilterKindRawValue(MailSearchFilterKind kind);
// Exactly the ten raw values, case-sensitive.
std::optional<MailSearchFilterKind> mailSearchFilterKindFromRawValue(const QString& raw);
// The localised title ("From Sender", "Gmail Label", ...).
QString mailSearchFilterKindTitle(MailSearchFilterKind kind);
// False for the flag kinds (attachment, unread, starred).
bool mailSearchFilterKindRequiresValue(MailSearchFilterKind kind);
size_t qHash(MailSearchFilterKind kind, size_t seed = 0) noexcept;

// One word of a query.
struct MailSearchToken {
  int id = 0;                                // position among the query's words
  QString text;                              // the word as written, quotes included
  std::optional<MailSearchFilterKind> kind;  // none: free text
  QString value;  // after the first colon without quotes; else the whole word

  MailSearchToken() = default;
  // Classifies one word.
  MailSearchToken(int id, const QString& text);
  bool operator==(const MailSearchToken&) const = default;
};

// The words of a query in order; none for a query without words.
std::vector<MailSearchToken> parseSearchTokens(const QString& query);
// The query with the filter written last (every token of the same kind
// dropped), or none when the value is refused (empty, a double quote, a
// control character, a date that is not a real "yyyy-MM-dd" day) or the
// after: date would not come before the before: date.
std::optional<QString> applyingSearchFilter(MailSearchFilterKind kind, const QString& value, const QString& query);
// The query without the first token of a flag kind, or with it added; none
// for a kind that takes a value or when adding is refused.
std::optional<QString> togglingSearchFlag(MailSearchFilterKind kind, const QString& query);
// The query's words but the one with that id, joined by single spaces.
QString removingSearchToken(int id, const QString& query);
// A day as written into after: and before: ("yyyy-MM-dd", Western digits).
QString searchFilterDateString(const QDate& date);
// True when a Unicode scalar of the text is a control character (Cc).
bool containsControlCharacters(const QString& text);

}  // namespace pimo::ui
