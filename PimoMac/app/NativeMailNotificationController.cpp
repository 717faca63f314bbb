/*
 * Turns core mail events into a dock badge and system notifications, and turns clicks on those
 * notifications back into a request to open an account. Inbox counts update a tally per account,
 * whose sum becomes the badge label. Thread changes pass a chain of filters (settings, muted
 * accounts, syncs already handled, attention rules) and then post in a later turn. Two records
 * stop repeats: an in-memory set of events in progress, and a stored map of the latest sync per
 * account that advances only after delivery. A click is decoded from the notification's user info,
 * stored as a pending target, and then announced through the hub.
 */
#include "PimoMac/app/NativeMailNotificationController.h"

#include <QtCore/QByteArray>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace keys = mail_notification_keys;

namespace {

// The returned pointer refers into the event's payload, so it must not be kept beyond the event.
const wire::JSONValue* notificationPayloadMember(const wire::CoreEvent& event, const char* key) {
  const auto found = event.payload.find(key);
  return found == event.payload.end() ? nullptr : &found->second;
}

// A missing key and a value of another type both give nullopt, so callers treat a malformed field
// like an absent one.
std::optional<QString> notificationPayloadString(const wire::CoreEvent& event, const char* key) {
  const wire::JSONValue* value = notificationPayloadMember(event, key);
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&value->value);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

std::optional<std::int64_t> notificationPayloadInteger(const wire::CoreEvent& event, const char* key) {
  const wire::JSONValue* value = notificationPayloadMember(event, key);
  return value ? wire::integerFrom(*value) : std::nullopt;
}

// Account "a1" with sync 1700 gives "a1:1700", the form held in pendingEventKeys_.
QString notificationEventKey(const QString& accountID, std::int64_t lastSync) {
  return accountID + QLatin1Char(':') + QString::number(lastSync);
}

}  // namespace

NativeMailNotificationController::NativeMailNotificationController(UserDefaults& defaults,
                                                                   MailAttentionStore& attention,
                                                                   NotificationCenter& centre, BadgeSink& badge,
                                                                   QObject* parent)
    : QObject(parent), defaults_(defaults), attention_(attention), centre_(centre), badge_(badge) {
  // Defaults are registered before the connection is made, so later reads of these settings have a
  // value to fall back on.
  registerDefaults(defaults_);
  // Passing this as the context object makes Qt drop the connection when the controller is
  // destroyed, so the lambda cannot run on a dead one.
  connect(&centre_, &NotificationCenter::responseReceived, this,
          [this](const QString&, const QVariantMap& userInfo) { handleResponse(userInfo); });
}

void NativeMailNotificationController::registerDefaults(UserDefaults& defaults) {
  defaults.registerDefaults({{QString::fromLatin1(keys::enabled), true},
                             {QString::fromLatin1(keys::sound), true},
                             {QString::fromLatin1(keys::dockBadge), false}});
}

void NativeMailNotificationController::handle(const wire::CoreEvent& event, const MailAccountList& accounts) {
  if (event.event == "mail.inboxCountsChanged")
    handleInboxCounts(event);
  else if (event.event == "mail.threadsChanged")
    handleThreadsChanged(event, accounts);
}

// An event without a usable account or unread count leaves the tally and the badge as they were.
void NativeMailNotificationController::handleInboxCounts(const wire::CoreEvent& event) {
  const auto accountID = notificationPayloadString(event, "accountId");
  if (!accountID) return;
  const auto unread = notificationPayloadInteger(event, "unread");
  if (!unread) return;
  // The new count replaces the account's old one rather than adding to it, and a negative count is
  // stored as 0.
  unreadByAccount_[*accountID] = std::max<std::int64_t>(*unread, 0);
  updateDockBadge();
}

