/*
 * Keeps each account's VIP and mute preferences in user defaults and filters new arrivals by them;
 * it also turns account health into tasks and passes a clicked notification's target through user
 * defaults. The constructor loads the preferences, and setVIP() saves through setPreferences(),
 * which updates the observable map first and then writes the whole map as one JSON text. Senders
 * match only in normalized form, so setVIP() and notifiableArrivals() must both use
 * normalizedAttentionAddress(). A notification target is handed over once: reading it also removes
 * it.
 */
#include "PimoMac/mail/MailAttentionStore.h"

#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>

#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

Q_LOGGING_CATEGORY(attentionStoreLog, "pimo.attention")

namespace pimo::ui {

namespace {

// Gives null both for a missing key and for a value that is not a string, so callers need one
// test. The pointer refers into the object and is valid only as long as that is.
const std::string* attentionStringMember(const wire::JSONValue::Object& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  return std::get_if<std::string>(&found->second.value);
}

}  // namespace

std::string normalizedAttentionAddress(const std::string& address) {
  // Unicode white space and case too, as a person types an address.
  return QString::fromStdString(address).trimmed().toLower().toStdString();
}

std::vector<MailNotificationArrival> MailNotificationArrival::arrivals(const wire::JSONValue& targets) {
  std::vector<MailNotificationArrival> result;
  const auto* elements = std::get_if<wire::JSONValue::Array>(&targets.value);
  if (!elements) return result;
  std::unordered_set<std::string> seen;
  for (const wire::JSONValue& element : *elements) {
    const auto* object = std::get_if<wire::JSONValue::Object>(&element.value);
    // A malformed element is skipped on its own; the rest of the list still counts.
    if (!object) continue;
    const std::string* thread = attentionStringMember(*object, "threadId");
    if (!thread || thread->empty()) continue;
    const std::string* message = attentionStringMember(*object, "messageId");
    if (!message || message->empty()) continue;
    // Checked after both ids, so an incomplete element does not use up its message id:
    // {"messageId": "m1"} followed by {"threadId": "t1", "messageId": "m1"} still gives one
    // arrival, t1/m1.
    if (!seen.insert(*message).second) continue;
    const std::string* sender = attentionStringMember(*object, "senderEmail");
    result.push_back({*thread, *message, sender ? *sender : std::string()});
  }
  return result;
}

MailAttentionStore::MailAttentionStore(UserDefaults& defaults, const Clock* clock, QObject* parent)
    : QObject(parent), defaults_(defaults) {
  load(clock);
}

MailAttentionStore& MailAttentionStore::shared() {
  // Allocated and never deleted, so it is not destroyed at exit while other static objects may
  // still refer to it.
  static MailAttentionStore* store = new MailAttentionStore(UserDefaults::standard());
  return *store;
}

QByteArray MailAttentionStore::encodeAccounts(const MailAttentionAccounts& accounts) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [accountID, account] : accounts) {
    // Starting from object() writes an account without muted threads as {}. A default-made json
    // value would be null, which decodeAccounts() refuses, and with it the whole map.
    nlohmann::json muted = nlohmann::json::object();
    for (const auto& [thread, subject] : account.mutedThreads) muted[thread] = subject;
    object[accountID.toStdString()] = {{"vipSenders", account.vipSenders}, {"mutedThreads", muted},
                                       {"vipOnly", account.vipOnly}};
  }
  // With the replace handler, invalid UTF-8 in a subject or address becomes the replacement
  // character; the default handler would throw and the save would be lost.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QByteArray::fromStdString(text);
}

