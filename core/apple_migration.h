// The report of a legacy data import. It leaves the core as a JSON object
// value (the "data" of the file-operation reply; the import marker carries
// the same members), so every key is written and the keys come out in
// ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::apple_migration {

enum class LegacyImportStrategy : std::uint8_t { full_database, accounts_only };
const record::Enumeration<LegacyImportStrategy>& record_enum(record::Tag<LegacyImportStrategy>);

std::string_view to_string(LegacyImportStrategy strategy);

struct LegacyMigrationReport {
  std::uint64_t imported_accounts = 0;
  bool imported_database = false;
  bool imported_blobs = false;
  LegacyImportStrategy strategy = LegacyImportStrategy::accounts_only;
  bool rebuilt_mail_cache = false;
  // No value without a legacy database.
  std::optional<std::int64_t> source_schema_version;
  std::uint64_t local_draft_count = 0;
  std::uint64_t outbox_item_count = 0;
  std::uint64_t pending_change_count = 0;
  bool preserved_legacy_copy = false;
  bool operator==(const LegacyMigrationReport&) const = default;
};
const record::Schema<LegacyMigrationReport>& record_schema(record::Tag<LegacyMigrationReport>);

nlohmann::json to_json_object(const LegacyMigrationReport& report);

}  // namespace pimo::apple_migration
