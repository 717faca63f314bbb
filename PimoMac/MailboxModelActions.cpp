// Mail actions and their undo, batch changes, Remind Me reminders and
// blocked senders.
//
// Interim bodies of the actions: no action is sent.
#include "PimoMac/MailboxModel.h"


#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

// Only the two label actions carry a label; for the others the stored member is ignored and the
// answer is none.
std::optional<QString> MailboxBatchAction::labelID() const {
  if (case_ == Case::applyLabel || case_ == Case::removeLabel) return labelID_;
  return std::nullopt;
}

// Gives the action's name in text form. moveToInbox has none and gives an empty string, so a
// caller has to handle that case before using the name.
QString MailboxBatchAction::coreActionName() const {
  switch (case_) {
    case Case::applyLabel: return QStringLiteral("applyLabel");
    case Case::removeLabel: return QStringLiteral("removeLabel");
    case Case::markRead: return QStringLiteral("markRead");
    case Case::markUnread: return QStringLiteral("markUnread");
    case Case::star: return QStringLiteral("star");
    case Case::unstar: return QStringLiteral("unstar");
    case Case::moveToInbox: return QString();
    case Case::archive: return QStringLiteral("archive");
    case Case::trash: return QStringLiteral("trash");
    case Case::spam: return QStringLiteral("spam");
  }
  return {};
}

// --- Remind Me reminders and blocked senders ---------------------------------------

namespace {

// Both values are JSON texts in the user defaults. Changing a key would leave the reminders or
// blocked senders stored so far unread.
constexpr char kSnoozedThreadsKey[] = "mail.localPolicies.snoozedThreads";
constexpr char kBlockedSendersKey[] = "mail.localPolicies.blockedSenders";

// The reminder object as stored: member name to wake time in seconds since
// 1970. Missing, unreadable, wrongly shaped or non-data values are empty.
nlohmann::json storedReminders(const UserDefaults& defaults) {
  const QByteArray data = defaults.data(QString::fromLatin1(kSnoozedThreadsKey));
  // The false argument turns off exceptions: bad or empty data gives a discarded value, which the
  // next line turns into an empty object.
  auto parsed = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  // One entry that is not a number empties the whole result. In return the readers below can call
  // get<double>() on each value without a check.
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
    // As with the reminders, one item of the wrong type makes the whole list count as empty, so no
    // partly read list is used.
    if (!item.is_string()) return {};
    list.push_back(QString::fromStdString(item.get<std::string>()));
  }
  return list;
}

