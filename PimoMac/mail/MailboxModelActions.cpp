// Mail actions and their undo, batch changes, Remind Me reminders and
// blocked senders.
#include "PimoMac/mail/MailboxModel.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

// The label is handed out only for the two label cases, so a request built from any other action
// leaves its optional label unset.
std::optional<QString> MailboxBatchAction::labelID() const {
  if (case_ == Case::applyLabel || case_ == Case::removeLabel) return labelID_;
  return std::nullopt;
}

// The name goes out as the action of "mail.batchModify". For archive, trash and spam,
// batchUndoOperations also uses it as the name of the folder the threads went to, so these three
// strings must stay valid folder names.
QString MailboxBatchAction::coreActionName() const {
  switch (case_) {
    case Case::applyLabel: return QStringLiteral("applyLabel");
    case Case::removeLabel: return QStringLiteral("removeLabel");
    case Case::markRead: return QStringLiteral("markRead");
    case Case::markUnread: return QStringLiteral("markUnread");
    case Case::star: return QStringLiteral("star");
    case Case::unstar: return QStringLiteral("unstar");
    // There is no batch name for this move. sendBatchModify keeps it off the batch route and sends
    // one "mail.moveToInbox" per thread instead.
    case Case::moveToInbox: return QString();
    case Case::archive: return QStringLiteral("archive");
    case Case::trash: return QStringLiteral("trash");
    case Case::spam: return QStringLiteral("spam");
  }
  return {};
}

// --- Remind Me reminders and blocked senders ---------------------------------------

