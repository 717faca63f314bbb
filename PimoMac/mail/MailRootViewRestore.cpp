// The workspace brought back at launch and the targets of clicked new-mail
// notifications: the snapshot saved on every change of where the person is,
// restored once the mailbox has loaded accounts, then the pending target
// that a clicked notification left in the user defaults.
#include <QtCore/QLoggingCategory>

#include <algorithm>

#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

Q_LOGGING_CATEGORY(workspaceLog, "pimo.workspace", QtInfoMsg)

namespace {

// What a taken target says in the log: how many messages, nothing of them.
void logTakenTarget(const MailNotificationTarget& target, const char* from) {
  qCInfo(workspaceLog, "notification target taken from=%s arrivals=%zu", from, target.arrivals.size());
}

bool isLoaded(const MailboxModel& mailbox) { return mailbox.loadState().is(MailboxLoadState::Case::loaded); }

bool hasAccount(const MailboxModel& mailbox, const QString& accountID) {
  const std::string id = accountID.toStdString();
  const auto list = mailbox.accounts();
  return std::any_of(list.begin(), list.end(), [&](const wire::MailAccount& a) { return a.accountId == id; });
}

// The folders a snapshot may come back to: the account's statistics and
// labels, or the three unified views without an account.
QSet<QString> restorableFolderKeys(const MailboxModel& mailbox, const std::optional<QString>& accountID) {
  if (!accountID) return {QStringLiteral("inbox"), QStringLiteral("unread"), QStringLiteral("starred")};
  QSet<QString> keys;
  const FolderStatsByAccount stats = mailbox.folderStatsByAccount();
  if (auto found = stats.find(*accountID); found != stats.end())
    for (const wire::MailFolderStat& stat : found->second) keys.insert(QString::fromStdString(stat.folder));
  const LabelsByAccount labels = mailbox.labelsByAccount();
  if (auto found = labels.find(*accountID); found != labels.end())
    for (const wire::MailLabel& label : found->second)
      keys.insert(QStringLiteral("label:") + QString::fromStdString(label.id));
  return keys;
}

QSet<QString> accountIDs(const MailboxModel& mailbox) {
  QSet<QString> ids;
  for (const wire::MailAccount& account : mailbox.accounts()) ids.insert(QString::fromStdString(account.accountId));
  return ids;
}

}  // namespace

// ---- saving ------------------------------------------------------------------------------

void MailRootView::watchWorkspaceForRestore() {
  // Every change of where the person is: folder, account, workspace,
  // category and the open conversation.
  bindView(
      this,
      [this] {
        QStringList where;
        if (mailbox_) {
          where << mailbox_->selectedFolder() << mailbox_->selectedAccountID().value_or(QString())
                << mailbox_->selectedThreadID().value_or(QString())
                << mailbox_->selectedThreadAccountID().value_or(QString());
        }
        where << macWorkspaceRawValue(workspace()) << mailListCategoryRawValue(listCategory());
        return where;
      },
      [this, first = true](const QStringList&) mutable {
        if (std::exchange(first, false)) return;
        saveWorkspaceSnapshot();
      });
  // The start-up task, and again each time the mailbox becomes loaded.
  bindView(
      this, [this] { return mailbox_ && isLoaded(*mailbox_); },
      [this](bool loaded) {
        if (loaded) runStartUpSequence();
      });
  QPointer<MailRootView> self(this);
  connect(&MailNotificationHub::instance(), &MailNotificationHub::openMailAccount, this,
          [self](const QVariantMap& userInfo) {
            if (self) self->handleOpenMailAccount(userInfo);
          });
}

void MailRootView::saveWorkspaceSnapshot() {
  if (!hasRestoredWorkspace() || isRestoringWorkspace() || !mailbox_) return;
  if (mailbox_->accounts().empty()) return;
  MailWorkspaceSnapshot snapshot;
  snapshot.workspace = workspace();
  snapshot.accountID = mailbox_->selectedAccountID();
  snapshot.folder = mailbox_->selectedFolder();
  snapshot.category = listCategory();
  snapshot.selectedThreadID = mailbox_->selectedThreadID();
  snapshot.selectedThreadAccountID = mailbox_->selectedThreadAccountID();
  snapshot.save(defaults(), QString::fromLatin1(kMailWorkspaceSnapshotKey));
}

