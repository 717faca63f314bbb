/*
 * Serves a scope's preferences to callers and stores their changes. A request passes from the
 * handler through the scope check and, for an update, through the patch check, so that malformed
 * input is refused before anything is written. The database work then runs in a closure handed to
 * db::spawn_db, and the row it returns is merged with the archive settings for the answer. An
 * update settles the archive folder first, the preferences row second, and announces the change
 * last. Refusals and errors travel as plain strings until a handler wraps them in an envelope.
 */
#include "core/invoice/settings.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/archive.h"

namespace pimo::invoice::settings {

using nlohmann::json;
using Envelope = handler_support::CoreResponseEnvelope;

namespace {

// Values are compared byte for byte, so "Compact" is refused. The order here is also the order in
// which a refusal lists them.
constexpr std::array<std::string_view, 3> kDensities = {"cozy", "comfortable", "compact"};
constexpr std::array<std::string_view, 3> kRetainChoices = {"ask", "keep", "revert"};
// parse_patch refuses a name that is not listed here before it looks at any value, so a new field
// needs an entry here as well as its own parsing.
constexpr std::array<std::string_view, 4> kPatchFields = {"density", "archiveFolder", "reviewedRetainOnEdit",
                                                          "exportMinConfidenceBp"};

Envelope invalid_args(std::string message) {
  return handler_support::failure(errors::DomainCode::ValidationFailed, "INVALID_ARGS", 400, std::move(message));
}
// Each database failure gets this same code and status, whatever its cause; only the text tells
// them apart.
Envelope db_error(std::string text) {
  return handler_support::failure(errors::DomainCode::LocalDbBusy, "DB_ERROR", 500, std::move(text));
}

// ["a", "b", "c"]
std::string quoted_list(std::span<const std::string_view> words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + std::string(words[i]) + "\"";
  }
  return out + "]";
}

// A member that is one of `allowed`: absent or null leaves it.
std::expected<std::optional<std::string>, std::string> choice(const json& patch, const char* key,
                                                              std::span<const std::string_view> allowed) {
  // There are three outcomes: an error is a refusal, an empty optional leaves the stored value
  // alone, and a filled one replaces it. With density "tiny" the refusal reads: density must be
  // one of ["cozy", "comfortable", "compact"].
  const auto it = patch.find(key);
  if (it == patch.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(std::string(key) + " must be a string");
  const auto& value = it->get_ref<const std::string&>();
  if (std::ranges::find(allowed, value) == allowed.end())
    return std::unexpected(std::string(key) + " must be one of " + quoted_list(allowed));
  return std::optional<std::string>(value);
}

// The result is the refusal, so an empty optional means success and `scope` is ready for use. An
// empty string given as scopeId is taken as it is.
std::optional<Envelope> read_scope(const json& params, std::string& scope) {
  scope = "personal";
  if (const json* v = handler_support::field(params, "scopeId")) {
    if (!v->is_string()) return invalid_args("scopeId must be a string when provided");
    scope = v->get<std::string>();
  }
  return std::nullopt;
}

// The preferences with the archive settings merged in; a failed archive read
// leaves them out.
boost::asio::awaitable<Envelope> reply(const PrefsRow& row) {
  // `row` is a reference that has to outlive the suspension below; both handlers await this call
  // at once and keep the row in their own frame.
  json merged = row.to_json();
  auto archive = co_await archive::load_settings(row.scope_id);
  // On equal names the archive's member replaces the one from the row.
  if (archive && archive->is_object()) merged.update(*archive);
  co_return handler_support::success(json{{"settings", std::move(merged)}});
}

}  // namespace

PrefsRow PrefsRow::defaults(std::string scope_id) {
  PrefsRow row;
  row.scope_id = std::move(scope_id);
  return row;
}

json PrefsRow::to_json() const {
  return {{"density", density},
          {"exportMinConfidenceBp", export_min_confidence_bp},
          {"reviewedRetainOnEdit", reviewed_retain_on_edit},
          {"scopeId", scope_id},
          {"updatedAtMs", updated_at_ms}};
}

// Checks run from the outside in and the first failure is returned, so a refused patch yields no
// partial result. Null means "leave it" for three of the fields but "clear it" for archiveFolder.
std::expected<Patch, std::string> parse_patch(const json* patch) {
  if (!patch) return std::unexpected("patch is required");
  if (!patch->is_object()) return std::unexpected("patch must be an object");
  // nlohmann's objects iterate in byte order of their keys.
  for (const auto& [key, value] : patch->items()) {
    // The first unsupported name in byte order is reported, whatever order the caller sent:
    // {"zoom":1,"alpha":2} names 'alpha'.
    if (std::ranges::find(kPatchFields, key) == kPatchFields.end())
      return std::unexpected("patch field '" + key + "' is not supported");
  }
  Patch out;
  auto density = choice(*patch, "density", kDensities);
  if (!density) return std::unexpected(density.error());
  out.density = std::move(*density);
  auto retain = choice(*patch, "reviewedRetainOnEdit", kRetainChoices);
  if (!retain) return std::unexpected(retain.error());
  out.reviewed_retain_on_edit = std::move(*retain);
  if (const auto it = patch->find("exportMinConfidenceBp"); it != patch->end() && !it->is_null()) {
    // Large unsigned numbers are turned away before the conversion to a signed type. The literal
    // 9500 equals kMaxExportConfidenceBp and has to change with it. A number written as 7500.0 is
    // a float to the JSON library and is refused.
    const bool in_range = it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > 9500) &&
                          it->get<std::int64_t>() >= kMinExportConfidenceBp &&
                          it->get<std::int64_t>() <= kMaxExportConfidenceBp;
    if (!in_range)
      return std::unexpected("exportMinConfidenceBp must be an integer in [" + std::to_string(kMinExportConfidenceBp) +
                             ", " + std::to_string(kMaxExportConfidenceBp) + "]");
    out.export_min_confidence_bp = it->get<std::int64_t>();
  }
  if (const auto it = patch->find("archiveFolder"); it != patch->end()) {
    // Only type and emptiness are tested here; any other string is passed on for
    // archive::configure_folder to judge.
    if (!it->is_null() && (!it->is_string() || it->get_ref<const std::string&>().empty()))
      return std::unexpected("archiveFolder must be an absolute folder path or null");
    // Set for null too, since this flag is what separates clearing the folder from not mentioning
    // it.
    out.archive_folder_present = true;
    if (it->is_string()) out.archive_folder = it->get<std::string>();
  }
  // {"density":null} ends here just as {} does, while {"archiveFolder":null} is a real change and
  // passes.
  if (!out.density && !out.reviewed_retain_on_edit && !out.export_min_confidence_bp && !out.archive_folder_present)
    return std::unexpected("patch is empty");
  return out;
}

