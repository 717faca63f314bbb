// The preferences of an invoice scope (list density, what an edited reviewed
// invoice does, the lowest confidence exported without review), kept in
// invoice_scope_prefs, and the commands "invoices.settings.get" and
// "invoices.settings.update", which answer them merged with the scope's
// archive folder settings (core/invoice/archive). The core only stores and
// returns the preferences.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::settings {

inline constexpr std::int64_t kMinExportConfidenceBp = 5000;
inline constexpr std::int64_t kMaxExportConfidenceBp = 9500;

struct PrefsRow {
  std::string scope_id;
  std::string density = "comfortable";
  std::string reviewed_retain_on_edit = "ask";
  std::int64_t export_min_confidence_bp = 7500;
  std::int64_t updated_at_ms = 0;

  static PrefsRow defaults(std::string scope_id);
  // {density, exportMinConfidenceBp, reviewedRetainOnEdit, scopeId, updatedAtMs}
  nlohmann::json to_json() const;
  bool operator==(const PrefsRow&) const = default;
};

// A checked patch of "invoices.settings.update".
struct Patch {
  std::optional<std::string> density, reviewed_retain_on_edit;
  std::optional<std::int64_t> export_min_confidence_bp;
  bool archive_folder_present = false;
  std::optional<std::string> archive_folder;  // none with present: clear
};
// The patch, or the refusal's message.
std::expected<Patch, std::string> parse_patch(const nlohmann::json* patch);

// The scope's row, none when it has none.
std::expected<std::optional<PrefsRow>, std::string> fetch_one(db::Connection& conn, std::string_view scope_id);
// The row, or the defaults; nothing is written.
std::expected<PrefsRow, std::string> get_prefs(db::Connection& conn, std::string_view scope_id);
// Merges the given fields into the current row (or the defaults), writes it
// with updated_at_ms = now and reads it back.
std::expected<PrefsRow, std::string> update_prefs(db::Connection& conn, std::string_view scope_id,
                                                  const std::optional<std::string>& density,
                                                  const std::optional<std::string>& reviewed_retain_on_edit,
                                                  std::optional<std::int64_t> export_min_confidence_bp,
                                                  std::int64_t now_ms);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_get(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_update(const nlohmann::json& params);

}  // namespace pimo::invoice::settings
