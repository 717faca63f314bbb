/*
 * Rewrites an English key so that its words agree with the counts, leaving the placeholders
 * themselves in the text. The constant phrase arrays feed kRules, which ties them to whole keys.
 * englishPluralText finds the rule through a hash built on first need, then takes the rule's
 * phrases one by one: it tests the count's bits, asks segmentAfter for the stretch of text that
 * belongs to that count, and swaps the phrase there. A key without a rule, or a phrase not found
 * in its stretch, passes through unchanged, so a misspelt entry shows as wrong grammar and not as
 * an error.
 */
#include "PimoMac/support/PluralForms.h"

#include <QtCore/QHash>

#include <array>

namespace pimo::ui {

namespace {

using P = PluralPhrase;

// A PluralRule holds just a span, so these arrays need static storage to outlive it. Phrases are
// matched case-sensitively: "Attachments" here would not match "attachments" in a key.
constexpr std::array kAttachments{P{0, "Attachments", "Attachment"}};
constexpr std::array kConversationsSelected{P{0, "Conversations", "Conversation"}};
constexpr std::array kNewMessages{P{0, "Messages", "Message"}};
constexpr std::array kCleanupTasksWritten{P{0, "task(s) still need", "task still needs"}};
constexpr std::array kAccountsRecovery{P{0, "account(s) still need", "account still needs"}};
constexpr std::array kCopiesFailed{P{0, "copies", "copy"}};
constexpr std::array kConversations{P{0, "conversations", "conversation"}};
constexpr std::array kConversationsMessages{P{0, "conversations", "conversation"}, P{1, "messages", "message"}};
// In "%lld of %lld messages loaded" the noun agrees with the total, argument 2, not with the
// loaded count, argument 1, which needs no entry.
constexpr std::array kConversationsLoaded{P{0, "conversations", "conversation"}, P{2, "messages", "message"}};
constexpr std::array kMailAccounts{P{0, "mail accounts", "mail account"}};
constexpr std::array kMailActions{P{0, "mail actions", "mail action"}};
constexpr std::array kMailItems{P{0, "mail items", "mail item"}};
constexpr std::array kFoldersRecovery{P{0, "folder(s) need", "folder needs"}};
constexpr std::array kMatches{P{0, "matches", "match"}};
constexpr std::array kWaitingRecovery{P{0, "message(s) are", "message is"}};
// Shared by several keys whose first count is followed by "messages"; a change here reaches all of
// them.
constexpr std::array kMessages{P{0, "messages", "message"}};
constexpr std::array kNewMessagesReceived{P{0, "message(s)", "message"}};
constexpr std::array kLoaded{P{1, "messages", "message"}};
// Here the verb changes, not a noun: 1 gives "needs review". kNeedReviewAlone has the same words
// at index 0, because its key has a single placeholder.
constexpr std::array kNeedReview{P{1, "need review", "needs review"}};
constexpr std::array kRecoveryCopies{P{0, "copies are", "copy is"}};
constexpr std::array kServerChangesRemain{P{0, "changes remain", "change remains"}};
constexpr std::array kServerChangesReview{P{0, "changes still need", "change still needs"}};
constexpr std::array kServerUpdates{P{0, "updates", "update"}};
constexpr std::array kChecked{P{0, "messages", "message"}, P{1, "emails", "email"}};
// The "%@" in these keys is argument 2, so the third "%lld" is argument 3.
constexpr std::array kCheckedCandidates{P{0, "messages", "message"}, P{1, "emails", "email"},
                                        P{3, "emails", "email"}};
// Two phrases may share an argument, since each entry replaces one occurrence. With argument 3
// equal to 1 the key reads "range was not checked" and later "only that range".
constexpr std::array kCheckedRanges{P{0, "messages", "message"}, P{1, "emails", "email"},
                                    P{3, "ranges were", "range was"}, P{3, "those ranges", "that range"}};
// Both failure counts appear in this key, which moves the candidate emails to argument 4; in
// kCheckedCandidates they are argument 3.
constexpr std::array kCheckedRangesCandidates{P{0, "messages", "message"}, P{1, "emails", "email"},
                                              P{3, "ranges were", "range was"}, P{4, "emails", "email"}};
constexpr std::array kAccounts{P{0, "Accounts", "Account"}};
constexpr std::array kOriginalFiles{P{0, "files", "file"}};
// Argument 0 is the number in "%lld-day range", which reads the same for every count, so the
// message count at index 1 is the one listed.
constexpr std::array kCoverageDownloaded{P{1, "messages", "message"}};
constexpr std::array kActionsUnsynced{P{0, "actions are", "action is"}};
constexpr std::array kChangesPending{P{0, "changes are", "change is"}};
constexpr std::array kChangesReview{P{0, "changes still need", "change still needs"}};
constexpr std::array kSavedItems{P{0, "item(s)", "item"}};

constexpr std::array kCandidates{P{1, "candidates", "candidate"}};
constexpr std::array kCurrencies{P{0, "currencies", "currency"}};
constexpr std::array kInvoicesOriginals{P{0, "invoices", "invoice"}, P{1, "originals", "original"}};
constexpr std::array kInvoices{P{0, "invoices", "invoice"}};
constexpr std::array kLocalRecords{P{0, "records", "record"}};
constexpr std::array kFoldersNotUpToDate{P{0, "folders are", "folder is"}};
constexpr std::array kNotFullyDownloaded{P{0, "messages are", "message is"}};
constexpr std::array kNeedReviewAlone{P{0, "need review", "needs review"}};
constexpr std::array kOriginalsReady{P{0, "originals", "original"}};
constexpr std::array kCandidateEmailsRemaining{P{0, "emails", "email"}};
constexpr std::array kCleanupTasksRemain{P{0, "task(s) remain", "task remains"}};
constexpr std::array kBytes{P{0, "bytes", "byte"}};
// Both phrases carry "(s)", so they change for every count: argument 1 gives "account was" for 1
// and "accounts were" for 0 or 2.
constexpr std::array kRecoveredAccounts{P{0, "account(s)", "account"}, P{1, "account(s) were", "account was"}};

// Keys are compared whole, down to the "·" and "…" characters, so "%lld conversations" does not
// cover "%lld conversations · Syncing" and each needs its own rule. A reworded catalogue text
// needs the same change here, and in its phrase if the counted words changed.
constexpr std::array kRules{
    PluralRule{"%lld Attachments", kAttachments},
    PluralRule{"%lld Conversations Selected", kConversationsSelected},
    PluralRule{"%lld New Messages", kNewMessages},
    PluralRule{"%lld account cleanup task(s) still need attention.", kCleanupTasksWritten},
    PluralRule{"%lld account(s) still need message recovery.", kAccountsRecovery},
    PluralRule{"%lld additional copies failed validation.", kCopiesFailed},
    PluralRule{"%lld conversations · %lld messages · %lld unread", kConversationsMessages},
    PluralRule{"%lld conversations · %lld of %lld messages loaded · %lld unread", kConversationsLoaded},
    PluralRule{"%lld conversations · %lld unread", kConversations},
    PluralRule{"%lld conversations · Importing older mail", kConversations},
    PluralRule{"%lld conversations · Syncing", kConversations},
    PluralRule{"%lld conversations", kConversations},
    PluralRule{"%lld mail accounts ready", kMailAccounts},
    PluralRule{"%lld mail actions will retry automatically.", kMailActions},
    PluralRule{"%lld mail items waiting for retry", kMailItems},
    PluralRule{"%lld mailbox folder(s) need synchronization recovery.", kFoldersRecovery},
    PluralRule{"%lld matches", kMatches},
    PluralRule{"%lld message(s) are waiting for safe recovery.", kWaitingRecovery},
    PluralRule{"%lld messages downloaded; %lld could not be downloaded.", kMessages},
    PluralRule{"%lld messages updated.", kMessages},
    PluralRule{"%lld new message(s) received.", kNewMessagesReceived},
    PluralRule{"%lld of %lld messages loaded", kLoaded},
    PluralRule{"%lld queued to send · %lld need review", kNeedReview},
    PluralRule{"%lld recovery copies are ready", kRecoveryCopies},
    PluralRule{"%lld server changes remain queued for retry.", kServerChangesRemain},
    PluralRule{"%lld server changes still need review.", kServerChangesReview},
    PluralRule{"%lld server updates could not be completed.", kServerUpdates},
    PluralRule{"Checked %lld messages and matched %lld invoice emails. %@", kChecked},
    PluralRule{"Checked %lld messages and matched %lld invoice emails. %@ %lld candidate emails could not be "
               "processed. Retry Candidate Emails processes only those exact emails. Issue: %@",
               kCheckedCandidates},
    PluralRule{"Checked %lld messages and matched %lld invoice emails. %@ %lld mailbox time ranges were not "
               "checked. Retry Failed Ranges checks only those ranges. Issue: %@",
               kCheckedRanges},
    PluralRule{"Checked %lld messages and matched %lld invoice emails. %@ %lld mailbox time ranges were not "
               "checked, and %lld candidate emails could not be processed. Retry Failed Ranges checks only the "
               "incomplete ranges. Issue: %@",
               kCheckedRangesCandidates},
    PluralRule{"Continue with %lld Accounts", kAccounts},
    PluralRule{"Preparing search coverage… %lld messages checked, %lld downloaded.", kMessages},
    PluralRule{"Saved %lld original files from the invoice provider: %@.", kOriginalFiles},
    PluralRule{"Search coverage finished with %lld messages unavailable. Run it again to retry.", kMessages},
    PluralRule{"Search coverage paused after %lld messages. Run it again to resume safely.", kMessages},
    PluralRule{"Search coverage ready for the selected %lld-day range. %lld messages downloaded.",
               kCoverageDownloaded},
    PluralRule{"Server checked. %lld mail actions are still unsynced. View details for the next step.",
               kActionsUnsynced},
    PluralRule{"Server state refreshed. %lld changes are still pending.", kChangesPending},
    PluralRule{"Server state refreshed. %lld changes still need review.", kChangesReview},
    PluralRule{"This removes %lld saved item(s) from this computer.", kSavedItems},
    PluralRule{"Trash emptied. %lld provider messages permanently deleted.", kMessages},
    PluralRule{"%lld checked · %lld candidates · %lld recognized", kCandidates},
    PluralRule{"%lld bytes", kBytes},
    PluralRule{"%lld currencies", kCurrencies},
    PluralRule{"%lld invoices · %lld originals ready", kInvoicesOriginals},
    PluralRule{"%lld invoices", kInvoices},
    PluralRule{"%lld local records · %@", kLocalRecords},
    PluralRule{"%lld local records", kLocalRecords},
    PluralRule{"%lld mailbox folders are not up to date", kFoldersNotUpToDate},
    PluralRule{"%lld messages are not fully downloaded", kNotFullyDownloaded},
    PluralRule{"%lld need review", kNeedReviewAlone},
    PluralRule{"%lld originals ready", kOriginalsReady},
    PluralRule{"%lld candidate emails remaining", kCandidateEmailsRemaining},
    PluralRule{"%lld removed account cleanup task(s) remain. Pimo retries safely without restoring or merging those "
               "accounts.",
               kCleanupTasksRemain},
    PluralRule{"Recovered %lld account(s). Reconnect credentials when prompted; %lld existing account(s) were left "
               "unchanged.",
               kRecoveredAccounts},
};

// Where the text after placeholder `argument` starts, and where the next
// placeholder begins (the segment a phrase is looked for in).
struct Segment {
  // Stays -1 when the text has no placeholder with the requested index; callers test this before
  // using end.
  qsizetype begin = -1;
  qsizetype end = -1;
};

// Numbers "%lld" and "%@" together from 0, in order of appearance. For "%lld conversations · %lld
// unread" and argument 0 it returns begin 4, just after the first placeholder, and end 21, the "%"
// of the second.
Segment segmentAfter(const QString& text, int argument) {
  Segment segment;
  int seen = 0;
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text.at(i) != QLatin1Char('%')) continue;
    const QStringView rest = QStringView(text).mid(i + 1);
    qsizetype length = 0;
    if (rest.startsWith(QLatin1String("lld")))
      length = 3;
    else if (rest.startsWith(QLatin1Char('@')))
      length = 1;
    else if (rest.startsWith(QLatin1Char('%'))) {
      // Steps over the second "%" of an escaped pair, so that "%%lld" is not taken for a
      // placeholder.
      ++i;
      continue;
    }
    // A "%" followed by anything else is plain text: it takes no index and does not end a segment.
    if (length == 0) continue;
    // Tested before begin is set below, so the placeholder that opens the segment cannot also
    // close it.
    if (segment.begin >= 0) {
      segment.end = i;
      return segment;
    }
    if (seen == argument) segment.begin = i + 1 + length;
    ++seen;
    i += length;
  }
  // The requested placeholder was the last one, so its segment runs to the end of the text.
  if (segment.begin >= 0) segment.end = text.size();
  return segment;
}

}  // namespace

