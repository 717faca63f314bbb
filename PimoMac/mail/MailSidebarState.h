// What the mail sidebar shows, decided without a widget: the badges of the
// unified entries, which entry is selected, an account's folder rows in
// their fixed order with the counts they show, the account dot's tone, the
// label folder ids, which accounts offer label rows, and what a click on a
// folder of an account asks of the mailbox.
//
//   const auto badge = inboxUnreadCount(mailbox.folderStats());          // none at 0
//   for (const AccountFolderRow& row : folderRows(mailbox.folderStatsByAccount(), "A"))
//     addRow(row.presentation.title, folderRowCount(row, showsFolderCounts(accounts, selected, "A")));
//   const AccountFolderSteps steps = accountFolderSteps(selected, folder, "A", "sent");
//
// Pure; GUI thread only for the localised texts.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MailFolderPresentation.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

class UserDefaults;

// ---- badges -------------------------------------------------------------------------------

// The first "inbox" statistic's remoteUnreadTotal, else its unread; none at
// 0 or below and without an "inbox" entry.
std::optional<qint64> inboxUnreadCount(const MailFolderStatList& stats);
// The loaded threads with an attachment / marked as newsletters; none at 0.
std::optional<qint64> attachmentThreadCount(const MailThreadSummaryList& threads);
std::optional<qint64> newsletterThreadCount(const MailThreadSummaryList& threads);
// The reminders still to come back (loadSnoozedReminders), 0 included.
qint64 pendingReminderCount(const QDateTime& now, UserDefaults& defaults);

// A badge's text in the locale's compact notation ("1.2K"), and the full
// number in the locale's standard notation for assistive technology.
QString compactCountText(qint64 count, const QLocale& locale = QLocale());
QString fullCountText(qint64 count, const QLocale& locale = QLocale());

// ---- selection ------------------------------------------------------------------------------

// What the sidebar's selection rules read.
struct SidebarSelection {
  MacWorkspace workspace = MacWorkspace::mail;
  std::optional<QString> selectedAccountID;
  QString selectedFolder;
  MailListCategory category = MailListCategory::all;
  bool operator==(const SidebarSelection&) const = default;
};

// The mail workspace, no single account, that unified folder and that
// category (tested in this order).
bool isUnifiedViewSelected(const SidebarSelection& selection, const QString& folder, MailListCategory category);
// The mail workspace with that account current and that folder (or label
// folder) shown.
bool isAccountFolderSelected(const SidebarSelection& selection, const QString& accountID, const QString& folderID);

// ---- account sections -------------------------------------------------------------------------

// One folder of one account in its section; id() is "<account>.<folder>".
struct AccountFolderRow {
  QString accountID;
  MailFolderPresentation presentation;
  wire::MailFolderStat stat;
  QString id() const { return accountID + QLatin1Char('.') + presentation.folderID; }
};

// The account's folders: a stable sort by sortOrder, then by folder id in
// plain byte order; none for an account without statistics.
std::vector<AccountFolderRow> folderRows(const FolderStatsByAccount& statsByAccount, const QString& accountID);
// Always with a single account; otherwise only for the selected one.
bool showsFolderCounts(const MailAccountList& accounts, const std::optional<QString>& selectedAccountID,
                       const QString& accountID);
// None without counts; the inbox prefers remoteUnreadTotal, every other
// folder its unread; none at 0 or below.
std::optional<qint64> folderRowCount(const AccountFolderRow& row, bool showsCounts);
// Whether the rows hold the folder "trash" (the "Empty Trash…" row).
bool hasTrashFolder(const std::vector<AccountFolderRow>& rows);

// The account dot's colour by the section's position, modulo 4.
enum class AccountDotTone { accent, error, success, warning };
AccountDotTone accountDotTone(qsizetype position);

// "label:" and the label's id.
QString labelFolderID(const QString& labelID);
// The provider is "gmail", compared without regard to letter case.
bool isGmailAccount(const wire::MailAccount& account);
// Every account id in list order, joined with "|".
QString accountsKey(const MailAccountList& accounts);

// What showing a folder of an account asks of the mailbox: make the
// account current (with its inbox) when it is not, then the folder unless
// it is already shown (an account made current shows its inbox).
struct AccountFolderSteps {
  bool selectAccount = false;
  bool selectFolder = false;
  bool operator==(const AccountFolderSteps&) const = default;
};
AccountFolderSteps accountFolderSteps(const std::optional<QString>& selectedAccountID, const QString& selectedFolder,
                                      const QString& accountID, const QString& folderID);

// ---- pinned searches ----------------------------------------------------------------------------

// The pinned entries of the stored list, in stored order.
std::vector<SavedMailSearch> pinnedSearches(const QString& storedText);
// The row's title: the name, else the query.
QString pinnedSearchTitle(const SavedMailSearch& search);
// The help text: the query, " · ", and the scope's title (nothing without one).
QString pinnedSearchHelp(const SavedMailSearch& search);

}  // namespace pimo::ui
