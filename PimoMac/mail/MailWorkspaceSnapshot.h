// Where the main window was left: its workspace, account, folder, list
// category and open thread, kept across launches in the user defaults under
// "mail.workspaceSnapshot" as one compact UTF-8 JSON object (a data value):
//   {"workspace":"mail","accountID":"a1","folder":"inbox","category":"all",
//    "selectedThreadID":"t1","selectedThreadAccountID":"a1"}
// (keys end in "ID"; the three optional ones are left out when none).
//
//   snapshot.save(UserDefaults::standard(), kMailWorkspaceSnapshotKey);
//   if (auto saved = MailWorkspaceSnapshot::load(defaults, kMailWorkspaceSnapshotKey))
//     apply(saved->resolved(accountIDs, folderKeys));
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

class UserDefaults;

inline constexpr char kMailWorkspaceSnapshotKey[] = "mail.workspaceSnapshot";

// The workspace of the main window, stored by its raw text.
enum class MacWorkspace { mail, invoices };
QString macWorkspaceRawValue(MacWorkspace workspace);
// Exactly "mail" or "invoices".
std::optional<MacWorkspace> macWorkspaceFromRawValue(const QString& raw);

// The category filter of the thread list, stored by its raw text.
enum class MailListCategory { unread, starred, attachments, newsletters, all };
QString mailListCategoryRawValue(MailListCategory category);
// Exactly one of the five raw texts.
std::optional<MailListCategory> mailListCategoryFromRawValue(const QString& raw);

struct MailWorkspaceSnapshot {
  MacWorkspace workspace = MacWorkspace::mail;
  std::optional<QString> accountID;  // none: all accounts
  QString folder;
  MailListCategory category = MailListCategory::all;
  std::optional<QString> selectedThreadID;
  std::optional<QString> selectedThreadAccountID;

  bool operator==(const MailWorkspaceSnapshot&) const = default;

  // The compact JSON text, keys in field order.
  QByteArray encoded() const;
  // Strict: an object with "workspace", "folder" and "category" of the known
  // texts; optional keys missing or null; any other type gives none.
  static std::optional<MailWorkspaceSnapshot> decoded(const QByteArray& json);

  // Stores encoded() as data under the key, replacing the old value.
  void save(UserDefaults& defaults, const QString& key) const;
  // None when the key is missing, not data, or does not decode.
  static std::optional<MailWorkspaceSnapshot> load(const UserDefaults& defaults, const QString& key);

  // Only what exists now: an unknown account gives the default mail view;
  // without an account only "inbox", "unread" and "starred" stay; a folder
  // that is not known falls back to "inbox" (an empty set of folder keys
  // knows every folder); a category other than "all" stays with "inbox" only.
  MailWorkspaceSnapshot resolved(const QSet<QString>& accountIDs, const QSet<QString>& folderKeys) const;
};

}  // namespace pimo::ui
