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
// Pure value logic; every function may run on any thread. The filter
// sheet's state (MailSearchFilterSheetState) is the one exception: it reads
// the clock and lives on the GUI thread.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace pimo::ui {

class Clock;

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
// The day a value names when it is exactly a real "yyyy-MM-dd" day
// (Gregorian, Western digits); none for '2024-5-1' or '2024-02-30'.
std::optional<QDate> searchFilterDate(const QString& value);

// What the filter sheet edits: one filter of a query, the rules that fill it
// in from the query and the query it would write.
//
//   MailSearchFilterSheetState state(query, MailSearchFilterKind::subject, clock);
//   state.value();                 // the query's first subject: value, or ""
//   state.prefill(MailSearchFilterKind::from);   // the condition changed
//   if (auto next = state.updatedQuery()) onApply(*next);
//
// The day is a day of the current time zone; "today" is the clock's.
class MailSearchFilterSheetState {
 public:
  MailSearchFilterSheetState(QString query, MailSearchFilterKind kind, const Clock& clock);

  const QString& query() const { return query_; }  // the text at opening
  MailSearchFilterKind kind() const { return kind_; }
  const QString& value() const { return value_; }
  QDate date() const { return date_; }

  // The condition changed to kind: the value (and for a date kind the day)
  // come again from the query given at opening, never from an applied one.
  void prefill(MailSearchFilterKind kind);
  void setValue(const QString& value) { value_ = value; }
  void setDate(const QDate& date) { date_ = date; }
  // Today plus that many calendar days (negative: earlier).
  void setDate(int daysFromToday);
  QDate today() const;

  // The query with this filter written, or none when it would be refused.
  std::optional<QString> updatedQuery() const;
  // The filter is refused and the person has typed something or works
  // with a day.
  bool showsValidationMessage() const;
  static bool isDateKind(MailSearchFilterKind kind);
  // The kinds edited in the text field ("Value").
  static bool takesText(MailSearchFilterKind kind);

 private:
  QString firstValueOf(MailSearchFilterKind kind) const;
  QString query_;
  MailSearchFilterKind kind_;
  QString value_;
  QDate date_;
  const Clock* clock_;
};

}  // namespace pimo::ui
