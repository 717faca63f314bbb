/*
 * Turns mailbox statistics, accounts and saved searches into the values the sidebar shows, keeping
 * no state between calls. Folder statistics become sorted rows that hold both the presentation and
 * the raw record; the later count and trash checks read that raw record. Counts pass through one
 * helper that turns zero and below into none, so a caller shows a badge only when there is a
 * value, and the text functions then format it with ICU. The selection tests compare the current
 * selection with one entry, and the step function works out what a click still has to change.
 */
#include "PimoMac/mail/MailSidebarState.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

// The one place that decides when a count is worth a badge: 1 stays 1, while 0 and -3 give none.
std::optional<qint64> positive(qint64 count) {
  if (count > 0) return count;
  return std::nullopt;
}

QString fromIcu(const icu::UnicodeString& text) {
  // Both sides store 16-bit UTF-16 units, which is what allows the cast. The length is passed
  // because ICU's buffer need not end in a null, and QString makes its own copy.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString formatWith(qint64 count, const QLocale& locale, bool compact) {
  // ICU calls do nothing once the status holds a failure, so a single check after the chain covers
  // both formatting and conversion.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where(locale.name().toUtf8().constData());
  auto formatter = icu::number::NumberFormatter::withLocale(where);
  const icu::UnicodeString text =
      (compact ? formatter.notation(icu::number::Notation::compactShort()) : formatter)
          .formatInt(count, status)
          .toString(status);
  // The fallback is the full number even when the compact form was asked for, so a badge may be
  // wider but never empty.
  if (U_FAILURE(status)) return locale.toString(count);
  return fromIcu(text);
}

}  // namespace

// ---- badges -------------------------------------------------------------------------------

std::optional<qint64> inboxUnreadCount(const MailFolderStatList& stats) {
  const auto inbox = std::find_if(stats.begin(), stats.end(), [](const wire::MailFolderStat& s) { return s.folder == "inbox"; });
  if (inbox == stats.end()) return std::nullopt;
  // The remote total wins whenever it is present, even at zero: a remote total of 0 with 5 unread
  // locally gives no badge. The local number is used only when there is no remote total.
  return positive(inbox->remoteUnreadTotal.value_or(inbox->unread));
}

std::optional<qint64> attachmentThreadCount(const MailThreadSummaryList& threads) {
  return positive(std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t.hasAttachment; }));
}

std::optional<qint64> newsletterThreadCount(const MailThreadSummaryList& threads) {
  return positive(std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t.isNewsletter; }));
}

qint64 pendingReminderCount(const QDateTime& now, UserDefaults& defaults) {
  // Zero is returned as it is here, unlike the thread counts above.
  return static_cast<qint64>(loadSnoozedReminders(now, defaults).size());
}

QString compactCountText(qint64 count, const QLocale& locale) { return formatWith(count, locale, true); }

QString fullCountText(qint64 count, const QLocale& locale) { return formatWith(count, locale, false); }

// ---- selection ------------------------------------------------------------------------------

bool isUnifiedViewSelected(const SidebarSelection& selection, const QString& folder, MailListCategory category) {
  // Any selected account rules this out, so a unified inbox and an account's inbox are not both
  // marked, although the folder name is the same.
  return selection.workspace == MacWorkspace::mail && !selection.selectedAccountID &&
         selection.selectedFolder == folder && selection.category == category;
}

bool isAccountFolderSelected(const SidebarSelection& selection, const QString& accountID, const QString& folderID) {
  // An empty selectedAccountID equals no account id, so nothing matches in the unified view. The
  // category plays no part here.
  return selection.workspace == MacWorkspace::mail && selection.selectedAccountID == accountID &&
         selection.selectedFolder == folderID;
}

// ---- account sections -------------------------------------------------------------------------

