/*
 * Passes file and folder URLs to a replaceable handler if one is installed, otherwise to the
 * desktop's file manager over D-Bus, without waiting for the reply. Files and folders take
 * parallel routes, each with its own handler slot. The default application is the last resort,
 * reached at once when the session bus is not connected, or later from the reply watcher when the
 * call fails.
 */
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

// Built on first use and returned by reference, so setFileRevealer assigns to the very object
// revealFiles reads.
FileRevealHandler& revealerSlot() {
  static FileRevealHandler handler;
  return handler;
}

void openFolderOf(const QUrl& file) {
  openWithDefaultApplication(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

// Needs at least one file, because front() on an empty vector is undefined; revealFiles returns
// early for that case.
void revealThroughFileManager(const std::vector<QUrl>& files) {
  QStringList uris;
  for (const QUrl& file : files) uris.append(file.toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Copied, because the reply handler runs after this function has returned, when the caller's
  // vector may be gone.
  const QUrl first = files.front();
  if (!bus.isConnected()) {
    openFolderOf(first);
    return;
  }
  // The application is parent only as a backstop; the watcher normally deletes itself once its
  // reply or error has arrived.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [first](QDBusPendingCallWatcher* w) {
    if (w->isError()) openFolderOf(first);
    w->deleteLater();
  });
}

FolderRevealHandler& folderRevealerSlot() {
  static FolderRevealHandler handler;
  return handler;
}

void showFolderThroughFileManager(const QUrl& folder) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
  call << QStringList{folder.toString(QUrl::FullyEncoded)} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openWithDefaultApplication(folder);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
    if (w->isError()) openWithDefaultApplication(folder);
    w->deleteLater();
  });
}

}  // namespace

void setFolderRevealer(FolderRevealHandler handler) { folderRevealerSlot() = std::move(handler); }

void revealFolder(const QString& path) {
  if (path.isEmpty()) return;
  const QUrl folder = QUrl::fromLocalFile(path);
  if (const FolderRevealHandler& handler = folderRevealerSlot()) {
    handler(folder);
    return;
  }
  showFolderThroughFileManager(folder);
}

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
