// Manifests of a mailbox (one entry per message with the fields a sync must
// keep equal), read from the store for an IMAP mailbox or a Gmail account,
// and their comparison. Every sample leaving a comparison is a salted,
// shortened digest of a message key, never the key itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/db.h"

namespace pimo::sync_manifest {

struct ManifestEntry {
  std::string key;
  std::string thread;
  std::set<std::string> labels;
  bool unread = false;
  bool starred = false;
  std::int64_t internal_timestamp = 0;
  bool operator==(const ManifestEntry&) const = default;
};

enum class ManifestField { Thread, Labels, Unread, Starred, InternalTimestamp };
// "thread", "labels", "unread", "starred", "internal_timestamp".
std::string_view field_wire_name(ManifestField field);

struct ManifestFieldMismatch {
  std::string message_fingerprint;
  std::vector<ManifestField> fields;
  bool operator==(const ManifestFieldMismatch&) const = default;
};

// First manifest = remote, second = local.
struct ManifestComparison {
  std::uint64_t remote_count = 0;
  std::uint64_t local_count = 0;
  std::uint64_t total_mismatches = 0;
  std::uint64_t omitted_samples = 0;
  std::vector<std::string> missing_local_fingerprints;
  std::vector<std::string> missing_remote_fingerprints;
  std::vector<std::string> duplicate_remote_fingerprints;
  std::vector<std::string> duplicate_local_fingerprints;
  std::vector<ManifestFieldMismatch> field_mismatches;
  bool operator==(const ManifestComparison&) const = default;
};

inline constexpr std::size_t kMaxManifestSamples = 100;

// Keys in byte order: "duplicateLocalFingerprints", ..., "totalMismatches".
nlohmann::json comparison_json(const ManifestComparison& comparison);

// The first 16 lowercase hex digits of SHA-256(salt, 0x00, key).
std::string manifest_fingerprint(std::string_view salt, std::string_view key);

// Key mailbox 0x00 UIDVALIDITY 0x00 UID; the folder, trimmed and
// lower-cased, is the only label (none when blank).
ManifestEntry imap_manifest_entry(std::string_view mailbox, std::string_view folder, std::uint32_t uidvalidity,
                                  std::uint32_t uid, bool seen, bool flagged);

std::expected<std::vector<ManifestEntry>, std::string> load_local_imap_manifest(db::Connection& conn,
                                                                                std::string_view account_id,
                                                                                std::string_view mailbox,
                                                                                std::string_view folder,
                                                                                std::uint32_t uidvalidity);
std::expected<std::vector<ManifestEntry>, std::string> load_local_gmail_manifest(db::Connection& conn,
                                                                                 std::string_view account_id);

// The sample budget and omitted counter shared by the steps of one
// comparison.
struct SampleBudget {
  std::size_t remaining = 0;
  std::uint64_t omitted = 0;
  // Appends when the budget allows, else counts one omitted sample.
  template <class T>
  void sample(std::vector<T>& into, T value) {
    if (remaining > 0) {
      --remaining;
      into.push_back(std::move(value));
    } else {
      ++omitted;
    }
  }
};

struct IndexedManifest {
  std::map<std::string, ManifestEntry> entries;  // by key bytes
  std::uint64_t duplicates = 0;
};
// A later entry with a key already present replaces the earlier one and
// counts (and samples) one duplicate.
IndexedManifest index_manifest(const std::vector<ManifestEntry>& entries, std::string_view salt,
                               SampleBudget& budget, std::vector<std::string>& duplicate_samples);

// Fails only for an empty salt. The sample limit is capped at 100.
std::expected<ManifestComparison, std::string> compare_manifests(const std::vector<ManifestEntry>& remote,
                                                                 const std::vector<ManifestEntry>& local,
                                                                 std::string_view salt, std::size_t sample_limit);

}  // namespace pimo::sync_manifest
