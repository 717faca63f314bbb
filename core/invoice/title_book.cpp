/*
 * Stores buyer titles in the invoice_title_book table and answers the commands on them. A handler
 * checks its JSON parameters, hands a store function to db::spawn_db as a closure, and turns the
 * result into an envelope. The store functions share fetch_one and map_title_row, so a row is read
 * the same way after a write as before one. Results are nested: the outer error is a database
 * failure, and an empty inner value means no title has the id, which the handlers answer with 404.
 * The changed event goes out only after the store function has succeeded, and it names the scope
 * of the stored or deleted row.
 */
#include "core/invoice/title_book.h"

#include <utility>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/records.h"
#include "core/invoice/scopes.h"
#include "core/text.h"

namespace pimo::invoice::title_book {
namespace {

using nlohmann::json;

// An absent text becomes a JSON null, so its key stays in the object instead of being left out.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

Envelope not_found(const std::string& title_id) {
  return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404, "title " + title_id + " not found");
}

// A string trimmed of Unicode white space; blank, absent or another type is
// none.
std::optional<std::string> trimmed_member(const json& patch, std::string_view key) {
  const auto it = patch.find(key);
  if (it == patch.end() || !it->is_string()) return std::nullopt;
  std::string trimmed(text::trim_unicode(it->get_ref<const std::string&>()));
  // A value of only blanks, such as "   ", counts as absent, so an upsert stores NULL for it.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The sense is inverted: a returned envelope is the refusal to send back, and none means `out`
// holds a usable id. The id is not trimmed.
std::optional<Envelope> read_title_id(const json& params, std::string& out) {
  const json* v = handler_support::field(params, "titleId");
  if (!v || !v->is_string()) return commands::invalid_args("titleId is required");
  out = v->get<std::string>();
  if (out.empty()) return commands::invalid_args("titleId must be non-empty");
  return std::nullopt;
}

}  // namespace

std::string new_title_id() { return new_prefixed_id("tb"); }

json TitleRow::to_json() const {
  return {{"titleId", title_id},
          {"scopeId", scope_id},
          {"displayName", display_name},
          {"legalName", opt(details.legal_name)},
          {"taxId", opt(details.tax_id)},
          {"bank", opt(details.bank)},
          {"bankAccount", opt(details.bank_account)},
          {"address", opt(details.address)},
          {"phone", opt(details.phone)},
          {"isDefault", is_default},
          {"createdAtMs", created_at_ms},
          {"updatedAtMs", updated_at_ms}};
}

// The reads carry no column number, so their order has to follow kTitleColumns. Several neighbours
// share a type, and a swap would compile and put texts in the wrong fields. A failure is looked at
// once, after the last read.
std::expected<TitleRow, std::string> map_title_row(const db::Statement& row) {
  TitleRow out;
  std::int64_t is_default = 0;
  db::ColumnReader read(row);
  read(out.title_id), read(out.scope_id), read(out.display_name);
  read(out.details.legal_name), read(out.details.tax_id), read(out.details.bank), read(out.details.bank_account);
  read(out.details.address), read(out.details.phone), read(is_default), read(out.created_at_ms);
  read(out.updated_at_ms);
  if (read.failure()) return std::unexpected(*read.failure());
  // The mark is stored as an integer; 0 is false and any other value is true.
  out.is_default = is_default != 0;
  return out;
}

std::expected<std::optional<TitleRow>, std::string> fetch_one(db::Connection& conn, std::string_view title_id) {
  static const std::string sql =
      "SELECT " + std::string(kTitleColumns) + " FROM invoice_title_book WHERE title_id = ?1";
  auto row = db::first_row(conn, sql, title_id, "");
  if (!row) return std::unexpected(row.error());
  // No such title is a success with an empty value, kept apart from the error above.
  if (!*row) return std::optional<TitleRow>{};
  auto mapped = map_title_row(**row);
  if (!mapped) return std::unexpected(mapped.error());
  return std::optional<TitleRow>(std::move(*mapped));
}

std::expected<std::vector<TitleRow>, std::string> list(db::Connection& conn, std::string_view scope_id) {
  static const std::string sql = "SELECT " + std::string(kTitleColumns) +
                                 " FROM invoice_title_book WHERE scope_id = ?1 ORDER BY is_default DESC,"
                                 " updated_at_ms DESC";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id);
  return db::map_rows<TitleRow>(*stmt, map_title_row);
}

// The conflict clause leaves out is_default and created_at_ms, which is what keeps them on a
// change: a title created at 1000 and written again at 5000 ends with created 1000 and updated
// 5000. A detail that is none overwrites the stored text with NULL, so the input must be the whole
// title, not a difference.
std::expected<TitleRow, std::string> upsert(db::Connection& conn, const TitleInput& in, std::int64_t now_ms) {
  const auto& d = in.details;
  auto written = conn.execute(
      "INSERT INTO invoice_title_book (title_id, scope_id, display_name, legal_name, tax_id, bank, bank_account,"
      " address, phone, is_default, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10,"
      " ?10) ON CONFLICT(title_id) DO UPDATE SET scope_id = excluded.scope_id, display_name = excluded.display_name,"
      " legal_name = excluded.legal_name, tax_id = excluded.tax_id, bank = excluded.bank,"
      " bank_account = excluded.bank_account, address = excluded.address, phone = excluded.phone,"
      " updated_at_ms = excluded.updated_at_ms",
      in.title_id, in.scope_id, in.display_name, d.legal_name, d.tax_id, d.bank, d.bank_account, d.address, d.phone,
      now_ms);
  if (!written) return std::unexpected(written.error().text());
  // Read back because the input does not carry the default mark or the original creation time.
  auto stored = fetch_one(conn, in.title_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string("upserted row disappeared"));
  return std::move(**stored);
}

