#include "core/invoice/scopes.h"

#include <utility>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/records.h"
#include "core/text.h"

namespace pimo::invoice::scopes {
namespace {

using nlohmann::json;

Envelope conflict(std::string message) {
  return handler_support::failure(errors::DomainCode::ValidationFailed, "CONFLICT", 409, std::move(message));
}
Envelope not_found(const std::string& scope_id) {
  return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404, "scope " + scope_id + " not found");
}

const std::string& select_one_sql() {
  static const std::string sql = "SELECT " + std::string(kScopeColumns) + " FROM invoice_scopes WHERE scope_id = ?1";
  return sql;
}

}  // namespace

std::string new_scope_id() { return new_prefixed_id("sc"); }

json ScopeRow::to_json() const {
  json filter = nullptr;
  if (filter_json) {
    filter = json::parse(*filter_json, nullptr, false);
    if (filter.is_discarded()) filter = nullptr;
  }
  return {{"scopeId", scope_id},         {"displayName", display_name}, {"color", color ? json(*color) : json(nullptr)},
          {"filter", std::move(filter)}, {"isDefault", is_default},     {"createdAtMs", created_at_ms},
          {"updatedAtMs", updated_at_ms}};
}

std::expected<ScopeRow, std::string> map_scope_row(const db::Statement& row) {
  ScopeRow out;
  std::int64_t is_default = 0;
  db::ColumnReader read(row);
  read(out.scope_id), read(out.display_name), read(out.color), read(out.filter_json), read(is_default);
  read(out.created_at_ms), read(out.updated_at_ms);
  if (read.failure()) return std::unexpected(*read.failure());
  out.is_default = is_default != 0;
  return out;
}

std::expected<std::optional<ScopeRow>, std::string> fetch_one(db::Connection& conn, std::string_view scope_id) {
  auto row = db::first_row(conn, select_one_sql(), scope_id, "");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ScopeRow>{};
  auto mapped = map_scope_row(**row);
  if (!mapped) return std::unexpected(mapped.error());
  return std::optional<ScopeRow>(std::move(*mapped));
}

std::expected<std::vector<ScopeRow>, std::string> list_scopes(db::Connection& conn) {
  static const std::string sql = "SELECT " + std::string(kScopeColumns) +
                                 " FROM invoice_scopes ORDER BY is_default DESC, updated_at_ms DESC, scope_id ASC";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  return db::map_rows<ScopeRow>(*stmt, map_scope_row);
}

