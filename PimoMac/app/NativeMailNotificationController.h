// New-mail notifications, the unread badge of the launcher icon and the
// notification preferences.
//
//   NativeMailNotificationController controller(defaults, MailAttentionStore::shared(), centre, badge);
//   controller.handle(event, mailbox.accounts());   // every core event; two names matter
//   controller.setUnreadByAccount(counts); controller.updateDockBadge();
//
// "mail.inboxCountsChanged" updates one account's unread count and the
// badge. "mail.threadsChanged" with "notificationInboxAdded" above 0 posts
// one notification per account and sync time ("mail.sync.<id>.<ms>"),
// never while the same one is being posted (pendingEventKeys) and never again
// once delivered (the handled sync times persist across launches); muted
// accounts, muted conversations and VIP-only accounts post nothing. A click
// raises the main window, stores the target ("mail.pendingNotificationTarget.v1")
// and announces the account on MailNotificationHub (both in
// mail/MailAttentionStore.h, where the mail window takes them).
//
// The user info of a notification carries sender addresses: none of it is
// logged or shown. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "PimoMac/app/DesktopNotifications.h"
#include "PimoMac/app/LauncherBadge.h"
#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class UserDefaults;

namespace mail_notification_keys {
inline constexpr const char* enabled = "mail.notifications.enabled";
inline constexpr const char* sound = "mail.notifications.sound";
inline constexpr const char* dockBadge = "mail.notifications.dockBadge";
inline constexpr const char* mutedAccountIDs = "mail.notifications.mutedAccountIDs";
inline constexpr const char* lastHandledSyncByAccount = "mail.notifications.lastHandledSyncByAccount";
inline constexpr const char* lastDeliveryError = "mail.notifications.lastDeliveryError";
// pendingTarget and pendingAccountID: mail/MailAttentionStore.h.
}  // namespace mail_notification_keys

class NativeMailNotificationController : public QObject, public MailNotificationHandling {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxHandledAccounts = 128;
  static constexpr std::size_t kMaxUserInfoArrivals = 100;

  // Registers the three switches' defaults and listens to the centre's
  // responses.
  NativeMailNotificationController(UserDefaults& defaults, MailAttentionStore& attention, NotificationCenter& centre,
                                   BadgeSink& badge, QObject* parent = nullptr);

  // MailNotificationHandling
  void handle(const wire::CoreEvent& event, const MailAccountList& accounts) override;
  void setUnreadByAccount(const std::map<QString, std::int64_t>& unread) override { unreadByAccount_ = unread; }
  void updateDockBadge() override;

  const std::map<QString, std::int64_t>& unreadByAccount() const { return unreadByAccount_; }
  const std::set<QString>& pendingEventKeys() const { return pendingEventKeys_; }
  // What the badge shows now: none, a decimal number or "999+".
  const std::optional<QString>& dockBadgeLabel() const { return dockBadgeLabel_; }
  // Brings the main window ("Pimo.MainWindow") forward; the program sets it.
  void setRaiseMainWindow(std::function<void()> raise) { raiseMainWindow_ = std::move(raise); }

  // Posts one new-mail notification; true when the centre took it.
  Task<bool> postNewMailNotification(std::int64_t count, QString accountID,
                                     std::vector<MailNotificationArrival> arrivals,
                                     std::optional<QString> accountLabel, std::int64_t lastSync);
  // A response to a delivered notification.
  void handleResponse(const QVariantMap& userInfo);
  void openAccount(const std::optional<QString>& accountID, const std::vector<MailNotificationArrival>& arrivals);

  // Operations over a defaults store and a centre alone.
  static void registerDefaults(UserDefaults& defaults);
  static std::set<QString> mutedAccountIDs(const UserDefaults& defaults);
  static void setNotificationsEnabled(UserDefaults& defaults, bool enabled, const QString& accountID);
  static std::map<QString, std::int64_t> lastHandledSyncByAccount(const UserDefaults& defaults);
  static void markSyncHandled(UserDefaults& defaults, const QString& accountID, std::int64_t lastSync);
  static void recordDeliveryError(UserDefaults& defaults, const std::optional<QString>& message);
  static Task<bool> deliver(UserDefaults& defaults, NotificationCenter& centre, NotificationRequest request);
  static Task<bool> sendTestNotification(UserDefaults& defaults, NotificationCenter& centre);
  static Task<int> authorizationStatus(NotificationCenter& centre);
  static Task<void> requestAuthorizationIfEnabled(UserDefaults& defaults, NotificationCenter& centre);
  static void storePendingNotificationTarget(const MailNotificationTarget& target, UserDefaults& defaults) {
    ::pimo::ui::storePendingNotificationTarget(target, defaults);
  }
  static std::optional<MailNotificationTarget> consumePendingNotificationTarget(UserDefaults& defaults) {
    return ::pimo::ui::consumePendingNotificationTarget(defaults);
  }
  static QVariantList targetsUserInfo(const std::vector<MailNotificationArrival>& arrivals);
  static std::vector<MailNotificationArrival> arrivalsFromUserInfo(const QVariantMap& userInfo);

 private:
  void handleInboxCounts(const wire::CoreEvent& event);
  void handleThreadsChanged(const wire::CoreEvent& event, const MailAccountList& accounts);
  Task<void> post(QString eventKey, std::int64_t count, QString accountID,
                  std::vector<MailNotificationArrival> arrivals, std::optional<QString> label, std::int64_t lastSync);

  UserDefaults& defaults_;
  MailAttentionStore& attention_;
  NotificationCenter& centre_;
  BadgeSink& badge_;
  std::function<void()> raiseMainWindow_;
  std::map<QString, std::int64_t> unreadByAccount_;
  std::set<QString> pendingEventKeys_;
  std::optional<QString> dockBadgeLabel_;
};

}  // namespace pimo::ui
