// The store operations on the table account_identities: reads, the
// hand-made identity writes, the default compose identity and the primary
// identity that follows the account record.
#include <algorithm>

#include "core/account_identity.h"
#include "core/db_spawn.h"
#include "core/text.h"

namespace pimo::account_identity {

namespace {

using nlohmann::json;

// The order is a contract with row_to_identity, which reads by index; a new column belongs at the
// end of both.
constexpr std::string_view kColumns =
    "identity_id, account_id, email, display_name, is_primary, is_default_compose, source, reply_to, "
    "signature_html, provider_meta, created_at_ms, updated_at_ms";

// The condition is pasted into the SQL, so it must be fixed text with placeholders for values. It
// may also carry a trailing ORDER BY or LIMIT.
std::string select_where(std::string_view condition) {
  return "SELECT " + std::string(kColumns) + " FROM account_identities WHERE " + std::string(condition);
}

IdentityError db_error(const db::DbError& error) { return {IdentityErrorKind::db, error.text()}; }
IdentityError db_error(std::string text) { return {IdentityErrorKind::db, std::move(text)}; }
IdentityError invalid_email(std::string reason) { return {IdentityErrorKind::invalid_email, std::move(reason)}; }
IdentityError refused(IdentityErrorKind kind) { return {kind, {}}; }

// create reads such an error as a duplicate address, ensure_primary_identity as a sign that a
// primary may already exist.
bool constraint_violation(const db::DbError& error) { return error.code == SQLITE_CONSTRAINT; }

}  // namespace

// Expects a row selected with the twelve columns in the order of kColumns. The reconcile of
// Gmail's list uses it too, with its own SELECT.
Identity row_to_identity(const db::Statement& row) {
  Identity identity;
  identity.identity_id = row.text_at(0);
  identity.account_id = row.text_at(1);
  identity.email = row.text_at(2);
  identity.display_name = row.optional_text_at(3);
  // A NULL flag reads as false, and so does any number other than 1.
  identity.is_primary = !row.is_null(4) && row.int64_at(4) == 1;
  identity.is_default_compose = !row.is_null(5) && row.int64_at(5) == 1;
  identity.source = source_from_stored(row.text_at(6));
  identity.reply_to = row.optional_text_at(7);
  identity.signature_html = row.optional_text_at(8);
  if (auto meta = row.optional_text_at(9)) {
    // Parsing without exceptions: text that is not JSON leaves provider_meta unset, so one damaged
    // row does not make a whole list fail.
    json parsed = json::parse(*meta, nullptr, false);
    if (!parsed.is_discarded()) identity.provider_meta = std::move(parsed);
  }
  identity.created_at_ms = row.int64_at(10);
  identity.updated_at_ms = row.int64_at(11);
  return identity;
}

namespace {

// Collects all rows of a statement. An error at any step drops the rows read so far, so callers
// get a complete list or an error, and no match gives an empty list.
template <class... A>
IdentityResult<std::vector<Identity>> query_rows(db::Connection& conn, const std::string& sql, A&&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(db_error(stmt.error()));
  stmt->bind_all(std::forward<A>(args)...);
  std::vector<Identity> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(db_error(step.error()));
    if (!*step) break;
    rows.push_back(row_to_identity(*stmt));
  }
  return rows;
}

// Takes the first row and ignores the rest, so the condition should match one row at most or carry
// a LIMIT. No match is a success with an empty optional, not an error.
template <class... A>
IdentityResult<std::optional<Identity>> query_one(db::Connection& conn, const std::string& sql, A&&... args) {
  auto rows = query_rows(conn, sql, std::forward<A>(args)...);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Identity>{};
  return std::optional<Identity>(std::move(rows->front()));
}

// For callers that need the row to exist: it turns the empty optional of get into a not_found
// refusal.
IdentityResult<Identity> read_existing(db::Connection& conn, std::string_view identity_id) {
  auto found = get(conn, identity_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(refused(IdentityErrorKind::not_found));
  return std::move(**found);
}

// A statement that matches no row still counts as success, which is why the callers read the
// identity before they write.
IdentityResult<void> run(db::Connection& conn, std::string_view sql, auto&&... args) {
  auto done = conn.execute(sql, std::forward<decltype(args)>(args)...);
  if (!done) return std::unexpected(db_error(done.error()));
  return {};
}

// The checked reply-to of an identity with address `email`.
IdentityResult<std::string> checked_reply_to(std::string_view reply_to, std::string_view email) {
  auto normalised = normalize_email(reply_to);
  if (!normalised) return std::unexpected(invalid_email(normalised.error()));
  if (text::ascii_iequals(*normalised, email)) return std::unexpected(refused(IdentityErrorKind::reply_to_loop));
  return std::move(*normalised);
}

}  // namespace

IdentityResult<std::optional<Identity>> get(db::Connection& conn, std::string_view identity_id) {
  return query_one(conn, select_where("identity_id = ?1"), identity_id);
}

IdentityResult<std::optional<Identity>> get_primary(db::Connection& conn, std::string_view account_id) {
  return query_one(conn, select_where("account_id = ?1 AND is_primary = 1"), account_id);
}

// The primary identity comes first, the others follow from oldest to newest.
IdentityResult<std::vector<Identity>> list_for_account(db::Connection& conn, std::string_view account_id) {
  return query_rows(conn, select_where("account_id = ?1 ORDER BY is_primary DESC, created_at_ms ASC"), account_id);
}

// Adds a row that is neither primary nor default and has no provider_meta; those parts are set by
// other operations. The address and the reply-to are normalised before the insert, so a bad one
// writes nothing.
IdentityResult<Identity> create(db::Connection& conn, std::string_view account_id, std::string_view email,
                                std::optional<std::string> display_name, std::optional<std::string> reply_to,
                                std::optional<std::string> signature_html, IdentitySource source,
                                const environment::Environment& env) {
  auto address = normalize_email(email);
  if (!address) return std::unexpected(invalid_email(address.error()));
  if (reply_to) {
    // Checked against the normalised address, since that is the form that gets stored.
    auto checked = checked_reply_to(*reply_to, *address);
    if (!checked) return std::unexpected(checked.error());
    reply_to = std::move(*checked);
  }
  const std::int64_t now = std::max<std::int64_t>(env.wall_ms(), 0);
  const std::string id = new_identity_id(env);
  auto inserted = conn.execute(
      "INSERT INTO account_identities (identity_id, account_id, email, display_name, is_primary, "
      "is_default_compose, source, reply_to, signature_html, provider_meta, created_at_ms, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, 0, 0, ?5, ?6, ?7, NULL, ?8, ?8)",
      id, account_id, *address, display_name, stored_text(source), reply_to, signature_html, now);
  // Uniqueness is left to the table's constraints instead of a prior query, so two writers cannot
  // both pass a check and then insert.
  if (!inserted) {
    if (constraint_violation(inserted.error())) return std::unexpected(refused(IdentityErrorKind::duplicate_email));
    return std::unexpected(db_error(inserted.error()));
  }
  // Read back so that the caller gets the row as stored, with its flags and timestamps.
  auto row = get(conn, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db_error("identity disappeared immediately after insert"));
  return std::move(**row);
}

// Checks the patch against the stored row before it opens the write scope, then writes just the
// parts that are set. The updated row is read again after the commit.
IdentityResult<Identity> update(db::Connection& conn, std::string_view identity_id, const IdentityPatch& patch,
                                const environment::Environment& env) {
  auto identity = read_existing(conn, identity_id);
  if (!identity) return identity;
  std::optional<std::optional<std::string>> reply_to = patch.reply_to;
  // The outer level says the patch touches reply-to, the inner one that it holds text. Clearing it
  // therefore skips the address check.
  if (reply_to && *reply_to) {
    auto checked = checked_reply_to(**reply_to, identity->email);
    if (!checked) return std::unexpected(checked.error());
    *reply_to = std::move(*checked);
  }
  if (patch.address_kind &&
      std::find(std::begin(kAddressKinds), std::end(kAddressKinds), *patch.address_kind) == std::end(kAddressKinds)) {
    return std::unexpected(refused(IdentityErrorKind::invalid_capabilities));
  }
  // A primary identity must stay able to send and keep the kind "personalAlias". Patches that
  // state exactly those values are accepted.
  if (identity->is_primary && ((patch.send_enabled && !*patch.send_enabled) ||
                               (patch.address_kind && *patch.address_kind != "personalAlias"))) {
    return std::unexpected(refused(IdentityErrorKind::invalid_capabilities));
  }
  const bool capabilities = patch.address_kind || patch.send_enabled;
  // An empty patch returns the row as read, without a write and without a new updated_at_ms.
  if (!capabilities && !patch.display_name && !reply_to && !patch.signature_html) return identity;

  auto scope = db::WriteScope::begin(conn);
  if (!scope) return std::unexpected(db_error(scope.error()));
  const std::int64_t now = std::max<std::int64_t>(env.wall_ms(), 0);
  if (capabilities) {
    // Starts from the stored object so that other keys, such as those of the Gmail sync, survive.
    // Anything that is not an object is replaced by an empty one.
    json meta = identity->provider_meta && identity->provider_meta->is_object() ? *identity->provider_meta
                                                                                  : json::object();
    // The reference points into meta, and a missing key is created as null, which the next line
    // turns into an object. With {"isDefault":true} stored and sending switched off, the result is
    // {"isDefault":true,"pimoIdentity":{"sendEnabled":false}}.
    json& settings = meta["pimoIdentity"];
    if (!settings.is_object()) settings = json::object();
    if (patch.address_kind) settings["addressKind"] = *patch.address_kind;
    if (patch.send_enabled) settings["sendEnabled"] = *patch.send_enabled;
    if (auto done = run(conn, "UPDATE account_identities SET provider_meta = ?1, updated_at_ms = ?2 WHERE identity_id = ?3",
                        meta.dump(), now, identity_id);
        !done) {
      return std::unexpected(done.error());
    }
    // An identity that may not send is never the default compose identity.
    if (patch.send_enabled && !*patch.send_enabled) {
      if (auto done = run(conn, "UPDATE account_identities SET is_default_compose = 0 WHERE identity_id = ?1", identity_id);
          !done) {
        return std::unexpected(done.error());
      }
    }
  }
  // Holds references to the patch and to the local reply_to, which carries the normalised address;
  // both outlive the array.
  struct Column {
    const char* sql;
    const TextPatch& value;
  };
  const Column columns[] = {
      {"UPDATE account_identities SET display_name = ?1, updated_at_ms = ?2 WHERE identity_id = ?3", patch.display_name},
      {"UPDATE account_identities SET reply_to = ?1, updated_at_ms = ?2 WHERE identity_id = ?3", reply_to},
      {"UPDATE account_identities SET signature_html = ?1, updated_at_ms = ?2 WHERE identity_id = ?3",
       patch.signature_html},
  };
  for (const auto& column : columns) {
    // An unset patch skips its statement. A set patch with an empty inner value binds NULL and
    // clears the column.
    if (!column.value) continue;
    if (auto done = run(conn, column.sql, *column.value, now, identity_id); !done) return std::unexpected(done.error());
  }
  if (auto committed = scope->commit(); !committed) return std::unexpected(db_error(db::commit_error_text(committed.error())));
  return read_existing(conn, identity_id);
}

// Deletes any identity but the primary. If the removed one was the compose default, no other row
// takes the flag, and resolve_sender_identity_in falls back to the primary.
IdentityResult<void> remove(db::Connection& conn, std::string_view identity_id) {
  auto identity = read_existing(conn, identity_id);
  if (!identity) return std::unexpected(identity.error());
  if (identity->is_primary) return std::unexpected(refused(IdentityErrorKind::primary_cannot_be_removed));
  return run(conn, "DELETE FROM account_identities WHERE identity_id = ?1", identity_id);
}

IdentityResult<Identity> set_default_compose(db::Connection& conn, std::string_view identity_id,
                                             const environment::Environment& env) {
  auto identity = read_existing(conn, identity_id);
  if (!identity) return identity;
  // A primary passes without the send_enabled test, but the status "restricted" bars it like any
  // other identity.
  if ((!identity->is_primary && !identity->send_enabled()) || identity->send_status() == "restricted") {
    return std::unexpected(refused(IdentityErrorKind::invalid_capabilities));
  }
  const std::int64_t now = std::max<std::int64_t>(env.wall_ms(), 0);
  auto scope = db::WriteScope::begin(conn);
  if (!scope) return std::unexpected(db_error(scope.error()));
  // The other rows are cleared before the flag is set, so the account does not hold two defaults
  // between the statements. Their updated_at_ms moves as well, even where the flag was already 0.
  if (auto done = run(conn,
                      "UPDATE account_identities SET is_default_compose = 0, updated_at_ms = ?1 "
                      "WHERE account_id = ?2 AND identity_id != ?3",
                      now, identity->account_id, identity_id);
      !done) {
    return std::unexpected(done.error());
  }
  if (auto done = run(conn, "UPDATE account_identities SET is_default_compose = 1, updated_at_ms = ?1 WHERE identity_id = ?2",
                      now, identity_id);
      !done) {
    return std::unexpected(done.error());
  }
  if (auto committed = scope->commit(); !committed) return std::unexpected(db_error(db::commit_error_text(committed.error())));
  return read_existing(conn, identity_id);
}

// Can be called repeatedly: an existing primary is returned as it is, even if the given address or
// name differs. Bringing those up to date is the work of sync_primary_identity_email.
IdentityResult<Identity> ensure_primary_identity(db::Connection& conn, std::string_view account_id,
                                                 std::string_view email, const std::optional<std::string>& display_name,
                                                 const std::optional<std::string>& signature_html,
                                                 const environment::Environment& env) {
  auto existing = get_primary(conn, account_id);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);
  auto address = normalize_email(email);
  if (!address) return std::unexpected(invalid_email(address.error()));
  const std::int64_t now = std::max<std::int64_t>(env.wall_ms(), 0);
  const std::string id = new_identity_id(env);
  // The new row is both primary and compose default, so an account has a sender from the start.
  auto inserted = conn.execute(
      "INSERT INTO account_identities (identity_id, account_id, email, display_name, is_primary, "
      "is_default_compose, source, reply_to, signature_html, provider_meta, created_at_ms, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, 1, 1, 'primary', NULL, ?5, NULL, ?6, ?6)",
      id, account_id, *address, display_name, signature_html, now);
  if (!inserted) {
    if (!constraint_violation(inserted.error())) return std::unexpected(db_error(inserted.error()));
    // Another writer was first, or the address or the default flag is
    // taken: the primary that exists now is the answer.
    auto winner = get_primary(conn, account_id);
    if (!winner) return std::unexpected(winner.error());
    // The constraint failed although the account has no primary, for instance because another
    // identity holds the address; there is no row to return.
    if (!*winner) return std::unexpected(refused(IdentityErrorKind::not_found));
    return std::move(**winner);
  }
  auto row = get(conn, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db_error("primary identity disappeared immediately after insert"));
  return std::move(**row);
}