// Whole JSON values, compact UTF-8.
void storePolicyValue(UserDefaults& defaults, const char* key, const nlohmann::json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw in
  // the middle of a save.
  defaults.setData(QString::fromLatin1(key),
                   QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Sorted ascending, without duplicates.
QStringList sortedUnique(QStringList list) {
  // std::unique only removes neighbours, so the sort has to come first to bring equal addresses
  // together.
  std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return pimo::textLess(a, b); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Sorting and removing duplicates happens at this one point of writing, so callers may append an
// address without looking whether it is already there.
void storeBlockedSenders(UserDefaults& defaults, const QStringList& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const QString& address : sortedUnique(list)) array.push_back(address.toStdString());
  storePolicyValue(defaults, kBlockedSendersKey, array);
}

// An address as the list keeps it and threads are compared.
QString normalizedAddress(const QString& address) { return address.trimmed().toLower(); }

double secondsSince1970(const QDateTime& at) { return double(at.toMSecsSinceEpoch()) / 1000.0; }

QDateTime dateOfSeconds(double seconds) {
  // Rounds to the nearest millisecond, because a fraction of a second is rarely exact in a double:
  // 1714567890.25 becomes 1714567890250 ms, and a value a hair below a whole millisecond does not
  // lose one.
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

// Added after the wake time because a reminder hides its thread while its time is later than now.
// Waking a little late makes sure the reload finds the reminder expired.
constexpr std::chrono::milliseconds kSnoozeWakeSlack{100};

// The wake-up: sleeps on the wall clock (suspended time counts) until just
// after the wake time, then lets go of its slot before it reloads, so the
// reload's own rescheduling starts the next wake-up instead of cancelling
// this one half-way.
Task<void> runSnoozeWake(MailboxModel& model, QDateTime wakeDate) {
  const CancellationToken token = co_await currentTaskToken();
  Clock& clock = model.clock();
  const QDateTime earliest = clock.wallNow().addMSecs(kSnoozeWakeSlack.count());
  QDateTime due = wakeDate.addMSecs(kSnoozeWakeSlack.count());
  // Matters when the wake time has passed before this coroutine gets to run: with a wake time 5 s
  // ago, due would be 4.9 s ago and is moved to 100 ms from now.
  if (due < earliest) due = earliest;
  // The token is checked again after the sleep, so a wake-up cancelled by a newer schedule does
  // not go on to reload.
  if (!co_await clock.sleepUntilWall(due, token) || token.isCancelled()) co_return;
  (void)model.snoozeWakeTask.release();
  co_await model.reloadThreads(true, false);
  co_await model.loadSnoozedMail();
}

}  // namespace

// Answers the reminders still ahead, in the order of reminderComesBefore. Expired entries and
// names that do not split into account and thread are left out of the result but stay in the
// defaults, since this function only reads.
std::vector<SnoozedMailReminder> loadSnoozedReminders(const QDateTime& now, UserDefaults& defaults) {
  const double nowSeconds = secondsSince1970(now);
  std::vector<SnoozedMailReminder> reminders;
  const nlohmann::json stored = storedReminders(defaults);
  for (const auto& [name, value] : stored.items()) {
    const double wake = value.get<double>();
    // A reminder due exactly now counts as expired, the same rule as in nextSnoozeWakeDate and
    // filterLocallyHidden. The three must agree, or a thread could be hidden with no wake-up
    // planned for it.
    if (!(wake > nowSeconds)) continue;
    auto ids = splitMailThreadKey(QString::fromStdString(name));
    if (!ids) continue;
    reminders.push_back({ids->first, ids->second, dateOfSeconds(wake)});
  }
  std::stable_sort(reminders.begin(), reminders.end(), reminderComesBefore);
  return reminders;
}

// Reads, changes and writes back the whole object. Removing a reminder that does not exist is
// harmless: erase finds nothing and the same content is stored again.
void removeSnoozeEntry(const QString& accountID, const QString& threadID, UserDefaults& defaults) {
  nlohmann::json reminders = storedReminders(defaults);
  reminders.erase(mailThreadKey(accountID, threadID).toStdString());
  storePolicyValue(defaults, kSnoozedThreadsKey, reminders);
}

// memberName must be the complete mailThreadKey text, because the lookups search for exactly that.
// A second reminder for a thread replaces the wake time of the first.
void storeSnoozeEntry(const QString& memberName, const QDateTime& wakeDate, UserDefaults& defaults) {
  nlohmann::json reminders = storedReminders(defaults);
  reminders[memberName.toStdString()] = secondsSince1970(wakeDate);
  storePolicyValue(defaults, kSnoozedThreadsKey, reminders);
}

void blockSender(const QString& address, UserDefaults& defaults) {
  const QString normalized = normalizedAddress(address);
  if (normalized.isEmpty()) return;
  QStringList list = storedBlockedSenders(defaults);
  list.push_back(normalized);
  storeBlockedSenders(defaults, list);
}

void unblockSender(const QString& address, UserDefaults& defaults) {
  QStringList list = storedBlockedSenders(defaults);
  // removeAll takes out each equal entry, and nothing happens to the list when the address was not
  // blocked.
  list.removeAll(normalizedAddress(address));
  storeBlockedSenders(defaults, list);
}

QStringList loadBlockedSenders() { return sortedUnique(storedBlockedSenders(UserDefaults::standard())); }

// Finds the smallest stored time that is still ahead. With wake times 100, 250 and 300 and now at
// 200, the answer is 250; with none ahead there is none, and no wake-up is needed.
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

// Drops the threads of blocked senders and those with a reminder still ahead, and keeps the order
// of the rest. Nothing is written: a thread shows again once its time has passed, even though its
// reminder is still stored.
std::vector<wire::MailThreadSummary> MailboxModel::filterLocallyHidden(
    const std::vector<wire::MailThreadSummary>& threads) const {
  if (threads.empty()) return threads;
  // Each stored value once per call, whatever the number of rows.
  UserDefaults& defaults = UserDefaults::standard();
  const QStringList blockedList = storedBlockedSenders(defaults);
  // A set, so that each row costs one lookup however long the blocked list is.
  const QSet<QString> blocked(blockedList.begin(), blockedList.end());
  const nlohmann::json reminders = storedReminders(defaults);
  // Read once, so all rows of a call are judged against the same moment.
  const double nowSeconds = secondsSince1970(clock().wallNow());
  std::vector<wire::MailThreadSummary> shown;
  shown.reserve(threads.size());
  for (const auto& thread : threads) {
    if (!blocked.isEmpty() && blocked.contains(normalizedAddress(QString::fromStdString(thread.senderEmail)))) continue;
    if (!reminders.empty()) {
      // Has to be built by mailThreadKey like the stored names. The account id is part of it, so
      // equal thread ids in two accounts do not hide each other.
      const std::string name = mailThreadKey(QString::fromStdString(thread.accountId),
                                             QString::fromStdString(thread.threadId)).toStdString();
      auto found = reminders.find(name);
      if (found != reminders.end() && found->get<double>() > nowSeconds) continue;
    }
    shown.push_back(thread);
  }
  return shown;
}

void MailboxModel::scheduleSnoozeWake() {
  // Cancelled even when no new wake-up follows, so a wake-up for a reminder since removed does not
  // fire. At most one is planned, for the earliest reminder; its reload plans the next.
  snoozeWakeTask.cancel();
  const auto wakeDate = nextSnoozeWakeDate(clock().wallNow());
  if (!wakeDate) return;
  // The wake date is a by-value parameter of runSnoozeWake, so the coroutine keeps its own copy
  // and does not depend on this lambda staying alive.
  auto start = [this, wakeDate] { return runSnoozeWake(*this, *wakeDate); };
  snoozeWakeTask.start(start);
}

// Works in two passes: it first publishes a row for each reminder with account label and wake time
// only, then asks the core for one thread after the other and fills in sender and subject. The
// list is thus visible before the first reply.
Task<void> MailboxModel::loadSnoozedMail() {
  const auto reminders = loadSnoozedReminders(clock().wallNow(), UserDefaults::standard());
  const auto knownAccounts = accounts();
  SnoozedMailPreviewList previews;
  previews.reserve(reminders.size());
  for (const auto& reminder : reminders) {
    // Stays in place when no known account has the reminder's id, so a reminder outlives its
    // account as a visible row that can still be restored.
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
    // Leaves the loop rather than the function, so a cancelled load still clears the loading flag
    // at the end.
    if (token.isCancelled()) break;
    std::optional<QString> sender, subject;
    // A thread that cannot be fetched must not stop the others: the exception is swallowed, sender
    // and subject stay empty, and the loop goes on to the next reminder.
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
    // Read afresh after the wait, because restoreSnoozedThread may have removed a row meanwhile.
    // Writing back a list taken before the request would bring that row back.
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
  // The stored reminder goes first: the new schedule and the filter both read the defaults, so
  // with the old entry still there the thread would stay hidden and its wake-up would be planned
  // again.
  removeSnoozeEntry(preview.reminder.accountID, preview.reminder.threadID, UserDefaults::standard());
  auto remaining = snoozedMail();
  // Matched by id, since sender and subject of the shown row may have been filled in after the
  // caller took its copy.
  std::erase_if(remaining, [&](const SnoozedMailPreview& shown) { return shown.id() == preview.id(); });
  setSnoozedMail(std::move(remaining));
  scheduleSnoozeWake();
  co_await reloadThreads(false, false);
}

Task<void> MailboxModel::blockSender() {
  const auto detail = threadDetail();
  if (!detail || detail->senderEmail.empty()) co_return;
  // The qualified name is needed, because inside the class blockSender means this member, which
  // takes no arguments. The address is stored before the action starts, so the block does not
  // depend on how the action ends.
  pimo::ui::blockSender(QString::fromStdString(detail->senderEmail), UserDefaults::standard());
  co_await performThreadAction(ThreadAction::spam);
}

Task<void> MailboxModel::performThreadAction(ThreadAction) { co_return; }
Task<void> MailboxModel::performMessageAction(QString, QString) { co_return; }
Task<void> MailboxModel::undoLastAction() { co_return; }
std::optional<QString> MailboxModel::undoActionTitle() const { return std::nullopt; }
void MailboxModel::applyLocalStarChange(bool) {}
void MailboxModel::applyLocalMessageChange(QString, std::optional<bool>, std::optional<bool>) {}

Task<void> MailboxModel::performBatchAction(BatchAction) { co_return; }
Task<void> MailboxModel::undoBatchAction() { co_return; }
Task<QStringList> MailboxModel::sendBatchModify(BatchAction, std::vector<MailThreadSelection>, QString) {
  co_return QStringList{};
}
std::vector<MailboxModel::BatchUndoOperation> MailboxModel::batchUndoOperations(
    const BatchAction&, const std::vector<MailThreadSelection>&, const QString&) {
  return {};
}

}  // namespace pimo::ui
