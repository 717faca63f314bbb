/*
 * Turns an asynchronous D-Bus call into an awaitable Completion, through a watcher that passes the
 * reply on and then deletes itself.
 */
#include "PimoMac/support/DBusCall.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusPendingCallWatcher>

namespace pimo::ui {

Completion<QDBusMessage> callWithoutWaiting(QDBusConnection& bus, const QDBusMessage& call, QObject* owner) {
  Completion<QDBusMessage> done;
  const QDBusPendingCall pending = bus.asyncCall(call);
  auto* watcher = new QDBusPendingCallWatcher(pending, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [done, watcher] {
    done.complete(watcher->reply());
    // Deleted later, because the watcher is still emitting finished here.
    watcher->deleteLater();
  });
  return done;
}

}  // namespace pimo::ui