// The label stays empty when the badge setting is off or the sum is 0, and that empty label still
// goes to the sink so an earlier number does not linger.
void NativeMailNotificationController::updateDockBadge() {
  std::optional<QString> label;
  if (defaults_.boolean(QString::fromLatin1(keys::dockBadge))) {
    std::int64_t sum = 0;
    bool over = false;
    for (const auto& [account, count] : unreadByAccount_) {
      const std::int64_t add = std::max<std::int64_t>(count, 0);
      // Comparing with the room left keeps sum at 999 or below, so the addition cannot overflow
      // however large a count is. Counts of 600 and 399 show "999"; with 600 and 400, 400 exceeds
      // the 399 left and the label is "999+".
      if (add > 999 - sum) {
        over = true;
        break;
      }
      sum += add;
    }
    if (over)
      label = QStringLiteral("999+");
    else if (sum >= 1)
      label = QString::number(sum);
  }
  dockBadgeLabel_ = label;
  badge_.setBadgeLabel(label);
}

// Decides whether a thread change deserves a notification and how many messages it reports. The
// checks before the pending insert have no side effects, so they can simply return. After the
// insert, an exit that does not reach post must erase the key, or the same event would stay
// blocked.
void NativeMailNotificationController::handleThreadsChanged(const wire::CoreEvent& event,
                                                            const MailAccountList& accounts) {
  const std::optional<QString> accountID = notificationPayloadString(event, "accountId");
  // The server timestamp stands in when the payload has no usable sync time, so the duplicate
  // checks below have a value to compare.
  const std::int64_t lastSync = notificationPayloadInteger(event, "lastSyncMs").value_or(event.meta.serverTs);
  const QString eventKey = notificationEventKey(accountID.value_or(QString()), lastSync);
  if (!defaults_.boolean(QString::fromLatin1(keys::enabled))) return;
  if (const wire::JSONValue* bootstrapped = notificationPayloadMember(event, "bootstrapped")) {
    // Only a boolean true stops the event here; an absent flag or a value of another type lets it
    // continue.
    if (const bool* flag = std::get_if<bool>(&bootstrapped->value); flag && *flag) return;
  }
  const auto added = notificationPayloadInteger(event, "notificationInboxAdded");
  if (!added || *added < 1) return;
  if (!accountID) return;
  if (mutedAccountIDs(defaults_).contains(*accountID)) return;
  const auto handled = lastHandledSyncByAccount(defaults_);
  // With 500 on record, syncs 500 and 400 are dropped and 501 goes on. An account with no record
  // needs a sync of at least 1.
  if (const auto found = handled.find(*accountID); found != handled.end()) {
    if (found->second >= lastSync) return;
  } else if (lastSync < 1) {
    return;
  }
  // The stored record is written only after delivery, so this set catches a repeat that arrives
  // while the first post is still under way.
  if (!pendingEventKeys_.insert(eventKey).second) return;

  std::optional<QString> label;
  const std::string wanted = accountID->toStdString();
  for (const wire::MailAccount& account : accounts) {
    if (account.accountId != wanted) continue;
    // The account's identity serves as the label when it has no display name; with no matching
    // account the label stays empty and the body uses the general text.
    label = QString::fromStdString(account.displayName ? *account.displayName : account.identity);
    break;
  }
  const wire::JSONValue* targetsValue = notificationPayloadMember(event, "notificationTargets");
  const auto targets = targetsValue ? MailNotificationArrival::arrivals(*targetsValue)
                                    : std::vector<MailNotificationArrival>{};
  const MailAttentionStore::Account preferences = attention_.preferences(*accountID);
  auto notifiable = attention_.notifiableArrivals(targets, *accountID);

  std::int64_t count = 0;
  std::vector<MailNotificationArrival> arrivals;
  // Per-message filtering is trusted only if the targets account for each added message. With 3
  // added and 3 targets, of which 2 are notifiable, the count is 2 and those arrivals are passed
  // on.
  if (static_cast<std::int64_t>(targets.size()) == *added) {
    if (notifiable.empty()) {
      pendingEventKeys_.erase(eventKey);
      return;
    }
    count = static_cast<std::int64_t>(notifiable.size());
    arrivals = std::move(notifiable);
  } else {
    // Here the targets do not match the count, say 3 added but 2 listed, so VIP and muted-thread
    // rules cannot be applied to each message. If either rule is in force the event stays silent;
    // otherwise all 3 are reported, without arrivals.
    if (preferences.vipOnly || !preferences.mutedThreads.empty()) {
      pendingEventKeys_.erase(eventKey);
      return;
    }
    count = *added;
  }
  Task<void> posting = post(eventKey, count, *accountID, std::move(arrivals), std::move(label), lastSync);
}

