// The merge of Gmail's send-as list into an account's identities.
#include <map>
#include <set>

#include "core/account_identity.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::account_identity {

namespace {

using nlohmann::json;

// Gmail's optional texts: an empty one counts as not given.
std::optional<std::string> given(const std::optional<std::string>& value) {
  // An absent value is bound as NULL, and COALESCE in the update then keeps the stored text. A
  // blank signature at Gmail therefore does not wipe one kept here.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

// Filters Gmail's entries, loads the account's rows, updates or inserts by lower-cased address and
// finally deletes send-as rows that Gmail no longer lists. All writes share one scope, and an
// error returns before commit. The report counts rows added, updated and removed, and entries
// skipped after the filter.
std::expected<SendAsSyncReport, std::string> reconcile_gmail_send_as(db::Connection& conn,
                                                                    std::string_view account_id,
                                                                    const std::vector<GmailSendAsEntry>& entries,
                                                                    const environment::Environment& env) {
  std::vector<const GmailSendAsEntry*> kept;
  for (const auto& entry : entries) {
    if (entry.is_primary) continue;
    // An entry without a status passes. A filtered entry is not recorded in seen, so an alias
    // whose status is no longer "accepted" loses its send-as row in the last loop.
    if (entry.verification_status && *entry.verification_status != "accepted") continue;
    kept.push_back(&entry);
  }
  auto scope = db::WriteScope::begin(conn);
  if (!scope) return std::unexpected("begin tx: " + scope.error().text());

  std::vector<Identity> local;
  {
    // row_to_identity reads columns by position, so this list must keep the same order as kColumns
    // in the store.
    auto stmt = conn.prepare(
        "SELECT identity_id, account_id, email, display_name, is_primary, is_default_compose, source, reply_to, "
        "signature_html, provider_meta, created_at_ms, updated_at_ms FROM account_identities WHERE account_id = ?1");
    if (!stmt) return std::unexpected("prepare: " + stmt.error().text());
    stmt->bind(1, account_id);
    while (true) {
      auto step = stmt->step();
      if (!step) return std::unexpected("local row: " + step.error().text());
      if (!*step) break;
      local.push_back(row_to_identity(*stmt));
    }
  }
  std::map<std::string, const Identity*> by_email;
  // The map points into local, which must not grow or shrink from here on.
  for (const auto& identity : local) by_email.emplace(text::ascii_lower(identity.email), &identity);

  const std::int64_t now = std::max<std::int64_t>(env.wall_ms(), 0);
  SendAsSyncReport report;
  std::set<std::string> seen;
  for (const GmailSendAsEntry* entry : kept) {
    const std::string address(text::trim_unicode(entry->send_as_email));
    if (address.empty()) {
      ++report.skipped;
      continue;
    }
    const std::string key = text::ascii_lower(address);
    // Recorded before the checks that may skip the entry: a skipped alias is still listed by
    // Gmail, and the last loop would otherwise delete its row.
    seen.insert(key);
    // A display name stands in the From header: one with a line break or a
    // NUL is not taken (a row already kept for the address stays as it is).
    if (entry->display_name && text::holds_line_break_or_nul(*entry->display_name)) {
      logging::logger("pimo::account")
          .warn("Gmail send-as alias skipped account_id={} reason=display_name_line_break", account_id);
      ++report.skipped;
      continue;
    }
    auto existing = by_email.find(key);
    const Identity* row = existing == by_email.end() ? nullptr : existing->second;
    json meta{{"isDefault", entry->is_default},
              {"treatAsAlias", entry->treat_as_alias},
              {"verificationStatus", entry->verification_status ? json(*entry->verification_status) : json(nullptr)}};
    // provider_meta is replaced whole, so the settings that the store's update keeps under
    // "pimoIdentity" are carried over. A stored {"pimoIdentity":{"sendEnabled":false}} survives
    // next to the fresh Gmail keys.
    if (row && row->provider_meta && row->provider_meta->is_object()) {
      if (auto settings = row->provider_meta->find("pimoIdentity"); settings != row->provider_meta->end()) {
        meta["pimoIdentity"] = *settings;
      }
    }
    // Gmail's data does not overwrite the primary identity, even when an alias entry has the same
    // address.
    if (row && row->is_primary) {
      ++report.skipped;
      continue;
    }
    if (row) {
      // A hand-made row with this address is taken over: its source becomes gmail_send_as, so a
      // later sync deletes it once Gmail stops listing the address. Its email and default flag
      // stay.
      auto done = conn.execute(
          "UPDATE account_identities SET display_name = COALESCE(?1, display_name), reply_to = COALESCE(?2, reply_to), "
          "signature_html = COALESCE(?3, signature_html), source = 'gmail_send_as', provider_meta = ?4, "
          "updated_at_ms = ?5 WHERE identity_id = ?6",
          given(entry->display_name), given(entry->reply_to_address), given(entry->signature), meta.dump(), now,
          row->identity_id);
      if (!done) return std::unexpected("update existing alias: " + done.error().text());
      ++report.updated;
      continue;
    }
    auto done = conn.execute(
        "INSERT INTO account_identities (identity_id, account_id, email, display_name, is_primary, "
        "is_default_compose, source, reply_to, signature_html, provider_meta, created_at_ms, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, 0, 0, 'gmail_send_as', ?5, ?6, ?7, ?8, ?8)",
        new_identity_id(env), account_id, address, given(entry->display_name), given(entry->reply_to_address),
        given(entry->signature), meta.dump(), now);
    if (!done) return std::unexpected("insert alias: " + done.error().text());
    ++report.added;
  }
  // Works on the rows loaded at the start, so new inserts are not visited. Rows from other sources
  // stay, listed or not.
  for (const auto& identity : local) {
    if (identity.source != IdentitySource::gmail_send_as || seen.contains(text::ascii_lower(identity.email))) continue;
    auto done = conn.execute("DELETE FROM account_identities WHERE identity_id = ?1", identity.identity_id);
    if (!done) return std::unexpected("delete stale alias: " + done.error().text());
    ++report.removed;
  }
  if (auto committed = scope->commit(); !committed) return std::unexpected(db::commit_error_text(committed.error()));
  return report;
}

}  // namespace pimo::account_identity
