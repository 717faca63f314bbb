/*
 * Turns a badge label into a launcher-entry signal and sends it on the bus it was given, without
 * waiting for an answer.
 */
#include "PimoMac/app/LauncherBadge.h"

#include <QtDBus/QDBusMessage>

namespace pimo::ui {

QVariantMap LauncherBadge::propertiesFor(const std::optional<QString>& label) {
  qint64 count = 0;
  bool visible = false;
  if (label) {
    bool ok = false;
    // Text that is no plain number, such as "999+", fails to parse and counts as 1000; "0" parses
    // and leaves the count hidden.
    const qint64 number = label->toLongLong(&ok);
    // "999+" stands for more than 999.
    count = ok ? number : 1000;
    visible = count > 0;
  }
  return {{QStringLiteral("count"), QVariant::fromValue<qint64>(count)},
          {QStringLiteral("count-visible"), visible}};
}

void LauncherBadge::setBadgeLabel(const std::optional<QString>& label) {
  if (!bus_.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  signal.setArguments({QString::fromLatin1(kAppURI), propertiesFor(label)});
  bus_.send(signal);
}

}  // namespace pimo::ui
