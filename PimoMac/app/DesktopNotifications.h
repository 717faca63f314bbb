// The desktop's notification centre, as the new-mail notifications use it:
// an interface, and its form over org.freedesktop.Notifications on the
// session bus.
//
//   DesktopNotifications centre;                       // the session bus
//   bool ok = (co_await centre.add(request)).delivered;   // Notify answered with an id
//   connect(&centre, &NotificationCenter::responseReceived, ...);  // a click (ActionInvoked)
//
// Every D-Bus call is asynchronous: a missing server or bus ends a call with
// its error, never blocks the GUI thread. A request becomes
//   Notify("Pimo", 0, "io.tesmor.pimo", title, body, ["default", tr("Open")],
//          {"desktop-entry": "io.tesmor.pimo", "category": "email.arrived",
//           "sound-name": "message-new-email" | "suppress-sound": true,
//           ["urgency": byte 0 while a Pimo window is active]}, -1)
// and the returned id maps to the request's identifier and user info while
// this process runs (a notification of an earlier process cannot be
// clicked); a click (ActionInvoked) or NotificationClosed forgets it, and
// past kMaxRemembered the oldest is forgotten. The signals are matched
// without the service name (Qt would resolve it with a blocking call) and
// count only from the bus name that answered that notification's Notify. The per-account grouping of
// other platforms has no equivalent here.
//
// Permission: there is no prompt; status 2 (authorized) when the name
// org.freedesktop.Notifications has an owner, else 0 (not determined).
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

class QDBusMessage;

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

struct NotificationRequest {
  QString identifier;
  QString title;
  QString body;
  bool sound = false;
  QVariantMap userInfo;
  bool operator==(const NotificationRequest&) const = default;
};

struct NotificationDelivery {
  bool delivered = false;
  QString errorMessage;  // when not delivered
};

class NotificationCenter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~NotificationCenter() override = default;
  virtual Task<NotificationDelivery> add(NotificationRequest request) = 0;
  // 0 not determined, 1 denied, 2 authorized, 3 provisional.
  virtual Task<int> authorizationStatus() = 0;
  // The answer is of no interest to the caller.
  virtual Task<void> requestAuthorization() = 0;
  // The user answered a delivered notification (any action).
  Q_SIGNAL void responseReceived(const QString& identifier, const QVariantMap& userInfo);
};

class DesktopNotifications : public NotificationCenter {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";

  explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // Whether a Pimo window is active now (then the hints ask for low urgency).
  void setIsFrontmost(std::function<bool()> isFrontmost) { isFrontmost_ = std::move(isFrontmost); }

  Task<NotificationDelivery> add(NotificationRequest request) override;
  Task<int> authorizationStatus() override;
  Task<void> requestAuthorization() override;

  // The hints of one request.
  static QVariantMap hintsFor(const NotificationRequest& request, bool frontmost);

  // Delivered notifications that can still be clicked, at most.
  static constexpr std::size_t kMaxRemembered = 1000;
  std::size_t rememberedCount() const { return delivered_.size(); }

 private:
  struct Delivered {
    QString identifier;
    QVariantMap userInfo;
    std::uint64_t sequence = 0;
    QString server;  // the unique bus name that answered Notify
  };
  void remember(uint id, Delivered entry);
  Q_SLOT void onActionInvoked(const QDBusMessage& message);
  Q_SLOT void onNotificationClosed(const QDBusMessage& message);
  // The delivered notification a signal of its server names, if any.
  std::map<uint, Delivered>::iterator deliveredFor(const QDBusMessage& message);

  QDBusConnection bus_;
  std::function<bool()> isFrontmost_;
  std::map<uint, Delivered> delivered_;
  // Delivery order, oldest first: (id, sequence); an entry whose id was
  // forgotten or delivered again since is skipped.
  std::deque<std::pair<uint, std::uint64_t>> order_;
  std::uint64_t nextSequence_ = 0;
};

}  // namespace pimo::ui