namespace {

// Neither value is cached here: each change reads the stored JSON, edits it and writes it back
// whole, and each query reads it again.
constexpr char kSnoozedThreadsKey[] = "mail.localPolicies.snoozedThreads";
constexpr char kBlockedSendersKey[] = "mail.localPolicies.blockedSenders";

// The reminder object as stored: member name to wake time in seconds since
// 1970. Missing, unreadable, wrongly shaped or non-data values are empty.
nlohmann::json storedReminders(const UserDefaults& defaults) {
  const QByteArray data = defaults.data(QString::fromLatin1(kSnoozedThreadsKey));
  // With exceptions turned off, a parse failure gives a discarded value. Absent data takes the
  // same route, since empty input is not valid JSON.
  auto parsed = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  // A single value that is not a number makes the whole object count as empty. Callers rely on
  // this when they call get<double>() without checking the type.
  for (const auto& [name, value] : parsed.items())
    if (!value.is_number()) return nlohmann::json::object();
  return parsed;
}

// The blocked-sender list as stored, in stored order.
QStringList storedBlockedSenders(const UserDefaults& defaults) {
  const QByteArray data = defaults.data(QString::fromLatin1(kBlockedSendersKey));
  auto parsed = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  QStringList list;
  for (const auto& item : parsed) {
    // One item that is not a string makes the whole list count as empty, rather than giving a
    // partial list.
    if (!item.is_string()) return {};
    list.push_back(QString::fromStdString(item.get<std::string>()));
  }
  return list;
}

// Whole JSON values, compact UTF-8.
void storePolicyValue(UserDefaults& defaults, const char* key, const nlohmann::json& value) {
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default
  // strict handler would throw from dump().
  defaults.setData(QString::fromLatin1(key),
                   QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Sorted ascending, without duplicates.
QStringList sortedUnique(QStringList list) {
  // std::unique drops only neighbouring equals, so the sort has to come first.
  std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return pimo::textLess(a, b); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Sorting and removing duplicates happens on each write, so blocking the same address twice leaves
// one entry.
void storeBlockedSenders(UserDefaults& defaults, const QStringList& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const QString& address : sortedUnique(list)) array.push_back(address.toStdString());
  storePolicyValue(defaults, kBlockedSendersKey, array);
}

// An address as the list keeps it and threads are compared.
QString normalizedAddress(const QString& address) { return address.trimmed().toLower(); }

// Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms becomes 1.5.
double secondsSince1970(const QDateTime& at) { return double(at.toMSecsSinceEpoch()) / 1000.0; }

// Rounds instead of truncating, because a fraction such as .123 has no exact double. If the
// product comes out just below a whole millisecond, truncation would give a time one millisecond
// early.
QDateTime dateOfSeconds(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

// Added to the wake time so that the reload runs when the reminder is clearly due. A thread stays
// hidden while wake > now: with a wake time of 10.0 s the reload starts at about 10.1 s, and the
// comparison no longer holds.
constexpr std::chrono::milliseconds kSnoozeWakeSlack{100};

// The wake-up: sleeps on the wall clock (suspended time counts) until just
// after the wake time, then lets go of its slot before it reloads, so the
// reload's own rescheduling starts the next wake-up instead of cancelling
// this one half-way.
Task<void> runSnoozeWake(MailboxModel& model, QDateTime wakeDate) {
  // The token belongs to the task running this coroutine, so cancelling the slot in
  // scheduleSnoozeWake ends the sleep.
  const CancellationToken token = co_await currentTaskToken();
  Clock& clock = model.clock();
  const QDateTime earliest = clock.wallNow().addMSecs(kSnoozeWakeSlack.count());
  QDateTime due = wakeDate.addMSecs(kSnoozeWakeSlack.count());
  // A wake time that has already passed still waits the slack counted from now, so the reload
  // never starts at once.
  if (due < earliest) due = earliest;
  // A cancelled wake-up leaves without touching the slot, which may already hold its successor.
  if (!co_await clock.sleepUntilWall(due, token) || token.isCancelled()) co_return;
  (void)model.snoozeWakeTask.release();
  co_await model.reloadThreads(true, false);
  // Rebuilds the reminder list after the reload, so the reminder that has just come due drops out
  // of it.
  co_await model.loadSnoozedMail();
}

}  // namespace

// Returns the reminders still ahead of `now`, soonest first as reminderComesBefore orders them.
// Due entries are skipped but stay in the store; only removeSnoozeEntry takes one out.
std::vector<SnoozedMailReminder> loadSnoozedReminders(const QDateTime& now, UserDefaults& defaults) {
  const double nowSeconds = secondsSince1970(now);
  std::vector<SnoozedMailReminder> reminders;
  const nlohmann::json stored = storedReminders(defaults);
  for (const auto& [name, value] : stored.items()) {
    const double wake = value.get<double>();
    // A wake time equal to now counts as due, the same boundary that filterLocallyHidden and
    // nextSnoozeWakeDate use. The three must agree, or a thread could be missing from both the
    // mailbox and the reminder list.
    if (!(wake > nowSeconds)) continue;
    // A member name that does not split into account and thread is passed over, and the other
    // reminders still load.
    auto ids = splitMailThreadKey(QString::fromStdString(name));
    if (!ids) continue;
    reminders.push_back({ids->first, ids->second, dateOfSeconds(wake)});
  }
  std::stable_sort(reminders.begin(), reminders.end(), reminderComesBefore);
  return reminders;
}

// Erasing a name that is not there changes nothing, so this may be called for a thread without a
// reminder.
void removeSnoozeEntry(const QString& accountID, const QString& threadID, UserDefaults& defaults) {
  nlohmann::json reminders = storedReminders(defaults);
  reminders.erase(mailThreadKey(accountID, threadID).toStdString());
  storePolicyValue(defaults, kSnoozedThreadsKey, reminders);
}

// `memberName` must be in the mailThreadKey form, since removal and the mailbox filter look
// entries up by that key. A thread has one wake time: storing it again replaces the earlier one.
void storeSnoozeEntry(const QString& memberName, const QDateTime& wakeDate, UserDefaults& defaults) {
  nlohmann::json reminders = storedReminders(defaults);
  reminders[memberName.toStdString()] = secondsSince1970(wakeDate);
  storePolicyValue(defaults, kSnoozedThreadsKey, reminders);
}

void blockSender(const QString& address, UserDefaults& defaults) {
  const QString normalized = normalizedAddress(address);
  // An empty entry must not get into the list, because the mailbox filter would then hide each
  // thread whose sender address is empty.
  if (normalized.isEmpty()) return;
  QStringList list = storedBlockedSenders(defaults);
  list.push_back(normalized);
  storeBlockedSenders(defaults, list);
}

// Compares in the trimmed lower-case form that blockSender stores, so the caller's spelling does
// not matter. An address that is not listed removes nothing.
void unblockSender(const QString& address, UserDefaults& defaults) {
  QStringList list = storedBlockedSenders(defaults);
  list.removeAll(normalizedAddress(address));
  storeBlockedSenders(defaults, list);
}

QStringList loadBlockedSenders() { return loadBlockedSenders(UserDefaults::standard()); }

QStringList loadBlockedSenders(const UserDefaults& defaults) { return sortedUnique(storedBlockedSenders(defaults)); }

// Finds the smallest wake time still ahead. With now at 100 and 90, 150 and 120 stored, the answer
// is 120: 90 is already due and must not count, or the wake-up would be scheduled for it again and
// again.
std::optional<QDateTime> nextSnoozeWakeDate(const QDateTime& now) {
  const double nowSeconds = secondsSince1970(now);
  std::optional<double> earliest;
  const nlohmann::json stored = storedReminders(UserDefaults::standard());
  for (const auto& [name, value] : stored.items()) {
    const double wake = value.get<double>();
    if (wake > nowSeconds && (!earliest || wake < *earliest)) earliest = wake;
  }
  if (!earliest) return std::nullopt;
  return dateOfSeconds(*earliest);
}

std::vector<wire::MailThreadSummary> MailboxModel::filterLocallyHidden(
    const std::vector<wire::MailThreadSummary>& threads) const {
  if (threads.empty()) return threads;
  // Each stored value once per call, whatever the number of rows.
  UserDefaults& defaults = UserDefaults::standard();
  const QStringList blockedList = storedBlockedSenders(defaults);
  // A set, so that each row costs one lookup however long the blocked list is.
  const QSet<QString> blocked(blockedList.begin(), blockedList.end());
  const nlohmann::json reminders = storedReminders(defaults);
  const double nowSeconds = secondsSince1970(clock().wallNow());
  std::vector<wire::MailThreadSummary> shown;
  shown.reserve(threads.size());
  for (const auto& thread : threads) {
    // Both sides are in normalized form, so differences in case or surrounding blanks do not let a
    // blocked sender through.
    if (!blocked.isEmpty() && blocked.contains(normalizedAddress(QString::fromStdString(thread.senderEmail)))) continue;
    if (!reminders.empty()) {
      const std::string name = mailThreadKey(QString::fromStdString(thread.accountId),
                                             QString::fromStdString(thread.threadId)).toStdString();
      auto found = reminders.find(name);
      // An entry that is due no longer hides its thread even though it is still stored, so nothing
      // has to be deleted at wake time for the thread to reappear.
      if (found != reminders.end() && found->get<double>() > nowSeconds) continue;
    }
    shown.push_back(thread);
  }
  return shown;
}

// Keeps one wake-up for the earliest reminder instead of one for each. It has to be called again
// after the stored reminders change.
void MailboxModel::scheduleSnoozeWake() {
  // Cancels before looking for the next date, so that no old wake-up stays behind when there are
  // no reminders left.
  snoozeWakeTask.cancel();
  const auto wakeDate = nextSnoozeWakeDate(clock().wallNow());
  if (!wakeDate) return;
  auto start = [this, wakeDate] { return runSnoozeWake(*this, *wakeDate); };
  snoozeWakeTask.start(start);
}

// Works in two passes. The first publishes all reminders at once with their account labels; the
// second asks for the threads one after another and fills in sender and subject as each reply
// arrives.
Task<void> MailboxModel::loadSnoozedMail() {
  const auto reminders = loadSnoozedReminders(clock().wallNow(), UserDefaults::standard());
  const auto knownAccounts = accounts();
  SnoozedMailPreviewList previews;
  previews.reserve(reminders.size());
  for (const auto& reminder : reminders) {
    // This label stands when the reminder's account is not among the known ones; otherwise the
    // display name replaces it, or the identity if there is no display name.
    QString label = tr("Removed account");
    for (const auto& account : knownAccounts) {
      if (QString::fromStdString(account.accountId) != reminder.accountID) continue;
      label = account.displayName ? QString::fromStdString(*account.displayName)
                                  : QString::fromStdString(account.identity);
      break;
    }
    previews.push_back({reminder, label, std::nullopt, std::nullopt});
  }
  setSnoozedMail(previews);
  setIsLoadingSnoozedMail(true);
  const CancellationToken token = co_await currentTaskToken();
  for (const auto& reminder : reminders) {
    // Leaves the loop rather than the coroutine, so that the loading flag is still cleared below.
    if (token.isCancelled()) break;
    std::optional<QString> sender, subject;
    // A failed request is swallowed on purpose of the list: the row keeps its place without sender
    // and subject, and the next thread is still asked for.
    try {
      wire::GetThreadRequest request;
      request.accountId = reminder.accountID.toStdString();
      request.threadId = reminder.threadID.toStdString();
      auto reply = co_await client().request<wire::GetThreadResponse>("mail.getThread", request);
      if (!reply.thread.debugError) {
        sender = QString::fromStdString(reply.thread.sender);
        subject = QString::fromStdString(reply.thread.subject);
      }
    } catch (...) {
    }
    // Reads the list afresh, since it may have changed while the request was under way. A row that
    // restoreSnoozedThread removed meanwhile is not found and is not put back.
    auto current = snoozedMail();
    auto found = std::find_if(current.begin(), current.end(),
                              [&](const SnoozedMailPreview& preview) { return preview.id() == reminder.id(); });
    if (found == current.end()) continue;
    found->sender = std::move(sender);
    found->subject = std::move(subject);
    setSnoozedMail(std::move(current));
  }
  setIsLoadingSnoozedMail(false);
}

Task<void> MailboxModel::restoreSnoozedThread(SnoozedMailPreview preview) {
  // The stored entry goes first, because both the filter and the wake-up scheduling read the
  // store. A reload before this step would find the thread still hidden.
  removeSnoozeEntry(preview.reminder.accountID, preview.reminder.threadID, UserDefaults::standard());
  auto remaining = snoozedMail();
  std::erase_if(remaining, [&](const SnoozedMailPreview& shown) { return shown.id() == preview.id(); });
  setSnoozedMail(std::move(remaining));
  // The removed reminder may have been the earliest, so the wake-up is set again for the next one
  // or dropped.
  scheduleSnoozeWake();
  co_await reloadThreads(false, false);
}

// Stores the sender before sending the spam command, so the block stands whether or not that
// command succeeds. Without an open thread or a sender address nothing happens.
Task<void> MailboxModel::blockSender() {
  const auto detail = threadDetail();
  if (!detail || detail->senderEmail.empty()) co_return;
  // The full qualification is needed: inside the class the plain name finds this member, not the
  // free function that writes the list.
  pimo::ui::blockSender(QString::fromStdString(detail->senderEmail), UserDefaults::standard());
  co_await performThreadAction(ThreadAction::spam);
}

// --- Thread and message actions, batch actions, their undo -----------------------------

namespace {

QString actionText(const std::string& text) { return QString::fromStdString(text); }

// What each thread action sends, and whether it moves the thread out of
// the folder ("mail.markRead" stands for the read toggle, which sends
// "mail.markUnread" for a read thread).
struct ThreadActionRow {
  MailboxThreadAction action;
  const char* method;
  bool moves;
};

constexpr ThreadActionRow kThreadActionTable[] = {
    {MailboxThreadAction::toggleRead, "mail.markRead", false},
    {MailboxThreadAction::toggleStar, "mail.toggleStar", false},
    {MailboxThreadAction::moveToInbox, "mail.moveToInbox", true},
    {MailboxThreadAction::archive, "mail.archive", true},
    {MailboxThreadAction::trash, "mail.trash", true},
    {MailboxThreadAction::spam, "mail.spam", true},
};

const ThreadActionRow& threadActionRow(MailboxThreadAction action) {
  for (const auto& row : kThreadActionTable)
    if (row.action == action) return row;
  // An action without a row is treated like the first one, the read toggle.
  return kThreadActionTable[0];
}

// The move that takes a thread moved from `folder` back, or none: a move
// to the Inbox is undone only from the three folders it can come from, the
// other moves only from the Inbox.
std::optional<MailboxPendingSingleUndo> moveUndo(MailboxThreadAction action, const QString& folder,
                                                 const QString& accountID, const QString& threadID) {
  // `where` is the folder the thread is in after the original action, because the undo has to
  // start from there. Archiving from the inbox, for example, is undone by "mail.moveToInbox" with
  // "archive" as its source folder.
  auto undo = [&](const char* method, const char* where, const QString& title) {
    return MailboxPendingSingleUndo{accountID, threadID, QString::fromLatin1(method), QString::fromLatin1(where),
                                    title};
  };
  switch (action) {
    case MailboxThreadAction::moveToInbox:
      if (folder == QLatin1String("trash")) return undo("mail.trash", "inbox", tr("Undo Move to Inbox"));
      if (folder == QLatin1String("spam")) return undo("mail.spam", "inbox", tr("Undo Move to Inbox"));
      if (folder == QLatin1String("archive")) return undo("mail.archive", "inbox", tr("Undo Move to Inbox"));
      return std::nullopt;
    case MailboxThreadAction::archive:
      if (folder != QLatin1String("inbox")) return std::nullopt;
      return undo("mail.moveToInbox", "archive", tr("Undo Archive"));
    case MailboxThreadAction::trash:
      if (folder != QLatin1String("inbox")) return std::nullopt;
      return undo("mail.moveToInbox", "trash", tr("Undo Move to Trash"));
    case MailboxThreadAction::spam:
      if (folder != QLatin1String("inbox")) return std::nullopt;
      return undo("mail.moveToInbox", "spam", tr("Undo Mark as Junk"));
    case MailboxThreadAction::toggleRead:
    case MailboxThreadAction::toggleStar: return std::nullopt;
  }
  return std::nullopt;
}

// One conflict or failure is enough, even if other changes are merely queued.
bool needsAttention(const wire::MailMutationResponse& reply) {
  return reply.conflictedCount > 0 || reply.failedCount > 0;
}

QString attentionText() {
  return tr("Saved on this computer, but this server change needs attention in Account Settings.");
}

// What a message or per-thread batch command reports when the server is
// behind: none when it was updated or the change is queued.
std::optional<QString> unsentChangeText(const wire::MailMutationResponse& reply) {
  // The order matters: an updated server ends the matter, then conflicts and failures, then the
  // queue. With remoteOk false and no conflicts or failures, a pending count of 2 reports nothing,
  // while 0 reports that the update could not be completed.
  if (reply.remoteOk) return std::nullopt;
  if (needsAttention(reply)) return attentionText();
  if (reply.pendingCount <= 0) return tr("A server update could not be completed.");
  return std::nullopt;
}

// The failure texts once each, in text order, one per line.
QString joinedFailures(QStringList failures) {
  failures.removeDuplicates();
  std::stable_sort(failures.begin(), failures.end(), [](const QString& a, const QString& b) { return textLess(a, b); });
  return failures.join(QLatin1Char('\n'));
}

QString localizedCount(std::int64_t count) { return QLocale().toString(static_cast<qlonglong>(count)); }

bool isGmailProvider(const std::string& provider) {
  return actionText(provider).compare(QLatin1String("gmail"), Qt::CaseInsensitive) == 0;
}

// The thread command of a batch action on an account without
// "mail.batchModify"; none for the label actions.
std::optional<std::string> perThreadMethod(MailboxBatchAction::Case action) {
  using Case = MailboxBatchAction::Case;
  switch (action) {
    case Case::applyLabel:
    case Case::removeLabel: return std::nullopt;
    case Case::markRead: return "mail.markRead";
    case Case::markUnread: return "mail.markUnread";
    // The core command is a toggle in both directions, so the caller has to skip threads that
    // already have the wanted star, or they would be flipped the wrong way.
    case Case::star:
    case Case::unstar: return "mail.toggleStar";
    case Case::moveToInbox: return "mail.moveToInbox";
    case Case::archive: return "mail.archive";
    case Case::trash: return "mail.trash";
    case Case::spam: return "mail.spam";
  }
  return std::nullopt;
}

// One thread command and what came of it: the reply, or the failure's text.
struct MutationOutcome {
  std::optional<wire::MailMutationResponse> reply;
  QString failure;
};

// Turns a thrown error into text, so that callers have one ordinary path on which to clear their
// busy flag. They must test `reply`, which is set only on success. The request's parts are taken
// by value, so the coroutine owns them while it is suspended.
Task<MutationOutcome> sendThreadMutation(const client::CoreAPIClient& client, std::string method, std::string accountID,
                                         std::string threadID, std::optional<std::string> messageID,
                                         std::string sourceFolder) {
  wire::MailThreadMutationRequest request;
  request.accountId = std::move(accountID);
  request.threadId = std::move(threadID);
  request.messageId = std::move(messageID);
  request.sourceFolder = std::move(sourceFolder);
  MutationOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome.reply = co_await client.request<wire::MailMutationResponse>(method, request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) outcome.failure = errorDescription(failure);
  co_return outcome;
}

// The undo of the four flag actions: which threads the batch changed (by
// their flag when selected) and the flag it left them with.
struct FlagUndoRow {
  // `flag` picks the member of the selection to look at, `changed` judges its value from before
  // the batch, and `after` is the value written into the undo's copy.
  MailboxBatchAction::Case action;
  MailboxBatchAction::Case undo;
  std::optional<bool> MailThreadSelection::*flag;
  bool (*changed)(std::optional<bool> before);
  bool after;
};

// An unknown flag equals neither true nor false. It therefore fails wasTrue and wasFalse but
// passes wasNotTrue, so a thread with an unknown star counts as changed by the star action,
// matching the check in sendBatchModify.
bool wasTrue(std::optional<bool> flag) { return flag == true; }
bool wasFalse(std::optional<bool> flag) { return flag == false; }
bool wasNotTrue(std::optional<bool> flag) { return flag != true; }

const FlagUndoRow* flagUndoRow(MailboxBatchAction::Case action) {
  using Case = MailboxBatchAction::Case;
  // Static, because the function returns a pointer into the table.
  static const FlagUndoRow rows[] = {
      {Case::markRead, Case::markUnread, &MailThreadSelection::unread, wasTrue, false},
      {Case::markUnread, Case::markRead, &MailThreadSelection::unread, wasFalse, true},
      {Case::star, Case::unstar, &MailThreadSelection::starred, wasNotTrue, true},
      {Case::unstar, Case::star, &MailThreadSelection::starred, wasTrue, false},
  };
  for (const auto& row : rows)
    if (row.action == action) return &row;
  return nullptr;
}

// "mail.batchModify" takes at most this many threads a call.
constexpr std::size_t kBatchModifyLimit = 1000;

}  // namespace

Task<void> MailboxModel::performThreadAction(ThreadAction action) {
  // The busy flag is shared by the single, message, batch and undo commands, so one started while
  // another is waiting returns at once. Each exit after the flag is set must clear it again.
  if (isPerformingThreadAction()) co_return;
  const auto accountID = selectedThreadAccountID();
  const auto threadID = selectedThreadID();
  if (!accountID || !threadID) co_return;
  {
    PropertyUpdateGroup group;
    setIsPerformingThreadAction(true);
    setThreadActionMessage(std::nullopt);
  }

  // Everything the action depends on, before anything is sent.
  const ThreadActionRow& row = threadActionRow(action);
  std::string method = row.method;
  std::optional<bool> targetUnread, targetStarred;
  // The toggle becomes a definite command here. An unread thread sends "mail.markRead" with false
  // as its target, a read one "mail.markUnread" with true.
  if (action == ThreadAction::toggleRead) {
    const bool unread = selectedThreadIsUnread();
    method = unread ? "mail.markRead" : "mail.markUnread";
    targetUnread = !unread;
  }
  if (action == ThreadAction::toggleStar) targetStarred = !selectedThreadIsStarred();
  const QString folder = effectiveFolder();
  // The row's index has to be noted now, since after a move the reload may no longer list the
  // thread.
  std::optional<std::size_t> position;
  {
    const std::string a = accountID->toStdString(), t = threadID->toStdString();
    const auto shown = threads();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].accountId == a && shown[i].threadId == t) {
        position = i;
        break;
      }
    }
  }