std::expected<std::optional<PrefsRow>, std::string> fetch_one(db::Connection& conn, std::string_view scope_id) {
  auto stmt = conn.prepare_cached(
      "SELECT scope_id, density, reviewed_retain_on_edit, export_min_confidence_bp, updated_at_ms"
      " FROM invoice_scope_prefs WHERE scope_id = ?1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::optional<PrefsRow>{};
  PrefsRow r;
  // The reader takes no column numbers, so the reads must follow the order of the SELECT list. One
  // check of failure() after the last read covers them all.
  db::ColumnReader read(*stmt);
  read(r.scope_id), read(r.density), read(r.reviewed_retain_on_edit), read(r.export_min_confidence_bp);
  read(r.updated_at_ms);
  if (read.failure()) return std::unexpected(*read.failure());
  return std::optional<PrefsRow>(std::move(r));
}

std::expected<PrefsRow, std::string> get_prefs(db::Connection& conn, std::string_view scope_id) {
  auto row = fetch_one(conn, scope_id);
  if (!row) return std::unexpected(row.error());
  // The defaults carry updated_at_ms 0, which shows up in the answer of a scope that was never
  // saved.
  return *row ? std::move(**row) : PrefsRow::defaults(std::string(scope_id));
}

std::expected<PrefsRow, std::string> update_prefs(db::Connection& conn, std::string_view scope_id,
                                                  const std::optional<std::string>& density,
                                                  const std::optional<std::string>& reviewed_retain_on_edit,
                                                  std::optional<std::int64_t> export_min_confidence_bp,
                                                  std::int64_t now_ms) {
  // The upsert below writes the whole row, so fields that were not given need their current
  // values. For a scope without a row, a patch of density "compact" alone stores "compact", "ask"
  // and 7500.
  auto current = get_prefs(conn, scope_id);
  if (!current) return std::unexpected(current.error());
  auto r = conn.execute(
      "INSERT INTO invoice_scope_prefs (scope_id, density, reviewed_retain_on_edit, export_min_confidence_bp,"
      " updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(scope_id) DO UPDATE SET density = excluded.density,"
      " reviewed_retain_on_edit = excluded.reviewed_retain_on_edit,"
      " export_min_confidence_bp = excluded.export_min_confidence_bp, updated_at_ms = excluded.updated_at_ms",
      scope_id, density.value_or(current->density), reviewed_retain_on_edit.value_or(current->reviewed_retain_on_edit),
      export_min_confidence_bp.value_or(current->export_min_confidence_bp), now_ms);
  if (!r) return std::unexpected(r.error().text());
  // The answer is built from what the table now holds, not from the arguments.
  auto written = fetch_one(conn, scope_id);
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::unexpected("upserted prefs row disappeared");
  return std::move(**written);
}

boost::asio::awaitable<Envelope> handle_get(const json& params) {
  std::string scope;
  if (auto refused = read_scope(params, scope)) co_return std::move(*refused);
  // The closure keeps its own copy of the scope for the time it runs.
  auto op = [scope](db::Connection& c) { return get_prefs(c, scope); };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return db_error(std::move(row.error()));
  co_return co_await reply(*row);
}

boost::asio::awaitable<Envelope> handle_update(const json& params) {
  std::string scope;
  if (auto refused = read_scope(params, scope)) co_return std::move(*refused);
  auto patch = parse_patch(handler_support::field(params, "patch"));
  if (!patch) co_return invalid_args(std::move(patch.error()));
  // The folder comes before the row, so a refused folder leaves the preferences untouched.
  if (patch->archive_folder_present) {
    auto configured = co_await archive::configure_folder(scope, patch->archive_folder);
    if (!configured) co_return invalid_args(std::move(configured.error()));
  }
  // This runs for a folder-only patch too, which then gives the scope a row or a new
  // updated_at_ms. The time is read when the closure runs, and a clock set before 1970 is stored
  // as 0.
  auto op = [scope, p = *patch](db::Connection& c) {
    return update_prefs(c, scope, p.density, p.reviewed_retain_on_edit, p.export_min_confidence_bp,
                        std::max<std::int64_t>(environment::now_millis(), 0));
  };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return db_error(std::move(row.error()));
  // Reached only after the row was written, so listeners are not told of a failed update.
  events::emit_settings_changed(scope);
  co_return co_await reply(*row);
}

}  // namespace pimo::invoice::settings