std::vector<AccountFolderRow> folderRows(const FolderStatsByAccount& statsByAccount, const QString& accountID) {
  std::vector<AccountFolderRow> rows;
  const auto found = statsByAccount.find(accountID);
  // Uses find() so that an unknown account gives an empty list and the map is left unchanged.
  if (found == statsByAccount.end()) return rows;
  rows.reserve(found->second.size());
  for (const wire::MailFolderStat& stat : found->second) {
    std::optional<QString> name;
    // A missing display name is passed on as none rather than as an empty string.
    if (stat.displayName) name = QString::fromStdString(*stat.displayName);
    rows.push_back({accountID, MailFolderPresentation(QString::fromStdString(stat.folder), name), stat});
  }
  // Plain byte order of the ids: the UTF-8 the core sent, not QString's
  // UTF-16 order, which differs past the basic plane.
  std::stable_sort(rows.begin(), rows.end(), [](const AccountFolderRow& a, const AccountFolderRow& b) {
    // The id decides only between equal sort orders: an entry with order 1 precedes one with order
    // 2 whatever their ids. The sort is stable, so entries equal in both keep the order in which
    // they arrived.
    if (a.presentation.sortOrder != b.presentation.sortOrder) return a.presentation.sortOrder < b.presentation.sortOrder;
    return a.stat.folder < b.stat.folder;
  });
  return rows;
}

bool showsFolderCounts(const MailAccountList& accounts, const std::optional<QString>& selectedAccountID,
                       const QString& accountID) {
  // A single account shows its counts even in the unified view, where no account is selected. With
  // two or more, an empty selection matches none of them and all counts are hidden.
  if (accounts.size() == 1) return true;
  return selectedAccountID == accountID;
}

std::optional<qint64> folderRowCount(const AccountFolderRow& row, bool showsCounts) {
  if (!showsCounts) return std::nullopt;
  // Must follow the same rule as inboxUnreadCount(), or the unified inbox and the account's inbox
  // could show different numbers for the same statistics.
  if (row.stat.folder == "inbox") return positive(row.stat.remoteUnreadTotal.value_or(row.stat.unread));
  return positive(row.stat.unread);
}

bool hasTrashFolder(const std::vector<AccountFolderRow>& rows) {
  // Tests the raw folder id, not the title, so the answer does not depend on the language.
  return std::any_of(rows.begin(), rows.end(), [](const AccountFolderRow& r) { return r.stat.folder == "trash"; });
}

AccountDotTone accountDotTone(qsizetype position) {
  // In C++ the remainder keeps the sign of the dividend, so 4 is added before the second modulo:
  // -1 becomes 3 and gives warning, while 5 becomes 1 and gives error.
  switch (((position % 4) + 4) % 4) {
    case 1: return AccountDotTone::error;
    case 2: return AccountDotTone::success;
    case 3: return AccountDotTone::warning;
    default: return AccountDotTone::accent;
  }
}

QString labelFolderID(const QString& labelID) { return QStringLiteral("label:") + labelID; }

bool isGmailAccount(const wire::MailAccount& account) {
  return QString::fromStdString(account.provider).compare(QLatin1String("gmail"), Qt::CaseInsensitive) == 0;
}

QString accountsKey(const MailAccountList& accounts) {
  QStringList ids;
  // The order is part of the key: accounts A and B give "A|B", and swapping them gives a different
  // key.
  for (const auto& account : accounts) ids << QString::fromStdString(account.accountId);
  return ids.join(QLatin1Char('|'));
}

AccountFolderSteps accountFolderSteps(const std::optional<QString>& selectedAccountID, const QString& selectedFolder,
                                      const QString& accountID, const QString& folderID) {
  // With account A current and "sent" shown, asking for A's "sent" needs no step and A's "inbox"
  // needs only the folder step.
  if (selectedAccountID == accountID) return {false, selectedFolder != folderID};
  // selectedFolder is ignored here because switching the account replaces it. Going from B to A's
  // "sent" takes both steps, and to A's "inbox" only the first.
  return {true, folderID != QLatin1String("inbox")};
}

// ---- pinned searches ----------------------------------------------------------------------------

std::vector<SavedMailSearch> pinnedSearches(const QString& storedText) {
  std::vector<SavedMailSearch> pinned = SavedMailSearch::decodeList(storedText);
  // Removes the unpinned entries in place, which leaves the others in their stored order.
  std::erase_if(pinned, [](const SavedMailSearch& s) { return !s.isPinned; });
  return pinned;
}

QString pinnedSearchTitle(const SavedMailSearch& search) { return search.name ? *search.name : search.query; }

QString pinnedSearchHelp(const SavedMailSearch& search) {
  QString help = search.query + QStringLiteral(" \u00B7 ");
  if (search.scope) help += mailSearchScopeTitle(*search.scope);
  return help;
}

}  // namespace pimo::ui