  const MutationOutcome outcome = co_await sendThreadMutation(
      client(), method, accountID->toStdString(), threadID->toStdString(), std::nullopt, folder.toStdString());
  // On failure the list, the open thread and any earlier undo stay as they were; only the message
  // changes.
  if (!outcome.reply) {
    PropertyUpdateGroup group;
    setThreadActionMessage(outcome.failure);
    setIsPerformingThreadAction(false);
    co_return;
  }
  const auto& reply = outcome.reply;

  {
    PropertyUpdateGroup group;
    // A new action replaces whatever undo was on offer, of either kind. Its own undo is offered
    // only if the change reached the server or is queued for it.
    setPendingBatchUndo({});
    setPendingSingleUndo(reply->remoteOk || reply->pendingCount > 0
                             ? moveUndo(action, folder, *accountID, *threadID)
                             : std::nullopt);
    if (!reply->remoteOk) {
      if (needsAttention(*reply))
        setThreadActionMessage(attentionText());
      else if (reply->pendingCount <= 0)
        setThreadActionMessage(
            tr("Saved on this computer, but the server could not be updated. Reload the mailbox and try again."));
      else
        setThreadActionMessage(tr("Saved on this computer. Pimo will retry the server update automatically."));
    }
  }
  if (row.moves) resetThreadDetail();
  co_await reloadThreads(true, false);