// The parameters are taken by value because the coroutine suspends and resumes after the caller's
// locals are gone; references to them would dangle.
Task<void> NativeMailNotificationController::post(QString eventKey, std::int64_t count, QString accountID,
                                                  std::vector<MailNotificationArrival> arrivals,
                                                  std::optional<QString> label, std::int64_t lastSync) {
  // Runs in a later turn; a controller gone by then never resumes here.
  co_await nextTurn();
  bool delivered = false;
  try {
    delivered = co_await postNewMailNotification(count, accountID, std::move(arrivals), std::move(label), lastSync);
  } catch (...) {
    delivered = false;
  }
  // A failed delivery leaves the record alone but still frees the key, so the same event can be
  // tried again if it comes back.
  if (delivered) markSyncHandled(defaults_, accountID, lastSync);
  pendingEventKeys_.erase(eventKey);
}

Task<bool> NativeMailNotificationController::postNewMailNotification(std::int64_t count, QString accountID,
                                                                     std::vector<MailNotificationArrival> arrivals,
                                                                     std::optional<QString> accountLabel,
                                                                     std::int64_t lastSync) {
  NotificationRequest request;
  // The identifier is built from account and sync, so it is the same for each attempt at one sync:
  // "a1" and 1700 give "mail.sync.a1.1700".
  request.identifier = QStringLiteral("mail.sync.") + accountID + QLatin1Char('.') + QString::number(lastSync);
  request.title = count == 1 ? tr("New Mail") : format(tr("%lld New Messages"), count);
  request.body = accountLabel ? format(tr("New mail arrived in %@."), *accountLabel) : tr("New mail arrived in Pimo.");
  request.sound = defaults_.boolean(QString::fromLatin1(keys::sound));
  request.userInfo.insert(QStringLiteral("accountId"), accountID);
  // A list over the limit is left out whole rather than cut short. A click then still opens the
  // account, just without specific messages.
  if (arrivals.size() <= kMaxUserInfoArrivals) request.userInfo.insert(QStringLiteral("targets"), targetsUserInfo(arrivals));
  const bool delivered = co_await deliver(defaults_, centre_, std::move(request));
  co_return delivered;
}

// These key names must match the ones arrivalsFromUserInfo reads back after a click.
QVariantList NativeMailNotificationController::targetsUserInfo(const std::vector<MailNotificationArrival>& arrivals) {
  QVariantList list;
  for (const MailNotificationArrival& arrival : arrivals) {
    list.append(QVariantMap{{QStringLiteral("threadId"), QString::fromStdString(arrival.threadId)},
                            {QStringLiteral("messageId"), QString::fromStdString(arrival.messageId)},
                            {QStringLiteral("senderEmail"), QString::fromStdString(arrival.senderEmail)}});
  }
  return list;
}

// Shared by real and test notifications, so the stored error reflects the latest attempt of either
// kind. Success clears it, and an ordinary exception becomes a failed delivery carrying its
// message.
Task<bool> NativeMailNotificationController::deliver(UserDefaults& defaults, NotificationCenter& centre,
                                                     NotificationRequest request) {
  NotificationDelivery delivery;
  try {
    delivery = co_await centre.add(std::move(request));
  } catch (const TaskAbandoned&) {
    // Abandonment is passed on to the caller instead of being recorded as a delivery error.
    throw;
  } catch (const std::exception& e) {
    delivery = {false, QString::fromUtf8(e.what())};
  }
  if (delivery.delivered) {
    defaults.remove(QString::fromLatin1(keys::lastDeliveryError));
    co_return true;
  }
  recordDeliveryError(defaults, delivery.errorMessage);
  co_return false;
}