std::expected<ScopeRow, std::string> upsert_scope(db::Connection& conn, std::string_view scope_id,
                                                  std::string_view display_name,
                                                  const std::optional<std::string>& color,
                                                  const std::optional<std::string>& filter_json, std::int64_t now_ms) {
  auto existing = fetch_one(conn, scope_id);
  if (!existing) return std::unexpected(existing.error());
  {
    auto tx = conn.begin(db::TxKind::Immediate);
    if (!tx) return std::unexpected(tx.error().text());
    auto written = conn.execute(
        "INSERT INTO invoice_scopes (scope_id, display_name, color, filter_json, is_default, created_at_ms,"
        " updated_at_ms) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5) ON CONFLICT(scope_id) DO UPDATE SET"
        " display_name = excluded.display_name, color = excluded.color, filter_json = excluded.filter_json,"
        " updated_at_ms = excluded.updated_at_ms",
        scope_id, display_name, color, filter_json, now_ms);
    if (!written) return std::unexpected(written.error().text());
    if (!*existing) {
      auto prefs = conn.execute("INSERT OR IGNORE INTO invoice_scope_prefs (scope_id, updated_at_ms) VALUES (?1, ?2)",
                                scope_id, now_ms);
      if (!prefs) return std::unexpected(prefs.error().text());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  }
  auto stored = fetch_one(conn, scope_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string("upserted row disappeared"));
  return std::move(**stored);
}

std::expected<std::optional<ScopeRow>, std::string> set_default_scope(db::Connection& conn, std::string_view scope_id,
                                                                      std::int64_t now_ms) {
  auto existing = fetch_one(conn, scope_id);
  if (!existing || !*existing) return existing;
  {
    // Clearing and setting commit together: no reader sees two defaults or
    // none, whatever other calls run beside this one.
    auto tx = conn.begin(db::TxKind::Immediate);
    if (!tx) return std::unexpected(tx.error().text());
    if (auto r =
            conn.execute("UPDATE invoice_scopes SET is_default = 0, updated_at_ms = ?1 WHERE is_default = 1", now_ms);
        !r)
      return std::unexpected(r.error().text());
    if (auto r = conn.execute("UPDATE invoice_scopes SET is_default = 1, updated_at_ms = ?2 WHERE scope_id = ?1",
                              scope_id, now_ms);
        !r)
      return std::unexpected(r.error().text());
    if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  }
  return fetch_one(conn, scope_id);
}

std::expected<DeleteOutcome, std::string> delete_scope(db::Connection& conn, std::string_view scope_id) {
  auto existing = fetch_one(conn, scope_id);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return NotFound{};
  if ((*existing)->is_default) return IsDefault{};
  auto live = conn.query_int64("SELECT COUNT(*) FROM invoices WHERE scope_id = ?1 AND deleted_at_ms IS NULL", scope_id);
  if (!live) return std::unexpected(live.error().text());
  if (*live > 0) return InUse{*live};
  if (auto r = conn.execute("DELETE FROM invoice_scopes WHERE scope_id = ?1", scope_id); !r)
    return std::unexpected(r.error().text());
  return Deleted{};
}

std::optional<Envelope> read_scope_param(const json& params, std::string& out) {
  out = std::string(kSeedScope);
  const json* v = handler_support::field(params, "scopeId");
  if (!v) return std::nullopt;
  if (!v->is_string()) return commands::invalid_args("scopeId must be a string when provided");
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<Envelope> read_required_scope_id(const json& params, std::string& out) {
  const json* v = handler_support::field(params, "scopeId");
  if (!v || !v->is_string()) return commands::invalid_args("scopeId is required");
  out = v->get<std::string>();
  if (out.empty()) return commands::invalid_args("scopeId must be non-empty");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> answer_scope_listing(const json& params, std::string_view key,
                                                      const ScopeListing& list) {
  std::string scope;
  if (auto refused = read_scope_param(params, scope)) co_return std::move(*refused);
  auto op = [scope, list](db::Connection& c) { return list(c, scope); };
  auto rows = co_await db::spawn_db(std::move(op));
  if (!rows) co_return commands::db_error(std::move(rows.error()));
  co_return handler_support::success(json{{std::string(key), std::move(*rows)}});
}

boost::asio::awaitable<Envelope> handle_list(const json&) {
  auto op = [](db::Connection& c) { return json_rows(list_scopes(c)); };
  auto rows = co_await db::spawn_db(std::move(op));
  if (!rows) co_return commands::db_error(std::move(rows.error()));
  co_return handler_support::success(json{{"scopes", std::move(*rows)}});
}

boost::asio::awaitable<Envelope> handle_upsert(const json& params) {
  const json* patch = handler_support::field(params, "patch");
  if (!patch || !patch->is_object()) co_return commands::invalid_args("patch must be an object");
  const auto name = patch->find("displayName");
  std::string display_name;
  if (name != patch->end() && name->is_string())
    display_name = std::string(text::trim_unicode(name->get_ref<const std::string&>()));
  if (display_name.empty()) co_return commands::invalid_args("patch.displayName is required");
  std::optional<std::string> color;
  if (const auto c = patch->find("color"); c != patch->end() && c->is_string()) {
    std::string trimmed(text::trim_unicode(c->get_ref<const std::string&>()));
    if (!trimmed.empty()) color = std::move(trimmed);
  }
  std::optional<std::string> filter;
  if (const auto f = patch->find("filter"); f != patch->end() && !f->is_null())
    filter = f->dump(-1, ' ', false, json::error_handler_t::replace);
  std::string scope_id;
  if (const json* v = handler_support::field(params, "scopeId"); v && v->is_string()) scope_id = v->get<std::string>();
  else scope_id = new_scope_id();
  auto op = [=](db::Connection& c) {
    return upsert_scope(c, scope_id, display_name, color, filter, commands::now_ms());
  };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return commands::db_error(std::move(row.error()));
  events::emit_scopes_changed();
  co_return handler_support::success(json{{"scope", row->to_json()}});
}

boost::asio::awaitable<Envelope> handle_set_default(const json& params) {
  std::string scope_id;
  if (auto refused = read_required_scope_id(params, scope_id)) co_return std::move(*refused);
  auto op = [scope_id](db::Connection& c) { return set_default_scope(c, scope_id, commands::now_ms()); };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return commands::db_error(std::move(row.error()));
  if (!*row) co_return not_found(scope_id);
  events::emit_scopes_changed();
  co_return handler_support::success(json{{"scope", (*row)->to_json()}});
}

boost::asio::awaitable<Envelope> handle_delete(const json& params) {
  std::string scope_id;
  if (auto refused = read_required_scope_id(params, scope_id)) co_return std::move(*refused);
  if (scope_id == kSeedScope) co_return conflict("cannot delete the seed 'personal' scope");
  auto op = [scope_id](db::Connection& c) { return delete_scope(c, scope_id); };
  auto outcome = co_await db::spawn_db(std::move(op));
  if (!outcome) co_return commands::db_error(std::move(outcome.error()));
  if (std::holds_alternative<NotFound>(*outcome)) co_return not_found(scope_id);
  if (std::holds_alternative<IsDefault>(*outcome)) co_return conflict("cannot delete the default scope");
  if (const auto* in_use = std::get_if<InUse>(&*outcome))
    co_return conflict("scope still has " + std::to_string(in_use->live_invoices) +
                       " invoice(s); reassign or archive them first");
  events::emit_scopes_changed();
  co_return handler_support::success(json{{"scopeId", scope_id}});
}

}  // namespace pimo::invoice::scopes