  // The thread that took the moved one's place (or the new last one) gets
  // the focus; with a search entered the repeated search decides.
  if (row.moves && position && !threads().empty() && !hasSearchQuery()) {
    const auto shown = threads();
    // Removing row 1 leaves the row that followed it at index 1. If the last of five rows goes,
    // the index 4 is limited to 3, the new last row. The check for an empty list above keeps
    // size() - 1 from wrapping round.
    const std::size_t next = std::min(*position, shown.size() - 1);
    co_await selectThread(shown[next]);
  }
  // The selection can change during the waits, and the local changes act on whatever is selected,
  // so they are made only if it is still the same thread. They set the intended flag on top of the
  // reloaded data.
  if (selectedThreadAccountID() == accountID && selectedThreadID() == threadID) {
    if (targetUnread) applyLocalReadChange(*targetUnread);
    if (targetStarred) applyLocalStarChange(*targetStarred);
  }
  setIsPerformingThreadAction(false);
}

// Acts on one message of the selected thread. `method` is the core command itself. Unlike a thread
// action it neither offers an undo nor withdraws one.
Task<void> MailboxModel::performMessageAction(QString method, QString messageID) {
  if (isPerformingThreadAction()) co_return;
  const auto accountID = selectedThreadAccountID();
  const auto threadID = selectedThreadID();
  if (!accountID || !threadID) co_return;
  {
    PropertyUpdateGroup group;
    setIsPerformingThreadAction(true);
    setThreadActionMessage(std::nullopt);
  }
  // The copy keeps the star as it was before the command, because the reload may replace the open
  // thread and the toggle's result follows from the old value.
  std::optional<wire::MailMessage> kept;
  if (const auto detail = threadDetail()) {
    const std::string id = messageID.toStdString();
    for (const auto& message : detail->messages)
      if (message.messageId == id) {
        kept = message;
        break;
      }
  }

  const MutationOutcome outcome =
      co_await sendThreadMutation(client(), method.toStdString(), accountID->toStdString(), threadID->toStdString(),
                                  messageID.toStdString(), effectiveFolder().toStdString());
  if (!outcome.reply) {
    PropertyUpdateGroup group;
    setThreadActionMessage(outcome.failure);
    setIsPerformingThreadAction(false);
    co_return;
  }
  const auto& reply = outcome.reply;
  if (auto text = unsentChangeText(*reply)) setThreadActionMessage(*text);
  co_await reloadThreads(true, false);

  // After the reload the change is repeated on the open message only if its thread is still
  // selected. A star toggle shows the opposite of the kept value, or starred if the message was
  // not in the open thread.
  if (selectedThreadAccountID() == accountID && selectedThreadID() == threadID) {
    if (method == QLatin1String("mail.markRead"))
      applyLocalMessageChange(messageID, false, std::nullopt);
    else if (method == QLatin1String("mail.markUnread"))
      applyLocalMessageChange(messageID, true, std::nullopt);
    else if (method == QLatin1String("mail.toggleStar"))
      applyLocalMessageChange(messageID, std::nullopt, kept ? !kept->starred : true);
  }
  setIsPerformingThreadAction(false);
}