// ---- restoring ---------------------------------------------------------------------------

Task<void> MailRootView::waitForFolderStatistics(QString accountID) {
  // The boot's first page does not wait for the statistics: an account
  // without its entry yet would count as knowing every folder. The wait ends
  // once they are stored (a failed request stores the account's previous,
  // possibly empty, list), or when the mailbox stops being loaded or loses
  // the account.
  auto ready = [this, accountID] {
    if (!mailbox_) return true;
    const bool loaded = isLoaded(*mailbox_);
    const bool listed = hasAccount(*mailbox_, accountID);
    const bool stored = mailbox_->folderStatsByAccount().contains(accountID);
    return !loaded || !listed || stored;
  };
  if (ready()) co_return;
  Completion<void> done;
  QObject* watch = bindView(this, ready, [done](bool now) {
    if (now) done.complete();
  });
  co_await done.wait();
  delete watch;
}

Task<void> MailRootView::waitForLabels(QString accountID) {
  // A label comes back only once the account's labels are known: the wait
  // ends when they are stored, when a label load ended without them (the
  // label is then gone as far as the restore can tell), or when the
  // mailbox stops being loaded or loses the account.
  auto ready = [this, accountID] {
    if (!mailbox_) return true;
    const bool loaded = isLoaded(*mailbox_);
    const bool listed = hasAccount(*mailbox_, accountID);
    const bool known = mailbox_->labelsByAccount().contains(accountID);
    const bool loadsEnded = mailbox_->labelLoadsEnded() > 0;
    const bool loading = mailbox_->isLoadingLabels();
    const bool ended = loadsEnded && !loading;
    return !loaded || !listed || known || ended;
  };
  if (ready()) co_return;
  Completion<void> done;
  QObject* watch = bindView(this, ready, [done](bool now) {
    if (now) done.complete();
  });
  co_await done.wait();
  delete watch;
}

Task<void> MailRootView::restoreWorkspace() {
  QPointer<MailRootView> self(this);
  if (hasRestoredWorkspace() || !mailbox_) co_return;
  if (!isLoaded(*mailbox_) || mailbox_->accounts().empty()) co_return;
  setHasRestoredWorkspace(true);
  const std::optional<MailWorkspaceSnapshot> snapshot =
      MailWorkspaceSnapshot::load(defaults(), QString::fromLatin1(kMailWorkspaceSnapshotKey));
  if (!snapshot) co_return;
  setIsRestoringWorkspace(true);

  if (snapshot->accountID) co_await waitForFolderStatistics(*snapshot->accountID);
  if (!self || !mailbox_) co_return;
  if (snapshot->accountID && snapshot->folder.startsWith(QLatin1String("label:")))
    co_await waitForLabels(*snapshot->accountID);
  if (!self || !mailbox_) co_return;
  const MailWorkspaceSnapshot resolved =
      snapshot->resolved(accountIDs(*mailbox_), restorableFolderKeys(*mailbox_, snapshot->accountID));

  QPointer<MailboxModel> mailbox(mailbox_);
  if (resolved.accountID) {
    co_await mailbox->selectAccount(*resolved.accountID);
    if (!self || !mailbox) co_return;
    if (resolved.folder != QLatin1String("inbox")) co_await mailbox->selectFolder(resolved.folder);
  } else {
    co_await mailbox->selectAllAccountsFolder(resolved.folder);
  }
  if (!self || !mailbox) co_return;
  setListCategory(resolved.category);
  setWorkspace(resolved.workspace);
  if (resolved.selectedThreadID && resolved.selectedThreadAccountID) {
    const std::string thread = resolved.selectedThreadID->toStdString();
    const std::string account = resolved.selectedThreadAccountID->toStdString();
    const auto threads = mailbox->threads();
    const auto found = std::find_if(threads.begin(), threads.end(), [&](const wire::MailThreadSummary& summary) {
      return summary.threadId == thread && summary.accountId == account;
    });
    // A thread that left the first page stays closed, without a word.
    if (found != threads.end()) {
      co_await mailbox->selectThread(*found);
      if (!self) co_return;
    }
  }
  setIsRestoringWorkspace(false);
  saveWorkspaceSnapshot();
}