std::span<const PluralRule> englishPluralRules() { return kRules; }

// With the key "%lld conversations · %lld messages · %lld unread", counts 7 and ones 1, the result
// is "%lld conversation · %lld messages · %lld unread": bit 0 selects the singular, while argument
// 1 is a count other than 1 and its phrase has no "(s)", so it stays.
QString englishPluralText(const QString& key, std::uint64_t ones, std::uint64_t counts) {
  if (counts == 0) return key;
  // The stored pointers lead into kRules, which lives as long as the process. fromUtf8 is needed
  // because some keys hold non-ASCII characters. If a key were listed twice, the later rule would
  // replace the earlier.
  static const QHash<QString, const PluralRule*> byKey = [] {
    QHash<QString, const PluralRule*> map;
    for (const PluralRule& rule : kRules) map.insert(QString::fromUtf8(rule.key), &rule);
    return map;
  }();
  const auto found = byKey.constFind(key);
  if (found == byKey.constEnd()) return key;
  QString text = key;
  // From the last phrase to the first, so earlier positions stay valid.
  const std::span<const PluralPhrase> phrases = (*found)->phrases;
  for (auto it = phrases.rbegin(); it != phrases.rend(); ++it) {
    // The masks have 64 bits, and shifting by 64 or more is undefined, so the range test must come
    // first. A clear bit in counts means a text argument, which has no plural.
    if (it->argument >= 64 || !(counts & (std::uint64_t{1} << it->argument))) continue;
    const QString phrase = QString::fromUtf8(it->phrase);
    // A key that leaves the number open ("message(s) are") is written with
    // the plural's verb: any other count drops only the brackets.
    const bool one = ones & (std::uint64_t{1} << it->argument);
    if (!one && !phrase.contains(QLatin1String("(s)"))) continue;
    const Segment segment = segmentAfter(text, it->argument);
    if (segment.begin < 0) continue;
    const qsizetype at = text.indexOf(phrase, segment.begin);
    // indexOf searches to the end of the text, so a match may lie beyond this count's segment.
    // Such a match belongs to another count: "messages" after argument 1 must not change because
    // argument 0 is 1.
    if (at < 0 || at + phrase.size() > segment.end) continue;
    QString replacement = one ? QString::fromUtf8(it->singular) : phrase;
    // For example "task(s) still need" becomes "tasks still need" for 0 or 5, whereas 1 takes the
    // table's "task still needs".
    if (!one) replacement.replace(QLatin1String("(s)"), QLatin1String("s"));
    text.replace(at, phrase.size(), replacement);
  }
  return text;
}

}  // namespace pimo::ui