// Sends the stored opposite move from the folder the thread went to. The offer is withdrawn once
// the server has the undo, it is queued, or it needs attention; after a failed request it remains
// for another try.
Task<void> MailboxModel::undoLastAction() {
  if (isPerformingThreadAction()) co_return;
  const auto undo = pendingSingleUndo();
  if (!undo) co_return;
  {
    PropertyUpdateGroup group;
    setIsPerformingThreadAction(true);
    setThreadActionMessage(std::nullopt);
  }

  const MutationOutcome outcome =
      co_await sendThreadMutation(client(), undo->method.toStdString(), undo->accountID.toStdString(),
                                  undo->threadID.toStdString(), std::nullopt, undo->sourceFolder.toStdString());
  if (!outcome.reply) {
    PropertyUpdateGroup group;
    setThreadActionMessage(outcome.failure);
    setIsPerformingThreadAction(false);
    co_return;
  }
  const auto& reply = outcome.reply;
  // Checked before remoteOk, so a conflict or failure is reported even when the reply also says
  // that the server was updated.
  if (needsAttention(*reply)) {
    setThreadActionMessage(attentionText());
  } else if (reply->remoteOk) {
    setThreadActionMessage(tr("Mail action undone."));
  } else if (reply->pendingCount <= 0) {
    // Neither on the server nor queued: the undo stays on offer.
    PropertyUpdateGroup group;
    setThreadActionMessage(tr("The server change could not be undone. Try again."));
    setIsPerformingThreadAction(false);
    co_return;
  } else {
    setThreadActionMessage(tr("Undo saved on this computer. Pimo will retry the server update automatically."));
  }

  setPendingSingleUndo(std::nullopt);
  co_await reloadThreads(true, false);
  const std::string a = undo->accountID.toStdString(), t = undo->threadID.toStdString();
  std::optional<wire::MailThreadSummary> back;
  // The thread is looked up in the reloaded list and selected if it is there. If the list on show
  // does not contain it, the selection is left alone.
  for (const auto& summary : threads())
    if (summary.accountId == a && summary.threadId == t) {
      back = summary;
      break;
    }
  if (back) co_await selectThread(*back);
  setIsPerformingThreadAction(false);
}