Task<void> MailRootView::runStartUpSequence() {
  QPointer<MailRootView> self(this);
  if (!mailbox_ || !isLoaded(*mailbox_)) co_return;
  co_await restoreWorkspace();
  if (!self || isRestoringWorkspace()) co_return;
  const std::optional<MailNotificationTarget> target =
      consumePendingNotificationTarget(defaults());
  if (!target) co_return;
  logTakenTarget(*target, "start-up");
  co_await openNotificationTarget(QString::fromStdString(target->accountID), target->arrivals);
}

// ---- notification targets -----------------------------------------------------------------

void MailRootView::handleOpenMailAccount(const QVariantMap& userInfo) {
  // Before or during the restore the target stays stored: the start-up
  // sequence opens it afterwards.
  if (!mailbox_ || !isLoaded(*mailbox_) || !hasRestoredWorkspace() || isRestoringWorkspace()) return;
  const auto account = userInfo.constFind(QStringLiteral("accountId"));
  if (account == userInfo.constEnd() || account->typeId() != QMetaType::QString) return;
  const std::optional<MailNotificationTarget> target =
      consumePendingNotificationTarget(defaults());
  if (!target) return;
  logTakenTarget(*target, "click");
  openNotificationTarget(QString::fromStdString(target->accountID), target->arrivals);
}

Task<void> MailRootView::openNotificationTarget(QString accountID, std::vector<MailNotificationArrival> arrivals) {
  QPointer<MailRootView> self(this);
  setWorkspace(MacWorkspace::mail);
  setIsSearchPresented(false);
  QPointer<MailboxModel> mailbox(mailbox_);
  if (!mailbox) co_return;
  if (!hasAccount(*mailbox, accountID)) {
    co_await mailbox->selectAllAccountsFolder(QStringLiteral("inbox"));
    if (!self || !mailbox) co_return;
    mailbox->resetThreadDetail();
    setUnavailableMessage(pimo::ui::tr("This account is no longer available. Showing All Inboxes."));
    co_return;
  }
  if (arrivals.empty()) {
    co_await showAccountInbox(accountID);
    co_return;
  }
  if (arrivals.size() == 1) {
    setListCategory(MailListCategory::all);
    const MailNotificationArrival& arrival = arrivals.front();
    const bool opened = co_await mailbox->openNotificationMessage(
        accountID, QString::fromStdString(arrival.threadId), QString::fromStdString(arrival.messageId));
    if (!self) co_return;
    if (opened) {
      setIsReaderPresented(true);
      co_return;
    }
    co_await showAccountInbox(accountID);
    if (!self) co_return;
    setUnavailableMessage(
        pimo::ui::tr("This message could not be opened. It may have been removed. Showing this account's Inbox."));
    co_return;
  }
  co_await mailbox->selectAccount(accountID);
  if (!self || !mailbox) co_return;
  mailbox->resetThreadDetail();
  setNotificationTarget(MailNotificationTarget{accountID.toStdString(), std::move(arrivals)});
}

Task<void> MailRootView::showAccountInbox(QString accountID) {
  QPointer<MailRootView> self(this);
  setWorkspace(MacWorkspace::mail);
  setIsSearchPresented(false);
  setListCategory(MailListCategory::unread);
  QPointer<MailboxModel> mailbox(mailbox_);
  if (!mailbox) co_return;
  if (hasAccount(*mailbox, accountID)) {
    co_await mailbox->selectAccount(accountID);
  } else {
    co_await mailbox->selectAllAccountsFolder(QStringLiteral("inbox"));
  }
  if (!self || !mailbox) co_return;
  mailbox->resetThreadDetail();
}

}  // namespace pimo::ui
