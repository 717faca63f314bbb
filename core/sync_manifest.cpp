/*
 * Checks whether the local store agrees with the remote mailbox, message by message. The loaders
 * turn stored rows into entries, and compare_manifests indexes both sides by key, then walks the
 * remote index for missing or differing messages and the local index for messages the remote
 * lacks. One sample budget runs through all these steps, so the totals stay exact while the listed
 * examples are limited. IMAP entries must be built by imap_manifest_entry on both sides, or their
 * keys will not match.
 */
#include "core/sync_manifest.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/text.h"

namespace pimo::sync_manifest {

namespace {

// Differing fields are reported in this order, also in the JSON.
constexpr ManifestField kFields[] = {ManifestField::Thread, ManifestField::Labels, ManifestField::Unread,
                                     ManifestField::Starred, ManifestField::InternalTimestamp};

// Expects two entries with the same key; the key itself is not compared. A new field needs a place
// both in kFields and in the switch, or its differences go unnoticed.
std::vector<ManifestField> differing_fields(const ManifestEntry& a, const ManifestEntry& b) {
  std::vector<ManifestField> out;
  for (auto field : kFields) {
    bool differs = false;
    switch (field) {
      case ManifestField::Thread: differs = a.thread != b.thread; break;
      case ManifestField::Labels: differs = a.labels != b.labels; break;
      case ManifestField::Unread: differs = a.unread != b.unread; break;
      case ManifestField::Starred: differs = a.starred != b.starred; break;
      case ManifestField::InternalTimestamp: differs = a.internal_timestamp != b.internal_timestamp; break;
    }
    if (differs) out.push_back(field);
  }
  return out;
}

}  // namespace

// InternalTimestamp leaves the switch for the last return, which also gives the function a result
// on every path.
std::string_view field_wire_name(ManifestField field) {
  switch (field) {
    case ManifestField::Thread: return "thread";
    case ManifestField::Labels: return "labels";
    case ManifestField::Unread: return "unread";
    case ManifestField::Starred: return "starred";
    case ManifestField::InternalTimestamp: break;
  }
  return "internal_timestamp";
}

nlohmann::json comparison_json(const ManifestComparison& c) {
  nlohmann::json mismatches = nlohmann::json::array();
  for (const auto& m : c.field_mismatches) {
    nlohmann::json fields = nlohmann::json::array();
    for (auto f : m.fields) fields.push_back(field_wire_name(f));
    // Inside the braces each pair starts with a string, so nlohmann builds an object with two
    // members here, not nested arrays.
    mismatches.push_back({{"fields", std::move(fields)}, {"messageFingerprint", m.message_fingerprint}});
  }
  return {{"duplicateLocalFingerprints", c.duplicate_local_fingerprints},
          {"duplicateRemoteFingerprints", c.duplicate_remote_fingerprints},
          {"fieldMismatches", std::move(mismatches)},
          {"localCount", c.local_count},
          {"missingLocalFingerprints", c.missing_local_fingerprints},
          {"missingRemoteFingerprints", c.missing_remote_fingerprints},
          {"omittedSamples", c.omitted_samples},
          {"remoteCount", c.remote_count},
          {"totalMismatches", c.total_mismatches}};
}

// The zero byte keeps salt "ab" with key "c" apart from salt "a" with key "bc". Sixteen hex digits
// hold 64 bits, enough for a sample; matching is done on the full keys.
std::string manifest_fingerprint(std::string_view salt, std::string_view key) {
  std::string input(salt);
  input.push_back('\0');
  input.append(key);
  return blob_store::sha256_hex(input).substr(0, 16);
}

// Thread and timestamp keep their defaults, so two IMAP entries never differ in them. UIDVALIDITY
// is part of the key: when it changes, a message shows up as missing on both sides, not as a field
// mismatch.
ManifestEntry imap_manifest_entry(std::string_view mailbox, std::string_view folder, std::uint32_t uidvalidity,
                                  std::uint32_t uid, bool seen, bool flagged) {
  ManifestEntry entry;
  entry.key.append(mailbox);
  entry.key.push_back('\0');
  entry.key.append(std::to_string(uidvalidity));
  entry.key.push_back('\0');
  entry.key.append(std::to_string(uid));
  auto label = text::ascii_lower(text::trim_unicode(folder));
  if (!label.empty()) entry.labels.insert(std::move(label));
  entry.unread = !seen;
  entry.starred = flagged;
  return entry;
}

// Only rows with the given UIDVALIDITY and a UID are loaded, so rows from an earlier UIDVALIDITY
// show up as missing locally. One bad row fails the whole load.
std::expected<std::vector<ManifestEntry>, std::string> load_local_imap_manifest(db::Connection& conn,
                                                                                std::string_view account_id,
                                                                                std::string_view mailbox,
                                                                                std::string_view folder,
                                                                                std::uint32_t uidvalidity) {
  auto stmt = conn.prepare(
      "SELECT imap_uid, unread, starred\n"
      "FROM mail_messages\n"
      "WHERE account_id = ?1 AND imap_mailbox = ?2\n"
      "AND imap_uidvalidity = ?3 AND imap_uid IS NOT NULL\n"
      "ORDER BY imap_uid, message_id");
  if (!stmt) return std::unexpected("prepare local IMAP manifest: " + stmt.error().text());
  stmt->bind_all(account_id, mailbox, uidvalidity);
  std::vector<ManifestEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      // The wording tells a failure before the first row from one in the middle of the result.
      const char* step = out.empty() ? "query local IMAP manifest: " : "read local IMAP manifest: ";
      return std::unexpected(step + row.error().text());
    }
    if (!*row) break;
    const auto uid = stmt->int64_at(0);
    // Checked before the cast, which would otherwise wrap 4294967296 to UID 0 and match the wrong
    // message.
    if (uid < 0 || uid > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("read local IMAP manifest: imap_uid " + std::to_string(uid) + " is out of range");
    // The store keeps unread but the builder takes seen, so the value is inverted here and again
    // inside the builder.
    out.push_back(imap_manifest_entry(mailbox, folder, uidvalidity, static_cast<std::uint32_t>(uid),
                                      stmt->int64_at(1) == 0, stmt->int64_at(2) != 0));
  }
  return out;
}