std::optional<QString> MailboxModel::undoActionTitle() const {
  const auto undo = pendingSingleUndo();
  const bool batch = !pendingBatchUndo().empty();
  // The single undo carries its own title and wins if both kinds are pending.
  if (undo) return undo->title;
  if (batch) return tr("Undo Batch Action");
  return std::nullopt;
}

void MailboxModel::applyLocalStarChange(bool starred) {
  applyLocalFlagChange(&wire::MailThreadSummary::starred, &wire::MailMessage::starred, QStringLiteral("STARRED"),
                       starred);
}

// Changes the selected thread in three places that must agree: its row in the list, each message
// of the open thread, and that thread's own labels. The member pointers let one body serve
// different flags.
void MailboxModel::applyLocalFlagChange(bool wire::MailThreadSummary::*summaryFlag,
                                        bool wire::MailMessage::*messageFlag, const QString& label, bool value) {
  const auto account = selectedThreadAccountID();
  const auto thread = selectedThreadID();
  if (!account || !thread) return;
  const std::string a = account->toStdString(), t = thread->toStdString();
  PropertyUpdateGroup group;
  auto shown = threads();
  for (auto& summary : shown) {
    if (summary.accountId == a && summary.threadId == t) {
      summary.*summaryFlag = value;
      break;
    }
  }
  setThreads(shown);
  if (auto detail = threadDetail()) {
    for (auto& message : detail->messages) {
      message.*messageFlag = value;
      message.labelIds = editedLabelList(actionText(message.labelIds), label, value).toStdString();
    }
    std::vector<std::string> labels;
    // Drops the label in any letter case and then adds it once if wanted, so it cannot appear
    // twice. With "INBOX" and "starred", true gives "INBOX" and "STARRED", while false gives
    // "INBOX" alone.
    for (const auto& id : detail->labelIds.value_or(std::vector<std::string>{}))
      if (actionText(id).compare(label, Qt::CaseInsensitive) != 0) labels.push_back(id);
    if (value) labels.push_back(label.toStdString());
    detail->labelIds = std::move(labels);
    setThreadDetail(*detail);
  }
}

