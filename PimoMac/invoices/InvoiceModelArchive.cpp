// The automatic archive folder and the workspace's first load.
//
// The chosen folder is kept in the user default "invoice.archiveBookmark" as
// its absolute path; reading it back resolves to that folder, and a value
// that is empty or relative resolves to nothing. A folder needs no access
// held open here, so starting and stopping access are no steps of their own.
#include <QtCore/QDir>

#include <exception>
#include <optional>
#include <utility>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

const QString kArchiveBookmarkKey = QStringLiteral("invoice.archiveBookmark");

// The stored form of a chosen folder; none when it cannot be kept.
std::optional<QString> archiveBookmark(const QString& folder) {
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

// The folder a stored value names; none when it names no absolute folder.
std::optional<QString> resolvedArchiveBookmark(const QString& stored) {
  if (stored.isEmpty() || !QDir::isAbsolutePath(stored)) return std::nullopt;
  return stored;
}

QString archiveFolderFailureText() {
  return tr("The archive folder could not be used. Choose an available folder with write permission.");
}

}  // namespace

Task<void> InvoiceModel::setArchiveFolder(std::optional<QString> absolutePath) {
  const std::optional<QString> folder = std::move(absolutePath);
  std::optional<QString> bookmark;
  if (folder) {
    bookmark = archiveBookmark(*folder);
    if (!bookmark) {
      storeStatusMessage(archiveFolderFailureText());
      co_return;
    }
  }
  wire::InvoiceArchiveSettings settings;
  try {
    settings = co_await repository_->updateSettings(folder);
  } catch (...) {
    storeStatusMessage(archiveFolderFailureText());
    co_return;
  }
  if (bookmark)
    defaults().setString(kArchiveBookmarkKey, *bookmark);
  else
    defaults().remove(kArchiveBookmarkKey);
  archiveFolderURL_ = folder;
  storeArchiveSettings(std::move(settings));
}

void InvoiceModel::restoreArchiveFolder() {
  UserDefaults& stored = defaults();
  if (!stored.contains(kArchiveBookmarkKey)) return;
  const std::optional<QString> folder = resolvedArchiveBookmark(stored.string(kArchiveBookmarkKey));
  if (!folder) return;
  archiveFolderURL_ = folder;
}

Task<void> InvoiceModel::loadArchiveSettings() {
  if (!std::holds_alternative<invoice_load_state::Idle>(loadState())) co_return;
  restoreArchiveFolder();
  try {
    storeArchiveSettings(co_await repository_->settings());
  } catch (...) {
    storeArchiveSettings(wire::InvoiceArchiveSettings{});
  }
  co_await reload();
  co_await restoreScanStatus();
}

}  // namespace pimo::ui