// Here the message id alone is the key, and thread, labels and timestamp are filled in as well.
std::expected<std::vector<ManifestEntry>, std::string> load_local_gmail_manifest(db::Connection& conn,
                                                                                 std::string_view account_id) {
  auto stmt = conn.prepare(
      "SELECT message_id, thread_id, COALESCE(label_ids, ''),\n"
      "unread, starred, internal_ts\n"
      "FROM mail_messages\n"
      "WHERE account_id = ?1\n"
      "ORDER BY message_id");
  if (!stmt) return std::unexpected("prepare local Gmail manifest: " + stmt.error().text());
  stmt->bind(1, account_id);
  std::vector<ManifestEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      const char* step = out.empty() ? "query local Gmail manifest: " : "read local Gmail manifest: ";
      return std::unexpected(step + row.error().text());
    }
    if (!*row) break;
    // An entry without an id or thread could not be compared, so the load fails instead of
    // skipping the row.
    if (stmt->is_null(0) || stmt->is_null(1))
      return std::unexpected(std::string("read local Gmail manifest: message_id or thread_id is NULL"));
    ManifestEntry entry;
    entry.key = stmt->text_at(0);
    entry.thread = stmt->text_at(1);
    const auto labels = stmt->text_at(2);
    std::size_t start = 0;
    // The <= admits one last round for an empty text or a trailing comma, whose blank piece is
    // dropped. "INBOX, ,UNREAD" has 14 characters and gives INBOX and UNREAD; start then becomes
    // 15 and ends the loop. Label case is kept, and the set makes order and repeats irrelevant.
    while (start <= labels.size()) {
      auto end = labels.find(',', start);
      if (end == std::string::npos) end = labels.size();
      auto piece = text::trim_unicode(std::string_view(labels).substr(start, end - start));
      if (!piece.empty()) entry.labels.emplace(piece);
      start = end + 1;
    }
    entry.unread = stmt->int64_at(3) != 0;
    entry.starred = stmt->int64_at(4) != 0;
    entry.internal_timestamp = stmt->int64_at(5);
    out.push_back(std::move(entry));
  }
  return out;
}

IndexedManifest index_manifest(const std::vector<ManifestEntry>& entries, std::string_view salt,
                               SampleBudget& budget, std::vector<std::string>& duplicate_samples) {
  IndexedManifest indexed;
  for (const auto& entry : entries) {
    // try_emplace leaves an existing entry alone, so the later one is assigned below. Three
    // entries with one key give one indexed entry and two duplicates.
    auto [at, inserted] = indexed.entries.try_emplace(entry.key, entry);
    if (inserted) continue;
    at->second = entry;
    ++indexed.duplicates;
    budget.sample(duplicate_samples, manifest_fingerprint(salt, entry.key));
  }
  return indexed;
}

std::expected<ManifestComparison, std::string> compare_manifests(const std::vector<ManifestEntry>& remote,
                                                                 const std::vector<ManifestEntry>& local,
                                                                 std::string_view salt, std::size_t sample_limit) {
  if (salt.empty()) return std::unexpected(std::string("manifest fingerprint salt must not be empty"));
  ManifestComparison out;
  // Duplicates draw on the budget first, then the remote walk, then the local one. With a limit of
  // 3, two duplicates and four missing messages yield three samples and three omitted.
  SampleBudget budget{std::min(sample_limit, kMaxManifestSamples), 0};
  const auto remote_index = index_manifest(remote, salt, budget, out.duplicate_remote_fingerprints);
  const auto local_index = index_manifest(local, salt, budget, out.duplicate_local_fingerprints);
  // A duplicate is a mismatch of its own, even if the surviving entry matches the other side.
  out.total_mismatches = remote_index.duplicates + local_index.duplicates;
  for (const auto& [key, entry] : remote_index.entries) {
    auto found = local_index.entries.find(key);
    if (found == local_index.entries.end()) {
      ++out.total_mismatches;
      budget.sample(out.missing_local_fingerprints, manifest_fingerprint(salt, key));
      continue;
    }
    auto fields = differing_fields(entry, found->second);
    if (fields.empty()) continue;
    // A message counts once however many fields differ. Each mismatch is offered to the budget
    // exactly once, so the kept samples plus the omitted ones equal total_mismatches.
    ++out.total_mismatches;
    budget.sample(out.field_mismatches, ManifestFieldMismatch{manifest_fingerprint(salt, key), std::move(fields)});
  }
  // Keys present on both sides were compared above; only local extras are left.
  for (const auto& [key, entry] : local_index.entries) {
    if (remote_index.entries.contains(key)) continue;
    ++out.total_mismatches;
    budget.sample(out.missing_remote_fingerprints, manifest_fingerprint(salt, key));
  }
  out.omitted_samples = budget.omitted;
  // The counts are list sizes with duplicates included: five remote entries with one repeated key
  // count as 5, though the index holds 4.
  out.remote_count = remote.size();
  out.local_count = local.size();
  return out;
}

}  // namespace pimo::sync_manifest
