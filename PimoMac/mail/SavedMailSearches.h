// The saved mail searches: a search text with where it runs, an optional
// name and a pin flag, kept for the whole application as one JSON list
// under the user default "mail.savedSearches" (UTF-8 JSON text). The thread
// list's search options and the sidebar's pinned rows read and write the
// same list through SavedMailSearches, so each follows the other's changes.
//
//   SavedMailSearches& saved = SavedMailSearches::shared();
//   saved.saveCurrentSearch(mailbox, /*pinned=*/true);
//   for (const SavedMailSearch& s : saved.savedSearches()) menu->addAction(saved.label(s, mailbox.accounts()));
//   connect(&saved, &SavedMailSearches::changed, ...);
//
// There is no in-memory copy: every read decodes the stored text again and
// every change writes the whole list. The stored file may be edited by
// hand, so reading keeps at most 20 records and the texts of a record are
// plain text (menu titles escape "&" through menuTitle()). GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

class UserDefaults;

struct SavedMailSearch {
  QString query;
  std::optional<MailSearchScope> scope;  // none: a legacy entry
  std::optional<QString> accountID;
  std::optional<QString> folder;
  std::optional<QString> name;
  bool isPinned = false;

  // query, U+001F, the scope's raw value or "legacy", U+001F, account,
  // U+001F, folder. The name and the pin are not part of it.
  QString id() const;
  bool isLegacy() const { return !scope.has_value(); }
  bool operator==(const SavedMailSearch&) const = default;

  // One record from the text of a JSON object; none when "query" is
  // missing or not a text, "scope" is not one of the three raw values, or a
  // field has the wrong type. Null reads as absent.
  static std::optional<SavedMailSearch> fromJsonText(const QString& text);
  // Compact JSON, "query" first; absent values are left out, never null.
  QString toJsonText() const;

  // The stored text as a list: records (blank queries and repeated ids
  // dropped, the first id wins), else the older array of texts (each a
  // legacy entry), else empty. At most kMaxCount entries. Never fails.
  static std::vector<SavedMailSearch> decodeList(const QString& text);
  static QString encodeList(const std::vector<SavedMailSearch>& list);
};
size_t qHash(const SavedMailSearch& search, size_t seed = 0) noexcept;

// The label of an entry in menus and the sidebar: "★ " when pinned, the
// name or the query, then (not for a legacy entry) " · " and the scope's
// title and, but for all accounts, the address of the connected account.
QString savedSearchLabel(const SavedMailSearch& search, const MailAccountList& accounts);
// A text as the title of a menu entry or button: "&" doubled so that no
// stored text makes a keyboard accelerator.
QString menuTitle(const QString& text);

class SavedMailSearches : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxCount = 20;
  static inline const QString kDefaultsKey = QStringLiteral("mail.savedSearches");

  explicit SavedMailSearches(UserDefaults& defaults, QObject* parent = nullptr);
  // Over the standard user defaults.
  static SavedMailSearches& shared();

  QString storedText() const;  // "[]" when the key is missing
  // The presented list: pinned entries, then the others, each in stored order.
  std::vector<SavedMailSearch> savedSearches() const;

  // Stores the list as it is (the first kMaxCount entries).
  void saveSavedSearches(const std::vector<SavedMailSearch>& list);
  // The mailbox's current search at the front; nothing for a blank text.
  void saveCurrentSearch(const MailboxModel& mailbox, bool pinned);
  void replaceSavedSearch(const SavedMailSearch& search, const SavedMailSearch& replacement);
  void deleteSavedSearch(const SavedMailSearch& search);
  void clearSavedSearches();
  void toggleSavedSearchPin(const SavedMailSearch& search);
  // Renames the entry to the trimmed name; false (and nothing stored) for
  // a blank name.
  bool commitSavedSearchRename(const SavedMailSearch& search, const QString& name);

  // The stored list changed (here or through the defaults).
  Q_SIGNAL void changed();

 private:
  UserDefaults* defaults_;
};

}  // namespace pimo::ui