std::optional<MailAttentionAccounts> MailAttentionStore::decodeAccounts(const QByteArray& data) {
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, tested
  // on the next line.
  const nlohmann::json parsed = nlohmann::json::parse(data.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  MailAttentionAccounts accounts;
  for (const auto& [accountID, value] : parsed.items()) {
    // Reading is all or nothing. If one bad account were skipped, load() would take the rest as
    // complete and the next save would erase the bad one for good.
    if (!value.is_object()) return std::nullopt;
    const auto vip = value.find("vipSenders");
    const auto muted = value.find("mutedThreads");
    const auto only = value.find("vipOnly");
    // All three fields are required; further fields are ignored here and are not written back by
    // the next save.
    if (vip == value.end() || muted == value.end() || only == value.end()) return std::nullopt;
    if (!vip->is_array() || !muted->is_object() || !only->is_boolean()) return std::nullopt;
    Account account;
    for (const auto& sender : *vip) {
      if (!sender.is_string()) return std::nullopt;
      // Senders are taken as stored, without normalizing. Matching relies on setVIP() having
      // normalized them before the save.
      account.vipSenders.insert(sender.get<std::string>());
    }
    for (const auto& [thread, subject] : muted->items()) {
      if (!subject.is_string()) return std::nullopt;
      account.mutedThreads[thread] = subject.get<std::string>();
    }
    account.vipOnly = only->get<bool>();
    accounts[QString::fromStdString(accountID)] = std::move(account);
  }
  return accounts;
}

void MailAttentionStore::load(const Clock* clock) {
  const QString key = QString::fromLatin1(kStorageKey);
  // A missing key is a first start, not damage: the map stays empty and nothing is put aside.
  if (!defaults_.contains(key)) return;
  const QByteArray data = defaults_.data(key);
  if (auto accounts = decodeAccounts(data)) {
    setAccounts(std::move(*accounts));
    return;
  }
  // The next save would overwrite the only copy of every setting: keep the
  // unreadable value aside first, replacing an older aside copy.
  const QString prefix = key + QStringLiteral(".corrupt-");
  for (const QString& stored : defaults_.storedKeys())
    if (stored.startsWith(prefix)) defaults_.remove(stored);
  const qint64 now = clock ? clock->wallNow().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
  // The storage key itself keeps the unreadable value until the next setPreferences(). A start
  // before that comes through here again and replaces the aside copy with a newly dated one.
  defaults_.setData(prefix + QString::number(now), data);
  qCWarning(attentionStoreLog, "attention preferences were unreadable; the store starts empty and kept a copy aside");
}

MailAttentionStore::Account MailAttentionStore::preferences(const QString& accountID) const {
  const MailAttentionAccounts all = accounts();  // registers a binding's dependency
  const auto found = all.find(accountID);
  return found == all.end() ? Account{} : found->second;
}

void MailAttentionStore::setPreferences(const Account& preferences, const QString& accountID) {
  MailAttentionAccounts all = accounts();
  all[accountID] = preferences;
  // The map changes before the save, so a directly connected listener of accountsChanged runs
  // while user defaults still hold the old text; it has to read the store.
  setAccounts(all);
  defaults_.setData(QString::fromLatin1(kStorageKey), encodeAccounts(all));
}

void MailAttentionStore::setVIP(bool isVIP, const std::string& sender, const QString& accountID) {
  const std::string address = normalizedAttentionAddress(sender);
  if (address.empty()) return;
  Account account = preferences(accountID);
  if (isVIP)
    account.vipSenders.insert(address);
  else
    account.vipSenders.erase(address);
  // Runs even when the insert or erase changed nothing, so marking the same sender twice is
  // harmless but saves again.
  setPreferences(account, accountID);
}

std::vector<MailNotificationArrival> MailAttentionStore::notifiableArrivals(
    const std::vector<MailNotificationArrival>& arrivals, const QString& accountID) const {
  const Account account = preferences(accountID);
  std::vector<MailNotificationArrival> kept;
  for (const MailNotificationArrival& arrival : arrivals) {
    // Muting comes first and wins: a VIP's message in a muted conversation is dropped, whatever
    // vipOnly says.
    if (account.mutedThreads.contains(arrival.threadId)) continue;
    // The sender is normalized here because arrivals carry the core's spelling while the set holds
    // trimmed lower-case addresses. Without vipOnly the sender plays no part.
    if (account.vipOnly && !account.vipSenders.contains(normalizedAttentionAddress(arrival.senderEmail))) continue;
    kept.push_back(arrival);
  }
  return kept;
}

// Attention tasks

namespace {

// The texts of one kind. raw is a fixed identifier and is not translated; the other three are
// catalogue keys that go through tr() when asked for.
struct AttentionKindTexts {
  MailAttentionTask::Kind kind;
  const char* raw;
  const char* title;
  const char* detail;
  const char* action;
};

// tr() is called on literals below so that the catalogue check sees every key.
const std::array<AttentionKindTexts, 5>& attentionKindTable() {
  using K = MailAttentionTask::Kind;
  // Must stay in the order of the Kind enumerators, because attentionKindTexts() uses the enum
  // value as the index: receive is 2 and so reads the third entry.
  static const std::array<AttentionKindTexts, 5> table{{
      {K::authentication, "authentication", "Account Authorization",
       "Review sign-in and permissions. Cached mail remains on this computer.", "Review Sign-in"},
      {K::sync, "sync", "Mailbox Synchronization",
       "Some mail may be out of date. Review this account's synchronization.", "Review Mail Synchronization"},
      {K::receive, "receive", "Message Recovery",
       "Some messages need another download attempt. Available mail is retained.", "Review Undownloaded Messages"},
      {K::drafts, "drafts", "Drafts Not Fully Synced",
       "Your drafts are saved on this computer. Open them to review unsynced or conflicting versions.",
       "View These Drafts"},
      {K::serverChanges, "serverChanges", "Mail Actions Not Synced",
       "Some actions, such as marking mail read or moving it, have not synced. Pimo checks the server before "
       "retrying an uncertain result.",
       "Check Mail Server"},
  }};
  return table;
}

const AttentionKindTexts& attentionKindTexts(MailAttentionTask::Kind kind) {
  return attentionKindTable()[static_cast<size_t>(kind)];
}

// Repeats the table's texts letter for letter. A wording changed in only one of the two places
// leaves title(), detail() or actionTitle() looking up a key that this list does not show to the
// check.
[[maybe_unused]] void attentionCatalogueKeys() {
  tr("Account Authorization");
  tr("Review sign-in and permissions. Cached mail remains on this computer.");
  tr("Review Sign-in");
  tr("Mailbox Synchronization");
  tr("Some mail may be out of date. Review this account's synchronization.");
  tr("Review Mail Synchronization");
  tr("Message Recovery");
  tr("Some messages need another download attempt. Available mail is retained.");
  tr("Review Undownloaded Messages");
  tr("Drafts Not Fully Synced");
  tr("Your drafts are saved on this computer. Open them to review unsynced or conflicting versions.");
  tr("View These Drafts");
  tr("Mail Actions Not Synced");
  tr("Some actions, such as marking mail read or moving it, have not synced. Pimo checks the server before retrying an uncertain result.");
  tr("Check Mail Server");
}


}  // namespace

QString MailAttentionTask::rawValue(Kind kind) { return QString::fromLatin1(attentionKindTexts(kind).raw); }

std::optional<MailAttentionTask::Kind> MailAttentionTask::kindFromRawValue(const QString& raw) {
  for (const auto& entry : attentionKindTable())
    if (raw == QLatin1String(entry.raw)) return entry.kind;
  return std::nullopt;
}

// This struct is no QObject, so a bare tr is the namespace's own function. The text is translated
// at each call, not when the table is made.
QString MailAttentionTask::title(Kind kind) { return tr(attentionKindTexts(kind).title); }
QString MailAttentionTask::detail(Kind kind) { return tr(attentionKindTexts(kind).detail); }
QString MailAttentionTask::actionTitle(Kind kind) { return tr(attentionKindTexts(kind).action); }

std::vector<MailAttentionTask> MailAttentionTask::tasks(const MailAccountActivity& activity) {
  // Without a health record nothing can be judged, so the account gets a single sync task.
  if (!activity.health) return {{Kind::sync, 1}};
  const wire::AccountHealth& health = *activity.health;
  // With synchronization switched off nothing is asked of the user, even if failure counts remain.
  if (!health.profile.syncEnabled) return {};
  std::vector<MailAttentionTask> result;
  const bool failed = health.state.lastSyncStatus == std::string("error");
  // Only a failed last sync counts, and the prefix is compared without case: "AUTH: expired" means
  // sign-in, "timeout auth:" does not.
  const bool signInFailed = failed && health.state.lastSyncError &&
                            QString::fromStdString(*health.state.lastSyncError).toLower().startsWith(QStringLiteral("auth:"));
  if (activity.needsGmailSignIn() || signInFailed) {
    result.push_back({Kind::authentication, 1});
  } else if (!hasTransientError(health) && (failed || health.mailboxSyncFailureCount > 0)) {
    // The count is at least 1: a failed status with a failure count of 0 gives 1, a count of 3
    // gives 3.
    result.push_back({Kind::sync, health.mailboxSyncFailureCount < 2 ? 1 : health.mailboxSyncFailureCount});
  }
  if (health.blockedReceiveFailureCount >= 1) result.push_back({Kind::receive, health.blockedReceiveFailureCount});
  // Two conflicted and one failed draft give one task with count 3. The sync error code is looked
  // at only when this sum is not positive, and then gives count 1 unless it is transient.
  const std::int64_t drafts = health.conflictedDraftCount + health.failedDraftCount;
  if (drafts > 0)
    result.push_back({Kind::drafts, drafts});
  else if (health.draftSyncError && !isTransientDraftSyncCode(*health.draftSyncError))
    result.push_back({Kind::drafts, 1});
  const std::int64_t actions = health.conflictedModifyCount + health.failedModifyCount;
  if (actions >= 1) result.push_back({Kind::serverChanges, actions});
  return result;
}

MailNotificationHub& MailNotificationHub::instance() {
  static MailNotificationHub* hub = new MailNotificationHub();
  return *hub;
}

void storePendingNotificationTarget(const MailNotificationTarget& target, UserDefaults& defaults) {
  // Reading a good target removes the target key alone, so an older account id left here would be
  // opened by a later read.
  defaults.remove(QString::fromLatin1(mail_notification_keys::pendingAccountID));
  defaults.setData(QString::fromLatin1(mail_notification_keys::pendingTarget),
                   QByteArray::fromStdString(wire::toText(target)));
}

std::optional<MailNotificationTarget> consumePendingNotificationTarget(UserDefaults& defaults) {
  const QString targetKey = QString::fromLatin1(mail_notification_keys::pendingTarget);
  const QByteArray data = defaults.data(targetKey);
  if (!data.isEmpty()) {
    const nlohmann::json parsed = nlohmann::json::parse(data.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) {
      if (auto target = wire::decode<MailNotificationTarget>(parsed)) {
        defaults.remove(targetKey);
        return std::move(*target);
      }
    }
  }
  // Reached when the target is absent, is not JSON or does not decode. Both keys are then removed,
  // so a bad value is not tried again.
  const QString olderKey = QString::fromLatin1(mail_notification_keys::pendingAccountID);
  // Taken before the removal; it tells a missing key from a stored empty id, which still gives a
  // target.
  const bool hadOlder = defaults.contains(olderKey);
  const QString older = defaults.string(olderKey);
  defaults.remove(olderKey);
  defaults.remove(targetKey);
  if (!hadOlder) return std::nullopt;
  return MailNotificationTarget{older.toStdString(), {}};
}

}  // namespace pimo::ui

#include "moc_MailAttentionStore.cpp"