// An argument without a value leaves that flag alone. Only the one message in the open thread
// changes, its label text together with its flag; the row in the thread list does not.
void MailboxModel::applyLocalMessageChange(QString messageID, std::optional<bool> unread,
                                           std::optional<bool> starred) {
  auto detail = threadDetail();
  if (!detail) return;
  const std::string id = messageID.toStdString();
  for (auto& message : detail->messages) {
    if (message.messageId != id) continue;
    if (unread) {
      message.labelIds = editedLabelList(actionText(message.labelIds), QStringLiteral("UNREAD"), *unread).toStdString();
      message.unread = *unread;
    }
    if (starred) {
      message.labelIds =
          editedLabelList(actionText(message.labelIds), QStringLiteral("STARRED"), *starred).toStdString();
      message.starred = *starred;
    }
    setThreadDetail(*detail);
    return;
  }
}

// --- Batch actions ---------------------------------------------------------------------

Task<void> MailboxModel::performBatchAction(BatchAction action) {
  // A copy, since the message count and the undo are worked out from it after the request, when
  // the live selection may be different.
  const auto selections = selectedThreadSelections();
  if (isPerformingThreadAction() || selections.empty()) co_return;
  {
    PropertyUpdateGroup group;
    setIsPerformingThreadAction(true);
    setThreadActionMessage(std::nullopt);
  }
  const QString folder = effectiveFolder();
  const QStringList failures = co_await sendBatchModify(action, selections, folder);
  {
    PropertyUpdateGroup group;
    setPendingSingleUndo(std::nullopt);
    // The failures are plain texts that do not say which threads they concern, so after any
    // failure no undo is offered for the batch.
    if (!failures.isEmpty()) {
      setPendingBatchUndo({});
      setThreadActionMessage(joinedFailures(failures));
    } else {
      setPendingBatchUndo(batchUndoOperations(action, selections, folder));
      setThreadActionMessage(format(tr("%lld messages updated."), localizedCount(std::int64_t(selections.size()))));
    }
  }
  resetThreadDetail();
  co_await reloadThreads(true, false);
  setIsPerformingThreadAction(false);
}

Task<void> MailboxModel::undoBatchAction() {
  if (isPerformingThreadAction() || pendingBatchUndo().empty()) co_return;
  // Copied before the pending list is emptied below. The offer is used up at that point, so a
  // batch undo that fails is not offered again.
  const auto operations = pendingBatchUndo();
  {
    PropertyUpdateGroup group;
    setPendingBatchUndo({});
    setIsPerformingThreadAction(true);
    setThreadActionMessage(std::nullopt);
  }
  QStringList failures;
  for (const auto& operation : operations)
    failures += co_await sendBatchModify(operation.action, operation.selections, operation.sourceFolder);
  setThreadActionMessage(failures.isEmpty() ? tr("The last batch action was undone.") : joinedFailures(failures));
  resetThreadDetail();
  co_await reloadThreads(true, false);
  setIsPerformingThreadAction(false);
}