void NativeMailNotificationController::recordDeliveryError(UserDefaults& defaults,
                                                           const std::optional<QString>& message) {
  // A failure without a message removes the old text, so an earlier error is not mistaken for this
  // one.
  if (message && !message->isEmpty())
    defaults.setString(QString::fromLatin1(keys::lastDeliveryError), *message);
  else
    defaults.remove(QString::fromLatin1(keys::lastDeliveryError));
}

// Goes straight to deliver without consulting the enabled setting, muted accounts or sync records;
// only the sound setting applies.
Task<bool> NativeMailNotificationController::sendTestNotification(UserDefaults& defaults, NotificationCenter& centre) {
  NotificationRequest request;
  request.identifier = QStringLiteral("mail.test");
  request.title = tr("Pimo notifications are ready");
  request.body = tr("New mail alerts will appear here.");
  request.sound = defaults.boolean(QString::fromLatin1(keys::sound));
  const bool delivered = co_await deliver(defaults, centre, std::move(request));
  co_return delivered;
}

Task<int> NativeMailNotificationController::authorizationStatus(NotificationCenter& centre) {
  const int status = co_await centre.authorizationStatus();
  co_return status;
}

Task<void> NativeMailNotificationController::requestAuthorizationIfEnabled(UserDefaults& defaults,
                                                                           NotificationCenter& centre) {
  if (!defaults.boolean(QString::fromLatin1(keys::enabled))) co_return;
  const int status = co_await centre.authorizationStatus();
  // Permission is requested only at status 0; any other status ends the task without a prompt.
  if (status != 0) co_return;
  try {
    co_await centre.requestAuthorization();
  } catch (const TaskAbandoned&) {
    throw;
  } catch (...) {
    // The answer and any failure are of no interest.
  }
}

std::set<QString> NativeMailNotificationController::mutedAccountIDs(const UserDefaults& defaults) {
  std::set<QString> muted;
  const QString text = defaults.string(QString::fromLatin1(keys::mutedAccountIDs));
  if (text.isEmpty()) return muted;
  // With exceptions turned off, malformed text yields a discarded value, which the next check
  // treats as no muted accounts.
  const nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return muted;
  for (const auto& element : parsed) {
    // One element that is not a string voids the whole list, including entries already read.
    if (!element.is_string()) return {};
    muted.insert(QString::fromStdString(element.get<std::string>()));
  }
  return muted;
}

void NativeMailNotificationController::setNotificationsEnabled(UserDefaults& defaults, bool enabled,
                                                               const QString& accountID) {
  std::set<QString> muted = mutedAccountIDs(defaults);
  if (enabled)
    muted.erase(accountID);
  else
    muted.insert(accountID);
  // Code-point order: the UTF-8 bytes sort the same way.
  std::vector<std::string> sorted;
  for (const QString& id : muted) sorted.push_back(id.toStdString());
  // The set orders QString by UTF-16 code units, which places characters above U+FFFF before those
  // from U+E000 to U+FFFF. Sorting the UTF-8 strings again removes that difference.
  std::sort(sorted.begin(), sorted.end());
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  const std::string text = nlohmann::json(sorted).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  defaults.setString(QString::fromLatin1(keys::mutedAccountIDs), QString::fromStdString(text));
}

