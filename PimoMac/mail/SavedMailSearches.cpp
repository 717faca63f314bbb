/*
 * Keeps a capped list of searches as JSON in the user defaults and converts it to and from
 * records. Each operation decodes the stored text afresh, edits the resulting list and writes it
 * back through saveSavedSearches(), so no copy is held in between. Entries are matched by id(),
 * which is built from query, scope, account and folder. The changed() signal comes from the
 * defaults' own notification for the key, not from the methods that edit the list. Decoding also
 * accepts an older array of plain query texts.
 */
#include "PimoMac/mail/SavedMailSearches.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QSet>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Reads one record; nullopt when it cannot be read.
std::optional<SavedMailSearch> readRecord(const ordered_json& value) {
  // Strict about types: a missing query, an unknown scope or a pinned flag that isn't a boolean
  // rejects the whole record. Missing or null optional fields are accepted.
  if (!value.is_object()) return std::nullopt;
  SavedMailSearch search;
  auto query = value.find("query");
  if (query == value.end() || !query->is_string()) return std::nullopt;
  search.query = qs(query->get<std::string>());
  // The helper below returns nullopt both for an absent field and for one of the wrong type. This
  // flag tells the two apart and is checked once all fields have been read.
  bool readable = true;
  auto optionalText = [&](const char* key) -> std::optional<QString> {
    auto found = value.find(key);
    if (found == value.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
      readable = false;
      return std::nullopt;
    }
    return qs(found->get<std::string>());
  };
  if (auto scope = optionalText("scope")) {
    search.scope = mailSearchScopeFromRawValue(*scope);
    if (!search.scope) return std::nullopt;
  }
  search.accountID = optionalText("accountID");
  search.folder = optionalText("folder");
  search.name = optionalText("name");
  if (auto pinned = value.find("isPinned"); pinned != value.end() && !pinned->is_null()) {
    if (!pinned->is_boolean()) return std::nullopt;
    search.isPinned = pinned->get<bool>();
  }
  if (!readable) return std::nullopt;
  return search;
}

// The counterpart of readRecord(). Optional fields are written only when present, so absent ones
// stay absent after a round trip.
ordered_json recordJson(const SavedMailSearch& search) {
  ordered_json out = ordered_json::object();
  out["query"] = search.query.toStdString();
  if (search.scope) out["scope"] = mailSearchScopeRawValue(*search.scope).toStdString();
  if (search.accountID) out["accountID"] = search.accountID->toStdString();
  if (search.folder) out["folder"] = search.folder->toStdString();
  if (search.name) out["name"] = search.name->toStdString();
  out["isPinned"] = search.isPinned;
  return out;
}

// Pinned entries first, each group in its order.
std::vector<SavedMailSearch> presented(std::vector<SavedMailSearch> list) {
  // The partition has to be stable, or the order within the pinned and unpinned groups would be
  // lost.
  std::stable_partition(list.begin(), list.end(), [](const SavedMailSearch& s) { return s.isPinned; });
  return list;
}

}  // namespace

// Leaves out name and isPinned, so renaming or pinning an entry doesn't change its identity. A
// search without scope has "legacy" in that position, which keeps it apart from a scoped search
// for the same words. An absent account and an empty one give the same id.
QString SavedMailSearch::id() const {
  const QChar sep = kMailKeySeparator;
  return query + sep + (scope ? mailSearchScopeRawValue(*scope) : QStringLiteral("legacy")) + sep +
         accountID.value_or(QString()) + sep + folder.value_or(QString());
}