Task<QStringList> MailboxModel::sendBatchModify(BatchAction action, std::vector<MailThreadSelection> threads,
                                                QString sourceFolder) {
  QStringList failures;
  // The accounts in the order they first appear, each with its threads in
  // selection order.
  std::vector<std::pair<QString, std::vector<MailThreadSelection>>> groups;
  // A selection of A1, B1, A2 becomes account A with A1 and A2, then account B with B1.
  for (auto& selection : threads) {
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == selection.accountID; });
    if (group == groups.end()) {
      groups.emplace_back(selection.accountID, std::vector<MailThreadSelection>{});
      // Adding a group may move the vector's storage, so the iterator is taken anew instead of
      // reusing the one from the search.
      group = std::prev(groups.end());
    }
    group->second.push_back(std::move(selection));
  }

  const auto knownAccounts = accounts();
  for (const auto& [accountID, selections] : groups) {
    const std::string account = accountID.toStdString();
    auto found = std::find_if(knownAccounts.begin(), knownAccounts.end(),
                              [&](const wire::MailAccount& a) { return a.accountId == account; });
    // An account that is not among the known ones goes the per-thread way, as does a move to the
    // Inbox, which has no batch name.
    const bool batched = found != knownAccounts.end() && isGmailProvider(found->provider) &&
                         action.which() != BatchAction::Case::moveToInbox;
    if (batched) {
      // Consecutive calls of at most the core's limit, each reporting for
      // its own threads.
      for (std::size_t start = 0; start < selections.size(); start += kBatchModifyLimit) {
        wire::MailBatchModifyRequest request;
        request.accountId = account;
        // With 2500 threads the calls cover indexes 0 to 999, 1000 to 1999 and 2000 to 2499.
        const std::size_t end = std::min(selections.size(), start + kBatchModifyLimit);
        for (std::size_t i = start; i < end; ++i) request.threadIds.push_back(selections[i].threadID.toStdString());
        request.action = action.coreActionName().toStdString();
        if (auto label = action.labelID()) request.labelId = label->toStdString();
        std::optional<wire::MailBatchModifyResponse> reply;
        std::exception_ptr failure;
        try {
          reply = co_await client().request<wire::MailBatchModifyResponse>("mail.batchModify", request);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure) {
          failures.push_back(errorDescription(failure));
          // A failed call does not stop the later ones for this account, unlike the per-thread
          // route below, which gives up on the account.
          continue;
        }
        for (const auto& error : reply->errors) failures.push_back(actionText(error.message));
        // Covers failures the core counted but did not describe. With 5 failed and 2 errors
        // listed, both texts are kept and a line giving the total of 5 is added; with 5 errors
        // listed there is no such line.
        if (std::int64_t(reply->errors.size()) < reply->failed)
          failures.push_back(format(tr("%lld server updates could not be completed."), localizedCount(reply->failed)));
      }
      continue;
    }

    const auto method = perThreadMethod(action.which());
    if (!method) continue;  // labels exist only on Gmail
    for (const auto& selection : selections) {
      // Both actions send a toggle, so threads already in the wanted state are left out. An
      // unknown star counts as not starred: it is sent for star and skipped for unstar.
      if (action.which() == BatchAction::Case::star && selection.starred == true) continue;
      if (action.which() == BatchAction::Case::unstar && selection.starred != true) continue;
      const MutationOutcome outcome = co_await sendThreadMutation(
          client(), *method, account, selection.threadID.toStdString(), std::nullopt, sourceFolder.toStdString());
      if (!outcome.reply) {
        failures.push_back(outcome.failure);
        break;  // the rest of this account is not tried
      }
      // Unlike a request that throws, a reply saying the server is behind is only noted, and the
      // next thread is still sent.
      if (auto text = unsentChangeText(*outcome.reply)) failures.push_back(*text);
    }
  }
  co_return failures;
}

std::vector<MailboxModel::BatchUndoOperation> MailboxModel::batchUndoOperations(
    const BatchAction& action, const std::vector<MailThreadSelection>& selections, const QString& sourceFolder) {
  using Case = BatchAction::Case;
  BatchUndoOperation undo;
  undo.sourceFolder = sourceFolder;
  undo.selections = selections;
  if (const FlagUndoRow* row = flagUndoRow(action.which())) {
    // Only the threads the batch changed, carrying the flag it left them
    // with, so that an undo sent per thread acts on exactly these.
    undo.action = BatchAction::of(row->undo);
    undo.selections.clear();
    for (const auto& selection : selections) {
      // After marking three threads read whose unread flags were true, false and unknown, only the
      // first is kept, and its undo marks just that one unread.
      if (!row->changed(selection.*(row->flag))) continue;
      MailThreadSelection changed = selection;
      // The selection still holds the value from before the batch. For a starred thread it is set
      // to true here; otherwise the check in sendBatchModify would take it for unstarred and skip
      // the unstar.
      changed.*(row->flag) = row->after;
      undo.selections.push_back(std::move(changed));
    }
  } else {
    switch (action.which()) {
      case Case::applyLabel: undo.action = BatchAction::removeLabel(action.labelID().value_or(QString())); break;
      case Case::removeLabel: undo.action = BatchAction::applyLabel(action.labelID().value_or(QString())); break;
      case Case::moveToInbox:
        // Threads go back to trash or spam if they came from there; from any other folder they go
        // to the archive.
        undo.action = BatchAction::of(sourceFolder == QLatin1String("trash")  ? Case::trash
                                      : sourceFolder == QLatin1String("spam") ? Case::spam
                                                                              : Case::archive);
        // The threads are now in the Inbox, so the undo has to name that as its source rather than
        // the folder they came from.
        undo.sourceFolder = QStringLiteral("inbox");
        break;
      case Case::archive:
      case Case::trash:
      case Case::spam:
        undo.action = BatchAction::of(Case::moveToInbox);
        // The action's name doubles as the folder it moved the threads to, so undoing "archive"
        // moves them to the Inbox from "archive".
        undo.sourceFolder = action.coreActionName();
        break;
      case Case::markRead:
      case Case::markUnread:
      case Case::star:
      case Case::unstar: break;  // the flag table above
    }
  }
  // If the batch changed no flag, as when marking threads read that were already read, there is
  // nothing to take back and no undo is offered.
  if (undo.selections.empty()) return {};
  return {undo};
}

}  // namespace pimo::ui
