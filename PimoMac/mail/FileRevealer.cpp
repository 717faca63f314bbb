#include "PimoMac/mail/FileRevealer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {
namespace {

FileRevealHandler& revealerSlot() {
  static FileRevealHandler handler;
  return handler;
}

void openFolderOf(const QUrl& file) {
  openWithDefaultApplication(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

void revealThroughFileManager(const std::vector<QUrl>& files) {
  QStringList uris;
  for (const QUrl& file : files) uris.append(file.toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QUrl first = files.front();
  if (!bus.isConnected()) {
    openFolderOf(first);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [first](QDBusPendingCallWatcher* w) {
    if (w->isError()) openFolderOf(first);
    w->deleteLater();
  });
}

}  // namespace

void setFileRevealer(FileRevealHandler handler) { revealerSlot() = std::move(handler); }

void revealFiles(const std::vector<QUrl>& files) {
  if (files.empty()) return;
  if (const FileRevealHandler& handler = revealerSlot()) {
    handler(files);
    return;
  }
  revealThroughFileManager(files);
}

}  // namespace pimo::ui