// The final false turns off parse exceptions; bad text comes back as a discarded value, which is
// tested next.
std::optional<SavedMailSearch> SavedMailSearch::fromJsonText(const QString& text) {
  auto value = ordered_json::parse(text.toStdString(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return readRecord(value);
}

QString SavedMailSearch::toJsonText() const { return qs(recordJson(*this).dump()); }

// Tries the record form first and falls back to the older form if a single element doesn't read as
// a record. An empty array counts as records and gives an empty list.
std::vector<SavedMailSearch> SavedMailSearch::decodeList(const QString& text) {
  const auto value = ordered_json::parse(text.toStdString(), nullptr, false);
  std::vector<SavedMailSearch> out;
  if (value.is_discarded() || !value.is_array()) return out;
  // Records, when every element reads as one.
  std::vector<SavedMailSearch> records;
  bool allRecords = true;
  for (const auto& element : value) {
    auto record = readRecord(element);
    if (!record) {
      allRecords = false;
      break;
    }
    records.push_back(std::move(*record));
  }
  if (allRecords) {
    QSet<QString> seen;
    for (auto& record : records) {
      // The cap counts accepted entries, so blank or repeated ones before this point don't use up
      // places.
      if (int(out.size()) == SavedMailSearches::kMaxCount) break;
      if (record.query.trimmed().isEmpty()) continue;
      const QString key = record.id();
      // The first entry with a given id wins and later ones are dropped, even if their name or pin
      // differs.
      if (seen.contains(key)) continue;
      seen.insert(key);
      out.push_back(std::move(record));
    }
    return out;
  }
  // The older form: an array of query texts.
  for (const auto& element : value) {
    // An array that mixes strings with anything else fits neither form and decodes to nothing.
    if (!element.is_string()) return {};
  }
  for (const auto& element : value) {
    if (int(out.size()) == SavedMailSearches::kMaxCount) break;
    // Only the query is filled in; scope stays absent, which id() and the label treat as a case of
    // its own.
    SavedMailSearch legacy;
    legacy.query = qs(element.get<std::string>());
    out.push_back(std::move(legacy));
  }
  return out;
}

QString SavedMailSearch::encodeList(const std::vector<SavedMailSearch>& list) {
  ordered_json array = ordered_json::array();
  for (const auto& search : list) array.push_back(recordJson(search));
  return qs(array.dump());
}

// Hashes all fields, name and pin included, unlike id(). The has_value() flags separate an absent
// text from an empty one, and -1 stands for no scope.
size_t qHash(const SavedMailSearch& search, size_t seed) noexcept {
  return qHashMulti(seed, search.query, search.scope ? int(*search.scope) : -1, search.accountID.has_value(),
                    search.accountID.value_or(QString()), search.folder.has_value(), search.folder.value_or(QString()),
                    search.name.has_value(), search.name.value_or(QString()), search.isPinned);
}

// A pinned search named "Bills", limited to an account that is found, reads "★ Bills · scope title
// · account identity". Without a scope the label ends after the name, and an account no longer in
// the list is left out.
QString savedSearchLabel(const SavedMailSearch& search, const MailAccountList& accounts) {
  QString label = search.isPinned ? QStringLiteral("★ ") : QString();
  label += search.name.value_or(search.query);
  if (!search.scope) return label;
  QStringList parts{mailSearchScopeTitle(*search.scope)};
  if (*search.scope != MailSearchScope::allAccounts && search.accountID) {
    const std::string wanted = search.accountID->toStdString();
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const wire::MailAccount& account) { return account.accountId == wanted; });
    if (found != accounts.end()) parts.push_back(qs(found->identity));
  }
  return label + QStringLiteral(" · ") + parts.join(QStringLiteral(" · "));
}