std::expected<std::optional<TitleRow>, std::string> set_default(db::Connection& conn, std::string_view title_id,
                                                                std::int64_t now_ms) {
  auto existing = fetch_one(conn, title_id);
  // Passes on both a database error and an unknown id before anything is written.
  if (!existing || !*existing) return existing;
  {
    // Clearing before setting, inside one transaction, keeps the one-default
    // index satisfied at every statement and against concurrent calls.
    auto tx = conn.begin(db::TxKind::Immediate);
    if (!tx) return std::unexpected(tx.error().text());
    // The former default gets a new change time too, so with titles A (default) and B, choosing B
    // updates both rows. Choosing A again clears and marks the same row, which ends as the
    // default.
    if (auto r = conn.execute(
            "UPDATE invoice_title_book SET is_default = 0, updated_at_ms = ?2 WHERE scope_id = ?1 AND is_default = 1",
            (*existing)->scope_id, now_ms);
        !r)
      return std::unexpected(r.error().text());
    if (auto r = conn.execute("UPDATE invoice_title_book SET is_default = 1, updated_at_ms = ?2 WHERE title_id = ?1",
                              title_id, now_ms);
        !r)
      return std::unexpected(r.error().text());
    if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  }
  // `existing` still holds the mark and time from before the update, so the row is read again.
  return fetch_one(conn, title_id);
}

std::expected<std::optional<std::string>, std::string> remove(db::Connection& conn, std::string_view title_id) {
  // Read before the delete, since the scope needed for the changed event is gone with the row.
  auto existing = fetch_one(conn, title_id);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::optional<std::string>{};
  if (auto r = conn.execute("DELETE FROM invoice_title_book WHERE title_id = ?1", title_id); !r)
    return std::unexpected(r.error().text());
  return std::optional<std::string>((*existing)->scope_id);
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> handle_list(const json& params) {
  const scopes::ScopeListing listing = [](db::Connection& c, const std::string& scope) {
    return scopes::json_rows(list(c, scope));
  };
  co_return co_await scopes::answer_scope_listing(params, "titles", listing);
}

boost::asio::awaitable<Envelope> handle_upsert(const json& params) {
  const json* patch = handler_support::field(params, "patch");
  if (!patch || !patch->is_object()) co_return commands::invalid_args("patch must be an object");
  TitleInput in;
  const auto name = patch->find("displayName");
  // Only an empty name is refused; blanks are not trimmed for this test.
  if (name == patch->end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    co_return commands::invalid_args("patch.displayName is required");
  in.display_name = name->get<std::string>();  // stored as sent
  // Positional, in the order TitleDetails declares its members. All six have the same type, so the
  // compiler would not notice a swap.
  in.details = {trimmed_member(*patch, "legalName"), trimmed_member(*patch, "taxId"),
                trimmed_member(*patch, "bank"),      trimmed_member(*patch, "bankAccount"),
                trimmed_member(*patch, "address"),   trimmed_member(*patch, "phone")};
  // The seed scope stands unless scopeId is a string; a value of another type is ignored, not
  // refused.
  in.scope_id = std::string(scopes::kSeedScope);
  if (const json* v = handler_support::field(params, "scopeId"); v && v->is_string())
    in.scope_id = v->get<std::string>();
  // A given id that no title has yet is inserted under that id. Without one, a fresh id is made.
  if (const json* v = handler_support::field(params, "titleId"); v && v->is_string())
    in.title_id = v->get<std::string>();
  else in.title_id = new_title_id();
  // The time is taken when the store operation runs, not when the request is read.
  auto op = [in = std::move(in)](db::Connection& c) { return upsert(c, in, commands::now_ms()); };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return commands::db_error(std::move(row.error()));
  events::emit_title_book_changed(row->scope_id);
  co_return handler_support::success(json{{"title", row->to_json()}});
}

boost::asio::awaitable<Envelope> handle_set_default(const json& params) {
  std::string title_id;
  if (auto refused = read_title_id(params, title_id)) co_return std::move(*refused);
  // The id is copied into the closure because the 404 text below still needs it.
  auto op = [title_id](db::Connection& c) { return set_default(c, title_id, commands::now_ms()); };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return commands::db_error(std::move(row.error()));
  // The outer test above was for a database failure; this one is for an id without a title, and no
  // event is sent for either.
  if (!*row) co_return not_found(title_id);
  events::emit_title_book_changed((*row)->scope_id);
  co_return handler_support::success(json{{"title", (*row)->to_json()}});
}

boost::asio::awaitable<Envelope> handle_delete(const json& params) {
  std::string title_id;
  if (auto refused = read_title_id(params, title_id)) co_return std::move(*refused);
  auto op = [title_id](db::Connection& c) { return remove(c, title_id); };
  auto scope = co_await db::spawn_db(std::move(op));
  if (!scope) co_return commands::db_error(std::move(scope.error()));
  if (!*scope) co_return not_found(title_id);
  // The scope comes from the deleted row, as the request carries only the title's id.
  events::emit_title_book_changed(**scope);
  co_return handler_support::success(json{{"titleId", title_id}});
}

}  // namespace pimo::invoice::title_book
