// What deserves the user's attention, per mail account: the attention
// preferences (VIP senders, muted conversations, VIP only) kept on this
// computer, the records a new-mail notification points at, and the tasks an
// account's health asks of the user.
//
//   auto& store = MailAttentionStore::shared();
//   store.setVIP(true, " Boss@Example.com\n", accountID);      // kept as "boss@example.com"
//   auto arrivals = MailNotificationArrival::arrivals(payload["notificationTargets"]);
//   auto worth = store.notifiableArrivals(arrivals, accountID);  // muted threads and VIP only applied
//   for (const auto& task : MailAttentionTask::tasks(activity)) show(task.kind, task.count);
//
// The preferences live under "mail.attention.accounts.v1" as the JSON text
// of one object from account id to {"vipSenders": [...], "mutedThreads":
// {threadId: subject}, "vipOnly": bool}. A stored value that cannot be read
// in full starts the store empty; the unreadable value is first kept aside
// under "mail.attention.accounts.v1.corrupt-<epoch ms>" (one copy: a newer
// one replaces it), so one bad byte does not lose every setting for good.
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::ui {

class Clock;
class UserDefaults;

// One newly arrived message a notification can point at.
struct MailNotificationArrival {
  std::string threadId{};
  std::string messageId{};
  std::string senderEmail{};  // as the core gave it; may be empty
  PIMO_WIRE_FIELDS(MailNotificationArrival, required("threadId", &Self::threadId),
                   required("messageId", &Self::messageId), required("senderEmail", &Self::senderEmail))

  // The arrivals of a "mail.threadsChanged" payload's "notificationTargets":
  // objects with a non-empty "threadId" and "messageId", the first element
  // of each message id; a "senderEmail" that is not a string reads as "".
  static std::vector<MailNotificationArrival> arrivals(const wire::JSONValue& targets);
};

// What a clicked notification asks the application to open. JSON keys
// "accountID" (capital D) and "arrivals".
struct MailNotificationTarget {
  std::string accountID{};
  std::vector<MailNotificationArrival> arrivals{};
  PIMO_WIRE_FIELDS(MailNotificationTarget, required("accountID", &Self::accountID),
                   required("arrivals", &Self::arrivals))
};

// The application-wide hub through which a clicked notification reaches the
// mailbox view: openMailAccount({"accountId": id}).
class MailNotificationHub : public QObject {
  Q_OBJECT
 public:
  static MailNotificationHub& instance();
  Q_SIGNAL void openMailAccount(const QVariantMap& userInfo);
};

namespace mail_notification_keys {
// Where a clicked notification leaves its target for the mail window; an
// older version left only the account id, under the second key.
inline constexpr const char* pendingTarget = "mail.pendingNotificationTarget.v1";
inline constexpr const char* pendingAccountID = "mail.pendingNotificationAccountID";
}  // namespace mail_notification_keys

// Stores the target (and drops the older key).
void storePendingNotificationTarget(const MailNotificationTarget& target, UserDefaults& defaults);
// Takes the stored target: removes both keys; the older key gives a target
// without arrivals; none when neither holds one.
std::optional<MailNotificationTarget> consumePendingNotificationTarget(UserDefaults& defaults);

// One account's attention preferences.
struct MailAttentionAccount {
  std::set<std::string> vipSenders{};
  std::map<std::string, std::string> mutedThreads{};  // thread id -> subject
  bool vipOnly = false;
  bool operator==(const MailAttentionAccount&) const = default;
};
using MailAttentionAccounts = std::map<QString, MailAttentionAccount>;

// Trimmed of white space at both ends, lower-cased; nothing else.
std::string normalizedAttentionAddress(const std::string& address);

class MailAttentionStore : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailAttentionStore)
  PIMO_OBSERVABLE(pimo::ui::MailAttentionAccounts, accounts, Accounts)

 public:
  using Account = MailAttentionAccount;
  static constexpr const char* kStorageKey = "mail.attention.accounts.v1";

  // Loads the map at once. The clock dates the aside copy of unreadable
  // data (none: the system's wall clock).
  explicit MailAttentionStore(UserDefaults& defaults, const Clock* clock = nullptr, QObject* parent = nullptr);

  // The process's store, over UserDefaults::standard(); made on first use.
  static MailAttentionStore& shared();

  // The account's preferences, or the empty ones (no entry is added).
  Account preferences(const QString& accountID) const;
  // Replaces the account's entry and saves the whole map.
  void setPreferences(const Account& preferences, const QString& accountID);
  // Marks (true) or unmarks a sender as VIP; a blank address does nothing.
  void setVIP(bool isVIP, const std::string& sender, const QString& accountID);
  // The arrivals still worth a notification, in their order.
  std::vector<MailNotificationArrival> notifiableArrivals(const std::vector<MailNotificationArrival>& arrivals,
                                                          const QString& accountID) const;

  // The stored form of a map, and its reading (none: unreadable).
  static QByteArray encodeAccounts(const MailAttentionAccounts& accounts);
  static std::optional<MailAttentionAccounts> decodeAccounts(const QByteArray& data);

 private:
  void load(const Clock* clock);
  UserDefaults& defaults_;
};

// One thing an account needs the user to do.
struct MailAttentionTask {
  enum class Kind { authentication, sync, receive, drafts, serverChanges };

  Kind kind = Kind::sync;
  std::int64_t count = 1;
  QString id() const { return rawValue(kind); }
  bool operator==(const MailAttentionTask&) const = default;

  // "authentication", "sync", "receive", "drafts", "serverChanges".
  static QString rawValue(Kind kind);
  // Exactly those five texts; anything else gives none.
  static std::optional<Kind> kindFromRawValue(const QString& raw);
  // The localised texts of a kind.
  static QString title(Kind kind);
  static QString detail(Kind kind);
  static QString actionTitle(Kind kind);

  // The account's tasks in the order authentication or sync, receive,
  // drafts, serverChanges.
  static std::vector<MailAttentionTask> tasks(const MailAccountActivity& activity);
};

}  // namespace pimo::ui