// Brings the primary's address and display name in line with the given ones. The result is empty
// when the account has no primary; none is created here.
IdentityResult<std::optional<Identity>> sync_primary_identity_email(db::Connection& conn, std::string_view account_id,
                                                                    std::string_view email,
                                                                    const std::optional<std::string>& display_name,
                                                                    const environment::Environment& env) {
  auto primary = get_primary(conn, account_id);
  // Returns either the read error or the empty optional, whichever primary holds.
  if (!primary || !*primary) return primary;
  auto address = normalize_email(email);
  if (!address) return std::unexpected(invalid_email(address.error()));
  // A change in the address's ASCII case alone writes nothing. If the display name differs, both
  // columns are written, and an absent name clears the stored one.
  if (text::ascii_iequals(*address, (*primary)->email) && display_name == (*primary)->display_name) return primary;
  const std::int64_t now = std::max<std::int64_t>(env.wall_ms(), 0);
  if (auto done = run(conn, "UPDATE account_identities SET email = ?1, display_name = ?2, updated_at_ms = ?3 WHERE identity_id = ?4",
                      *address, display_name, now, (*primary)->identity_id);
      !done) {
    return std::unexpected(done.error());
  }
  return get(conn, (*primary)->identity_id);
}

// Picks the sender in a fixed order: the identity asked for, else the account's compose default,
// else its primary. A requested identity that cannot be used is an error and does not fall back to
// another.
std::expected<Identity, std::string> resolve_sender_identity_in(db::Connection& conn, std::string_view account_id,
                                                               const std::optional<std::string>& identity_id) {
  if (identity_id) {
    auto found = get(conn, *identity_id);
    if (!found) return std::unexpected(found.error().display());
    if (!*found) return std::unexpected("identity " + *identity_id + " not found");
    // Ids are looked up without the account, so ownership is tested here; otherwise mail of one
    // account could go out under an identity of another.
    if ((*found)->account_id != account_id) {
      return std::unexpected("identity " + *identity_id + " belongs to account " + (*found)->account_id + ", not " +
                             std::string(account_id));
    }
    return std::move(**found);
  }
  auto fallback = query_one(conn, select_where("account_id = ?1 AND is_default_compose = 1 LIMIT 1"), account_id);
  if (!fallback) return std::unexpected("query default_compose: " + fallback.error().detail);
  if (*fallback) return std::move(**fallback);
  // Reached when no row carries the default flag, for example after the default identity was
  // removed or had sending switched off.
  auto primary = get_primary(conn, account_id);
  if (!primary) return std::unexpected(primary.error().display());
  if (!*primary) return std::unexpected("no identity rows for account " + std::string(account_id));
  return std::move(**primary);
}

boost::asio::awaitable<std::expected<Identity, std::string>> resolve_sender_identity(
    std::string account_id, std::optional<std::string> identity_id) {
  // The parameters are owned strings moved into the closure, so the pool thread does not depend on
  // the caller's data.
  auto work = [account_id = std::move(account_id), identity_id = std::move(identity_id)](db::Connection& conn) {
    return resolve_sender_identity_in(conn, account_id, identity_id);
  };
  co_return co_await db::spawn_db(work);
}

}  // namespace pimo::account_identity
