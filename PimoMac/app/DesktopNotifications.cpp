/*
 * Sends notification requests over D-Bus and matches the server's click and close signals to the
 * requests they belong to. add() awaits the reply to Notify and files the returned id in
 * delivered_; the signal handlers look it up through deliveredFor(), which also compares the
 * sender. A second container, order_, keeps the delivery order, and sequence numbers tell its live
 * slots from stale ones, so remember() can drop the oldest first. Neither container is locked, so
 * all of this must stay on one thread.
 */
#include "PimoMac/app/DesktopNotifications.h"

#include <QtDBus/QDBusMessage>

#include "PimoMac/support/DBusCall.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : NotificationCenter(parent), bus_(std::move(bus)) {
  const QString service = QString::fromLatin1(kService);
  const QString path = QString::fromLatin1(kPath);
  // With an empty service name the match accepts any sender, so signals about other programs'
  // notifications can arrive too. The handlers depend on deliveredFor() to discard them.
  bus_.connect(QString(), path, service, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(QDBusMessage)));
  bus_.connect(QString(), path, service, QStringLiteral("NotificationClosed"), this,
               SLOT(onNotificationClosed(QDBusMessage)));
}

QVariantMap DesktopNotifications::hintsFor(const NotificationRequest& request, bool frontmost) {
  QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("io.tesmor.pimo")},
                    {QStringLiteral("category"), QStringLiteral("email.arrived")}};
  if (request.sound)
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-email"));
  else
    hints.insert(QStringLiteral("suppress-sound"), true);
  // The hint's type is a byte, so the value is wrapped as uchar; a plain 0 would be sent as a
  // 32-bit integer.
  if (frontmost) hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(0));
  return hints;
}

Task<NotificationDelivery> DesktopNotifications::add(NotificationRequest request) {
  const QString service = QString::fromLatin1(kService);
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, QString::fromLatin1(kPath), service, QStringLiteral("Notify"));
  // Calling an empty std::function throws, so an unset callback is tested first and counts as not
  // frontmost.
  const bool frontmost = isFrontmost_ && isFrontmost_();
  // D-Bus marshals each value by its exact type, hence the explicit uint and int. The 0 means that
  // no earlier notification is replaced, and -1 leaves the timeout to the server. The action list
  // alternates key and label.
  call.setArguments({QStringLiteral("Pimo"), QVariant::fromValue<uint>(0), QStringLiteral("io.tesmor.pimo"),
                     request.title, request.body, QStringList{QStringLiteral("default"), tr("Open")},
                     hintsFor(request, frontmost), QVariant::fromValue<int>(-1)});
  const Completion<QDBusMessage> done = callWithoutWaiting(bus_, call, this);
  const QDBusMessage reply = co_await done.wait();
  if (reply.type() != QDBusMessage::ReplyMessage) {
    QString message = reply.errorMessage();
    if (message.isEmpty()) message = tr("The notification service did not answer.");
    co_return NotificationDelivery{false, message};
  }
  const QList<QVariant> values = reply.arguments();
  if (values.isEmpty() || !values.first().canConvert<uint>()) {
    co_return NotificationDelivery{false, tr("The notification service did not answer.")};
  }
  // The request was taken by value, so it is still intact after the suspension. The 0 is a
  // placeholder that remember() overwrites with the next sequence number.
  remember(values.first().toUInt(), {request.identifier, request.userInfo, 0, reply.service()});
  co_return NotificationDelivery{true, {}};
}

// Asks the bus itself and not the notification service, so the question does not start that
// service. An error reply counts as having no owner and gives 0; 1 and 3 are not returned here.
Task<int> DesktopNotifications::authorizationStatus() {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  call.setArguments({QString::fromLatin1(kService)});
  const Completion<QDBusMessage> done = callWithoutWaiting(bus_, call, this);
  const QDBusMessage reply = co_await done.wait();
  const bool owned = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                     reply.arguments().first().toBool();
  co_return owned ? 2 : 0;
}

Task<void> DesktopNotifications::requestAuthorization() {
  const QString service = QString::fromLatin1(kService);
  const QDBusMessage call =
      QDBusMessage::createMethodCall(service, QString::fromLatin1(kPath), service, QStringLiteral("GetCapabilities"));
  const Completion<QDBusMessage> done = callWithoutWaiting(bus_, call, this);
  // The reply is dropped, so an error ends this the same way as an answer.
  co_await done.wait();
}

void DesktopNotifications::remember(uint id, Delivered entry) {
  entry.sequence = nextSequence_++;
  order_.emplace_back(id, entry.sequence);
  delivered_[id] = std::move(entry);
  // A slot is current only while its id still maps to the same sequence. If id 7 arrives with
  // sequence 0 and again with 3, the slot (7, 0) is stale, and removing it must not erase the
  // newer entry.
  const auto current = [this](const std::pair<uint, std::uint64_t>& slot) {
    const auto found = delivered_.find(slot.first);
    return found != delivered_.end() && found->second.sequence == slot.second;
  };
  // The new entry is already counted and stands last, so the 1001st delivery pushes out the oldest
  // live one. Stale slots met on the way are popped without erasing anything.
  while (delivered_.size() > kMaxRemembered && !order_.empty()) {
    if (current(order_.front())) delivered_.erase(order_.front().first);
    order_.pop_front();
  }
  // Entries forgotten by a click or a close leave stale slots behind.
  if (order_.size() > 2 * kMaxRemembered) std::erase_if(order_, [&](const auto& slot) { return !current(slot); });
}

std::map<uint, DesktopNotifications::Delivered>::iterator DesktopNotifications::deliveredFor(
    const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (arguments.isEmpty() || !arguments.first().canConvert<uint>()) return delivered_.end();
  const auto found = delivered_.find(arguments.first().toUInt());
  // Ids are unique only within one server. After a restart a new server may hand out the same
  // number, but under another bus name.
  if (found == delivered_.end() || found->second.server != message.service()) return delivered_.end();
  return found;
}

void DesktopNotifications::onActionInvoked(const QDBusMessage& message) {
  const auto found = deliveredFor(message);
  if (found == delivered_.end()) return;
  // Moved out and erased before the signal, because a receiver may call back into this object and
  // change the map. The close signal that can follow a click then finds nothing.
  const Delivered entry = std::move(found->second);
  delivered_.erase(found);
  Q_EMIT responseReceived(entry.identifier, entry.userInfo);
}

void DesktopNotifications::onNotificationClosed(const QDBusMessage& message) {
  const auto found = deliveredFor(message);
  if (found != delivered_.end()) delivered_.erase(found);
}

}  // namespace pimo::ui

#include "moc_DesktopNotifications.cpp"
