/*
 * Turns the saved state of the main window into compact JSON text and back, and fits a restored
 * state to the accounts and folders that exist. Saving goes through encoded() into the user
 * defaults. Loading reads the same key and hands the bytes to decoded(), which accepts a snapshot
 * whole or not at all. A decoded snapshot may still name an account or folder that is gone, so it
 * has to pass through resolved() before it is applied. The raw-text functions supply the stored
 * form of the two enums in both directions.
 */
#include "PimoMac/mail/MailWorkspaceSnapshot.h"

#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

const QString kSnapshotInbox = QStringLiteral("inbox");

// A required text member, or none.
std::optional<QString> requiredSnapshotText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  // The type is tested first because get<std::string>() throws on a value of another type.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// An optional text member: none when missing or null; false for a value of
// another type.
bool optionalSnapshotText(const nlohmann::json& object, const char* key, std::optional<QString>& out) {
  auto found = object.find(key);
  // `out` is left as it was, so the field keeps the none it has in a fresh snapshot.
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = QString::fromStdString(found->get<std::string>());
  return true;
}

}  // namespace

QString macWorkspaceRawValue(MacWorkspace workspace) {
  switch (workspace) {
    case MacWorkspace::mail: return QStringLiteral("mail");
    case MacWorkspace::invoices: return QStringLiteral("invoices");
  }
  return {};
}

std::optional<MacWorkspace> macWorkspaceFromRawValue(const QString& raw) {
  // Compares against the writer's own texts, so both directions agree. A new enumerator has to be
  // added to this list too, or its saved text will not be read back.
  for (MacWorkspace workspace : {MacWorkspace::mail, MacWorkspace::invoices})
    if (macWorkspaceRawValue(workspace) == raw) return workspace;
  return std::nullopt;
}

QString mailListCategoryRawValue(MailListCategory category) {
  switch (category) {
    case MailListCategory::unread: return QStringLiteral("unread");
    case MailListCategory::starred: return QStringLiteral("starred");
    case MailListCategory::attachments: return QStringLiteral("attachments");
    case MailListCategory::newsletters: return QStringLiteral("newsletters");
    case MailListCategory::all: return QStringLiteral("all");
  }
  return {};
}

std::optional<MailListCategory> mailListCategoryFromRawValue(const QString& raw) {
  for (MailListCategory category : {MailListCategory::unread, MailListCategory::starred, MailListCategory::attachments,
                                    MailListCategory::newsletters, MailListCategory::all})
    if (mailListCategoryRawValue(category) == raw) return category;
  return std::nullopt;
}

QByteArray MailWorkspaceSnapshot::encoded() const {
  // ordered_json keeps the order of insertion; the plain json type would sort the keys by name.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["workspace"] = macWorkspaceRawValue(workspace).toStdString();
  if (accountID) object["accountID"] = accountID->toStdString();
  object["folder"] = folder.toStdString();
  object["category"] = mailListCategoryRawValue(category).toStdString();
  if (selectedThreadID) object["selectedThreadID"] = selectedThreadID->toStdString();
  if (selectedThreadAccountID) object["selectedThreadAccountID"] = selectedThreadAccountID->toStdString();
  // -1 gives one line without spaces, and false leaves non-ASCII text as UTF-8. With `replace`,
  // invalid UTF-8 becomes U+FFFD instead of making dump() throw.
  return QByteArray::fromStdString(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<MailWorkspaceSnapshot> MailWorkspaceSnapshot::decoded(const QByteArray& json) {
  // The last argument turns exceptions off: malformed or empty input comes back as a discarded
  // value, tested next.
  const auto object = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  const auto workspace = requiredSnapshotText(object, "workspace");
  const auto folder = requiredSnapshotText(object, "folder");
  const auto category = requiredSnapshotText(object, "category");
  if (!workspace || !folder || !category) return std::nullopt;
  MailWorkspaceSnapshot snapshot;
  const auto knownWorkspace = macWorkspaceFromRawValue(*workspace);
  const auto knownCategory = mailListCategoryFromRawValue(*category);
  if (!knownWorkspace || !knownCategory) return std::nullopt;
  snapshot.workspace = *knownWorkspace;
  snapshot.folder = *folder;
  snapshot.category = *knownCategory;
  // A wrong type in an optional member rejects everything: {"accountID":7} beside valid required
  // members still gives none.
  if (!optionalSnapshotText(object, "accountID", snapshot.accountID) ||
      !optionalSnapshotText(object, "selectedThreadID", snapshot.selectedThreadID) ||
      !optionalSnapshotText(object, "selectedThreadAccountID", snapshot.selectedThreadAccountID))
    return std::nullopt;
  return snapshot;
}

void MailWorkspaceSnapshot::save(UserDefaults& defaults, const QString& key) const { defaults.setData(key, encoded()); }

std::optional<MailWorkspaceSnapshot> MailWorkspaceSnapshot::load(const UserDefaults& defaults, const QString& key) {
  if (!defaults.contains(key)) return std::nullopt;
  // data() is empty for a value stored as anything but data.
  return decoded(defaults.data(key));
}

MailWorkspaceSnapshot MailWorkspaceSnapshot::resolved(const QSet<QString>& accountIDs,
                                                      const QSet<QString>& folderKeys) const {
  // The inbox of all accounts, every category, no open thread.
  const auto allInbox = [](MacWorkspace shown) {
    MailWorkspaceSnapshot inbox;
    inbox.workspace = shown;
    inbox.folder = kSnapshotInbox;
    return inbox;
  };
  // A missing account also drops the saved workspace: the answer is the mail view even if invoices
  // was showing. The case below keeps the workspace.
  if (accountID && !accountIDs.contains(*accountID)) return allInbox(MacWorkspace::mail);
  if (!accountID && folder != kSnapshotInbox && folder != QLatin1String("unread") && folder != QLatin1String("starred"))
    return allInbox(workspace);
  MailWorkspaceSnapshot settled = *this;
  // This also applies to "unread" and "starred", which passed the check above: they stay only if
  // folderKeys is empty or contains them.
  if (folder != kSnapshotInbox && !folderKeys.isEmpty() && !folderKeys.contains(folder)) settled.folder = kSnapshotInbox;
  // Tests the settled folder, so the category survives a fall back to the inbox. A known folder
  // "label:x" saved with category unread comes back with category all.
  if (settled.folder != kSnapshotInbox) settled.category = MailListCategory::all;
  return settled;
}

}  // namespace pimo::ui
