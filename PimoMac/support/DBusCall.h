// One D-Bus method call sent without waiting: the reply (or the error
// reply) completes the returned Completion on the owner's thread, so a task
// awaits it and the GUI thread never blocks.
//
//   QDBusMessage reply = co_await callWithoutWaiting(bus, call, this).wait();
//   if (reply.type() == QDBusMessage::ErrorMessage) ...
//
// When the owner goes first, the call is dropped and never completes.
#pragma once

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include "PimoMac/support/Task.h"

class QObject;

namespace pimo::ui {

Completion<QDBusMessage> callWithoutWaiting(QDBusConnection& bus, const QDBusMessage& call, QObject* owner);

}  // namespace pimo::ui