std::map<QString, std::int64_t> NativeMailNotificationController::lastHandledSyncByAccount(
    const UserDefaults& defaults) {
  std::map<QString, std::int64_t> handled;
  const QByteArray data = defaults.data(QString::fromLatin1(keys::lastHandledSyncByAccount));
  if (data.isEmpty()) return handled;
  const nlohmann::json parsed = nlohmann::json::parse(data.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return handled;
  for (const auto& [account, value] : parsed.items()) {
    const auto time = wire::integerFromJson(value);
    // As with muted accounts, a single bad value discards the whole map, and each account then
    // counts as having no record.
    if (!time) return {};
    handled[QString::fromStdString(account)] = *time;
  }
  return handled;
}

void NativeMailNotificationController::markSyncHandled(UserDefaults& defaults, const QString& accountID,
                                                       std::int64_t lastSync) {
  std::map<QString, std::int64_t> handled = lastHandledSyncByAccount(defaults);
  auto& entry = handled[accountID];
  // Posts may finish out of order, so the record never moves back: with 500 stored, a late 400
  // leaves 500. A new account starts from 0.
  entry = std::max(entry, lastSync);
  std::vector<std::pair<QString, std::int64_t>> entries(handled.begin(), handled.end());
  if (entries.size() > kMaxHandledAccounts) {
    // Newest syncs come first, so the resize drops the accounts with the oldest ones. Equal times
    // keep the map's account order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    entries.resize(kMaxHandledAccounts);
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [account, time] : entries) object[account.toStdString()] = time;
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  defaults.setData(QString::fromLatin1(keys::lastHandledSyncByAccount), QByteArray::fromStdString(text));
}

// Accepts targets as a list of maps, the form targetsUserInfo builds, or as JSON text in bytes or
// a string. Other types, and JSON that fails to parse or decode, give no arrivals.
std::vector<MailNotificationArrival> NativeMailNotificationController::arrivalsFromUserInfo(
    const QVariantMap& userInfo) {
  std::vector<MailNotificationArrival> arrivals;
  const QVariant targets = userInfo.value(QStringLiteral("targets"));
  const auto fromJSONText = [](const QByteArray& text) {
    std::vector<MailNotificationArrival> decoded;
    const nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded()) return decoded;
    auto list = wire::decode<std::vector<MailNotificationArrival>>(parsed);
    if (list) decoded = std::move(*list);
    return decoded;
  };
  switch (targets.typeId()) {
    case QMetaType::QVariantList:
      for (const QVariant& element : targets.toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap map = element.toMap();
        const QString thread = map.value(QStringLiteral("threadId")).toString();
        const QString message = map.value(QStringLiteral("messageId")).toString();
        if (thread.isEmpty() || message.isEmpty()) continue;
        arrivals.push_back({thread.toStdString(), message.toStdString(),
                            map.value(QStringLiteral("senderEmail")).toString().toStdString()});
      }
      break;
    case QMetaType::QByteArray:
      arrivals = fromJSONText(targets.toByteArray());
      break;
    case QMetaType::QString:
      arrivals = fromJSONText(targets.toString().toUtf8());
      break;
    default:
      break;
  }
  // The limit applies before duplicates are removed, so repeated entries count towards it, and an
  // oversized list is refused whole.
  if (arrivals.size() > kMaxUserInfoArrivals) return {};
  std::vector<MailNotificationArrival> kept;
  std::unordered_set<std::string> seen;
  for (auto& arrival : arrivals) {
    // Arrivals decoded from JSON have not been through the empty-id check in the list branch, so
    // it is made here for all forms.
    if (arrival.threadId.empty() || arrival.messageId.empty()) continue;
    // The first arrival with a given message id is kept, and the order of the rest is preserved.
    if (!seen.insert(arrival.messageId).second) continue;
    kept.push_back(std::move(arrival));
  }
  return kept;
}

void NativeMailNotificationController::handleResponse(const QVariantMap& userInfo) {
  const QVariant account = userInfo.value(QStringLiteral("accountId"));
  std::optional<QString> accountID;
  // An account id of any other type is treated as absent, so openAccount raises the window and
  // goes no further.
  if (account.typeId() == QMetaType::QString) accountID = account.toString();
  openAccount(accountID, arrivalsFromUserInfo(userInfo));
}

void NativeMailNotificationController::openAccount(const std::optional<QString>& accountID,
                                                   const std::vector<MailNotificationArrival>& arrivals) {
  if (raiseMainWindow_) raiseMainWindow_();
  if (!accountID) return;
  // The target is stored before the signal is emitted, so a directly connected slot that looks for
  // it will find it in place.
  storePendingNotificationTarget({accountID->toStdString(), arrivals}, defaults_);
  Q_EMIT MailNotificationHub::instance().openMailAccount({{QStringLiteral("accountId"), *accountID}});
}

}  // namespace pimo::ui

#include "moc_NativeMailNotificationController.cpp"