// Qt menus take a single "&" as a mnemonic marker. "R&D" becomes "R&&D", which the menu shows as
// "R&D".
QString menuTitle(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

// ---- the stored list ----------------------------------------------------------------------------

SavedMailSearches::SavedMailSearches(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(&defaults) {
  connect(defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
    // The defaults report changes to other keys as well, so those are filtered out.
    if (key == kDefaultsKey) Q_EMIT changed();
  });
}

SavedMailSearches& SavedMailSearches::shared() {
  // Created on first use and never deleted, which avoids any question of destruction order at
  // exit.
  static SavedMailSearches* searches = new SavedMailSearches(UserDefaults::standard());
  return *searches;
}

QString SavedMailSearches::storedText() const {
  if (!defaults_->contains(kDefaultsKey)) return QStringLiteral("[]");
  return defaults_->string(kDefaultsKey);
}

std::vector<SavedMailSearch> SavedMailSearches::savedSearches() const {
  return presented(SavedMailSearch::decodeList(storedText()));
}

void SavedMailSearches::saveSavedSearches(const std::vector<SavedMailSearch>& list) {
  // Keeps the front of the list and cuts the tail, so callers put what matters most first.
  std::vector<SavedMailSearch> kept(list.begin(), list.begin() + std::min<std::size_t>(list.size(), kMaxCount));
  QString text;
  try {
    text = SavedMailSearch::encodeList(kept);
  } catch (const nlohmann::json::exception&) {
    return;  // the previous text stays
  }
  defaults_->setString(kDefaultsKey, text);
}

void SavedMailSearches::saveCurrentSearch(const MailboxModel& mailbox, bool pinned) {
  const QString query = mailbox.searchText().trimmed();
  if (query.isEmpty()) return;
  SavedMailSearch entry;
  entry.query = query;
  entry.scope = mailbox.searchScope();
  // Account and folder are recorded only when the scope depends on them. An all-accounts search
  // thus gets the same id whichever mailbox is selected, and saving it again updates one entry.
  if (*entry.scope != MailSearchScope::allAccounts) entry.accountID = mailbox.selectedAccountID();
  if (*entry.scope == MailSearchScope::currentMailbox) entry.folder = mailbox.selectedFolder();
  auto list = savedSearches();
  const QString key = entry.id();
  auto existing = std::find_if(list.begin(), list.end(), [&](const SavedMailSearch& s) { return s.id() == key; });
  if (existing != list.end()) {
    // Copy the name and pin before the erase below, which invalidates the iterator. Saving an
    // already pinned search with pinned false leaves it pinned.
    entry.name = existing->name;
    entry.isPinned = pinned || existing->isPinned;
  } else {
    entry.isPinned = pinned;
  }
  std::erase_if(list, [&](const SavedMailSearch& s) { return s.id() == key; });
  // The list was read with pinned entries first, so a new entry at the front pushes out the last
  // unpinned one when the cap is reached. On the next read pinned entries move ahead of it again.
  list.insert(list.begin(), entry);
  saveSavedSearches(list);
}

void SavedMailSearches::replaceSavedSearch(const SavedMailSearch& search, const SavedMailSearch& replacement) {
  auto list = savedSearches();
  // Matching uses the id of the old entry, so the replacement may have a different one. If nothing
  // matches, the list is saved with its entries unchanged.
  const QString key = search.id();
  for (auto& entry : list)
    if (entry.id() == key) entry = replacement;
  saveSavedSearches(list);
}

void SavedMailSearches::deleteSavedSearch(const SavedMailSearch& search) {
  auto list = savedSearches();
  const QString key = search.id();
  std::erase_if(list, [&](const SavedMailSearch& s) { return s.id() == key; });
  saveSavedSearches(list);
}

void SavedMailSearches::clearSavedSearches() { defaults_->setString(kDefaultsKey, QStringLiteral("[]")); }

void SavedMailSearches::toggleSavedSearchPin(const SavedMailSearch& search) {
  SavedMailSearch copy = search;
  // The new state is derived from the entry passed in, not from the stored one, and the whole
  // record is replaced. Pass an entry as last read from savedSearches().
  copy.isPinned = !search.isPinned;
  replaceSavedSearch(search, copy);
}

// False means that the name was blank and nothing was written. True says only that the name was
// usable, not that a stored entry matched.
bool SavedMailSearches::commitSavedSearchRename(const SavedMailSearch& search, const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return false;
  SavedMailSearch copy = search;
  copy.name = trimmed;
  replaceSavedSearch(search, copy);
  return true;
}

}  // namespace pimo::ui

#include "moc_SavedMailSearches.cpp"
