/*
 * Suggests sending addresses from an account's stored mail and keeps, for each identity, a record
 * of whether a test message sent from it arrived. Discovery walks the newest messages once,
 * gathers evidence per address in a map, then filters, sorts and trims the result. Verification
 * lives as JSON inside the identity's provider meta. prepare_sending_verification refreshes that
 * record through check_verification and may write a waiting one. The record's queue or operation
 * id later lets check_verification find the Outbox row and, through its message id, the received
 * copies that decide the status.
 */
#include "core/identity_discovery.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "core/account_identity.h"
#include "core/mime_headers.h"
#include "core/text.h"

namespace pimo::identity_discovery {

namespace {

using nlohmann::json;

// Adds one mailbox to the set, which sorts and removes duplicates. Anything that is not a mailbox
// is ignored, so a group nested inside a group adds nothing.
void add_address(std::set<std::string>& out, InternetAddress* address) {
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return;
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  out.insert(text::ascii_lower(text::trim_unicode(addr ? addr : "")));
}

// A row that is no object or lacks the key counts as 0, so it sorts after every row with a
// positive time.
std::int64_t last_seen_of(const json& row) {
  if (!row.is_object()) return 0;
  auto it = row.find("lastSeenAtMs");
  if (it == row.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                         : static_cast<std::int64_t>(value);
  }
  return 0;
}

std::string email_of(const json& row) {
  if (!row.is_object()) return {};
  auto it = row.find("email");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the scan has gathered for one address. Both sets ignore repeats, so a message seen twice
// under the same key counts once.
struct Candidate {
  std::set<std::string> evidence;
  std::set<std::string> message_keys;
  std::int64_t last_seen = 0;
};

std::string domain_of(std::string_view address) {
  const auto at = address.find('@');
  return at == std::string_view::npos ? std::string() : text::ascii_lower(address.substr(at + 1));
}

}  // namespace

std::vector<std::string> normalized_addresses(std::string_view value) {
  if (value.size() > kMaxHeaderBytes) return {};
  mime_headers::ensure_gmime();
  // The parser needs a NUL-terminated string, which a string_view does not promise, hence the
  // copy.
  const std::string owned(value);
  InternetAddressList* list = internet_address_list_parse(nullptr, owned.c_str());
  if (!list) return {};
  std::set<std::string> found;
  // Limits the work on a very long list: entries past the cap are dropped, and the first ones are
  // still returned.
  const int count = std::min<int>(internet_address_list_length(list), static_cast<int>(kMaxAddressEntries));
  for (int i = 0; i < count; ++i) {
    InternetAddress* entry = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(entry)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry));
      const int n = members ? std::min<int>(internet_address_list_length(members), static_cast<int>(kMaxAddressEntries)) : 0;
      for (int j = 0; j < n; ++j) add_address(found, internet_address_list_get_address(members, j));
    } else {
      add_address(found, entry);
    }
  }
  // Entries and group members are borrowed from the list, so it is released only after the loop
  // has copied their text into the set.
  g_object_unref(list);
  return {found.begin(), found.end()};
}

// Equal times fall back to the address, which keeps the order the same from one run to the next.
bool candidate_before(const json& a, const json& b) {
  const std::int64_t sa = last_seen_of(a), sb = last_seen_of(b);
  if (sa != sb) return sa > sb;
  return email_of(a) < email_of(b);
}

std::expected<json, std::string> discover(db::Connection& conn, std::string_view account_id) {
  auto identities = account_identity::list_for_account(conn, account_id);
  if (!identities) return std::unexpected(identities.error().display());
  auto primary = std::find_if(identities->begin(), identities->end(), [](const auto& i) { return i.is_primary; });
  if (primary == identities->end()) return std::unexpected("Account identity unavailable");
  const std::string primary_domain = domain_of(primary->email);
  // Two sets with different jobs: `known` holds every identity's address and keeps it from being
  // suggested again, while `personal` holds only the primary and personal aliases and serves the
  // recipient rule below.
  std::set<std::string> known, personal;
  for (const auto& identity : *identities) {
    const std::string lowered = text::ascii_lower(identity.email);
    known.insert(lowered);
    if (identity.is_primary || identity.address_kind() == "personalAlias") personal.insert(lowered);
  }

  // The limit is one row more than is scanned, so that the extra row reveals that older mail was
  // left out. Newest first means the caps below favour recent addresses.
  auto stmt = conn.prepare(
      "SELECT message_id, rfc_message_id, folder, sender_email, recipients_to,\n"
      "     recipients_cc, delivery_addresses, internal_ts FROM mail_messages WHERE account_id = ?1\n"
      "     ORDER BY internal_ts DESC LIMIT 2001");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, account_id);

  std::map<std::string, Candidate> table;
  std::size_t counter = 0;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error().text());
    if (!*step) break;
    // Reaching row 2,001 sets the counter to 2,001 without reading that row. The result then
    // reports 2,000 scanned messages and truncated true; with exactly 2,000 rows the loop ends
    // earlier and truncated stays false.
    if (counter == kMaxScannedMessages) {
      counter = kMaxScannedMessages + 1;
      break;
    }
    ++counter;
    const std::string folder = text::ascii_lower(stmt->text_at(2));
    // These folders give no evidence, but their rows have already been counted as scanned.
    if (folder == "trash" || folder == "drafts" || folder == "spam" || folder == "junk") continue;
    const std::string rfc_id = stmt->optional_text_at(1).value_or("");
    // The Message-ID identifies a message across folders, so two stored copies count as one. The
    // row's own id stands in when it is missing or blank.
    const std::string key = text::trim_unicode(rfc_id).empty() ? stmt->text_at(0) : rfc_id;
    const std::int64_t internal_ts = stmt->int64_at(7);
    std::vector<std::pair<std::string, const char*>> pairs;
    if (folder == "sent") {
      for (auto& a : normalized_addresses(stmt->optional_text_at(3).value_or(""))) pairs.emplace_back(a, "sent");
    } else {
      for (auto& a : normalized_addresses(stmt->optional_text_at(6).value_or(""))) pairs.emplace_back(a, "delivery");
      const auto to = normalized_addresses(stmt->optional_text_at(4).value_or(""));
      const auto cc = normalized_addresses(stmt->optional_text_at(5).value_or(""));
      // A personal address in Cc already explains why the message arrived here, so its To address
      // says nothing about an alias.
      const bool cc_personal = std::any_of(cc.begin(), cc.end(), [&](const auto& a) { return personal.contains(a); });
      if (to.size() == 1 && !personal.contains(to[0]) && !cc_personal && to[0].find('@') != std::string::npos &&
          domain_of(to[0]) == primary_domain) {
        pairs.emplace_back(to[0], "recipient");
      }
    }
    for (const auto& [address, evidence] : pairs) {
      if (known.contains(address)) continue;
      auto it = table.find(address);
      if (it == table.end()) {
        // A full table takes no new address, but the loop goes on because addresses already in it
        // still collect evidence and messages.
        if (table.size() >= kMaxCandidates) continue;
        it = table.emplace(address, Candidate{{}, {}, internal_ts}).first;
      }
      it->second.evidence.insert(evidence);
      it->second.message_keys.insert(key);
      it->second.last_seen = std::max(it->second.last_seen, internal_ts);
    }
  }

  std::vector<json> candidates;
  for (const auto& [address, c] : table) {
    // "recipient" alone is weak evidence, so it needs at least two different messages. One message
    // is enough for "sent" or "delivery".
    if (c.message_keys.size() <= 1 && !c.evidence.contains("sent") && !c.evidence.contains("delivery")) continue;
    candidates.push_back(json{{"email", address},
                              {"evidence", json(std::vector<std::string>(c.evidence.begin(), c.evidence.end()))},
                              {"messageCount", static_cast<std::uint64_t>(c.message_keys.size())},
                              {"lastSeenAtMs", c.last_seen}});
  }
  std::stable_sort(candidates.begin(), candidates.end(), candidate_before);
  // Trimmed only after sorting, so the candidates dropped are the oldest ones.
  if (candidates.size() > kMaxReported) candidates.resize(kMaxReported);
  return json{{"candidates", json(std::move(candidates))},
              {"scannedMessageCount", std::min(counter, kMaxScannedMessages)},
              {"truncated", counter > kMaxScannedMessages}};
}

}  // namespace pimo::identity_discovery

namespace pimo::identity_discovery {

namespace {

using nlohmann::json;

std::string db_text(const db::DbError& error) { return error.text(); }

// The pointer leads into the identity's own provider meta: it is valid only while that identity
// lives and its meta is unchanged. Null means there is no record.
const json* verification_of(const account_identity::Identity& identity) {
  if (!identity.provider_meta || !identity.provider_meta->is_object()) return nullptr;
  auto pimo = identity.provider_meta->find("pimoIdentity");
  if (pimo == identity.provider_meta->end() || !pimo->is_object()) return nullptr;
  auto record = pimo->find("verification");
  return record == pimo->end() ? nullptr : &*record;
}

// A missing key, a value of another type and a non-object all give an empty string, so callers
// need no type checks of their own.
std::string string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Turns a missing member into JSON null, so the key still appears in the answer.
json member_or_null(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

// Only an explicit boolean false in "sendEnabled" makes an address receive-only. A missing or
// non-boolean value does not, and the primary identity is never receive-only.
bool receive_only(const account_identity::Identity& identity) {
  if (identity.is_primary || !identity.provider_meta || !identity.provider_meta->is_object()) return false;
  auto pimo = identity.provider_meta->find("pimoIdentity");
  if (pimo == identity.provider_meta->end() || !pimo->is_object()) return false;
  auto enabled = pimo->find("sendEnabled");
  return enabled != pimo->end() && enabled->is_boolean() && !enabled->get<bool>();
}

// An error means the read failed; an empty optional means there is no such identity. Callers check
// both, in that order.
std::expected<std::optional<account_identity::Identity>, std::string> read_identity(db::Connection& conn,
                                                                                  std::string_view identity_id) {
  auto found = account_identity::get(conn, identity_id);
  if (!found) return std::unexpected(found.error().display());
  return std::move(*found);
}

}  // namespace

// Writes back the whole meta built from the identity passed in, so that identity must be freshly
// read: an outdated copy would undo changes made to other keys since. The caller's object itself
// is not updated.
std::expected<void, std::string> save_verification(db::Connection& conn, const account_identity::Identity& identity,
                                                   const json& record) {
  json meta = identity.provider_meta && identity.provider_meta->is_object() ? *identity.provider_meta : json::object();
  if (!meta.contains("pimoIdentity") || !meta["pimoIdentity"].is_object()) meta["pimoIdentity"] = json::object();
  meta["pimoIdentity"]["verification"] = record;
  auto written = conn.execute("UPDATE account_identities SET provider_meta = ?1 WHERE identity_id = ?2", meta.dump(),
                              identity.identity_id);
  if (!written) return std::unexpected(db_text(written.error()));
  return {};
}

// Works on copies of the record and the identity. The status changes only when the Outbox row or a
// received copy gives a reason; otherwise the stored one is returned as it is.
std::expected<json, std::string> check_verification(db::Connection& conn, const account_identity::Identity& identity) {
  const json* stored = verification_of(identity);
  if (!stored) return json{{"status", identity.send_status()}, {"identityId", identity.identity_id}};
  json record = *stored;
  account_identity::Identity current = identity;
  // Mirrors each successful write into `current`, so that a second save in the same call builds on
  // the first instead of on the identity as it came in.
  auto save = [&conn, &current, &record]() -> std::expected<void, std::string> {
    auto saved = save_verification(conn, current, record);
    if (!saved) return saved;
    json meta = current.provider_meta && current.provider_meta->is_object() ? *current.provider_meta : json::object();
    if (!meta.contains("pimoIdentity") || !meta["pimoIdentity"].is_object()) meta["pimoIdentity"] = json::object();
    meta["pimoIdentity"]["verification"] = record;
    current.provider_meta = std::move(meta);
    return {};
  };
  // Both ids come out empty when the record is not an object, so the assignments into `record`
  // below are reached only with an object.
  const std::string queue_id = string_member(record, "queueId");
  const std::string operation_id = string_member(record, "operationId");
  if (!queue_id.empty() || !operation_id.empty()) {
    // A fresh test is stored with its operation id alone, so the row must also be findable by
    // idempotency key. The operation id takes part only when there is one.
    auto item = conn.prepare(
        "SELECT queue_id, rfc_message_id, status FROM send_queue "
        "WHERE account_id = ?1 AND (queue_id = ?2 OR (?3 <> '' AND idempotency_key = ?3)) LIMIT 1");
    if (!item) return std::unexpected(db_text(item.error()));
    item->bind_all(identity.account_id, queue_id, operation_id);
    auto found = item->step();
    if (!found) return std::unexpected(db_text(found.error()));
    if (*found) {
      const std::string row_queue_id = item->text_at(0);
      const bool has_message_id = sqlite3_column_type(item->handle(), 1) != SQLITE_NULL;
      const std::string message_id = has_message_id ? item->text_at(1) : std::string();
      const std::string status = item->text_at(2);
      // The row's values are copied into strings first, because resetting the statement gives up
      // the row.
      item->reset();
      // Set in memory so the answer carries the queue id even when it was found by operation id;
      // it is stored only if a status change below saves the record.
      record["queueId"] = row_queue_id;
      // A failed or cancelled send ends only a test that is still waiting; a result already
      // reached is kept.
      if ((status == "failed" || status == "cancelled") && string_member(record, "status") == "awaitingDelivery") {
        record["status"] = "unverified";
        if (auto saved = save(); !saved) return std::unexpected(saved.error());
      }
      if (has_message_id) {
        // Looks for copies that arrived in this account. Brackets and spaces are trimmed on both
        // sides, so "<a@b>" matches "a@b". The Sent copy is excluded because it proves sending,
        // not delivery.
        auto copies = conn.prepare(
            "SELECT sender_email FROM mail_messages "
            "WHERE account_id = ?1 AND trim(rfc_message_id, '<> ') = trim(?2, '<> ') "
            "AND lower(folder) NOT IN ('sent','drafts','trash','spam','junk') LIMIT 16");
        if (!copies) return std::unexpected(db_text(copies.error()));
        copies->bind_all(identity.account_id, message_id);
        bool any = false;
        bool same_sender = false;
        const std::string own = text::ascii_lower(identity.email);
        for (;;) {
          auto row = copies->step();
          if (!row) return std::unexpected(db_text(row.error()));
          if (!*row) break;
          any = true;
          // A copy without a sender still proves arrival, but cannot show that the address was
          // kept.
          if (sqlite3_column_type(copies->handle(), 0) == SQLITE_NULL) continue;
          for (const auto& address : normalized_addresses(copies->text_at(0)))
            if (address == own) same_sender = true;
        }
        if (any) {
          // One copy from the identity's own address is enough for "deliveryVerified". Copies that
          // all show other senders give "restricted". This also replaces an "unverified" set just
          // above, since arrival outweighs the queue's status.
          record["status"] = same_sender ? "deliveryVerified" : "restricted";
          if (auto saved = save(); !saved) return std::unexpected(saved.error());
        }
      }
    } else {
      item->reset();
    }
  }
  return json{{"status", member_or_null(record, "status")},
              {"identityId", identity.identity_id},
              {"queueId", member_or_null(record, "queueId")}};
}

std::expected<VerificationPrepared, std::string> prepare_sending_verification(db::Connection& conn,
                                                                              std::string_view identity_id,
                                                                              std::string_view operation_id,
                                                                              bool send_test) {
  // An immediate transaction takes SQLite's write lock before the first read, so two callers
  // cannot both find that a test is needed and both record one.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_text(tx.error()));
  auto identity = read_identity(conn, identity_id);
  if (!identity) return std::unexpected(identity.error());
  if (!*identity) return std::unexpected(std::string("Identity not found"));
  if (receive_only(**identity)) return std::unexpected(std::string("This address is receive-only"));
  auto checked = check_verification(conn, **identity);
  if (!checked) return std::unexpected(checked.error());
  const json status = member_or_null(*checked, "status");
  // In these states a new test is pointless or already under way. Others, such as "unverified" or
  // "restricted", allow another one.
  const bool settled = status.is_string() && (status == "accountAddress" || status == "providerVerified" ||
                                              status == kSendingTestAwaiting || status == "deliveryVerified");
  VerificationPrepared out;
  if (!send_test || settled) {
    // Committed even though no test is prepared, because check_verification may have written a new
    // status.
    if (auto committed = tx->commit(); !committed) return std::unexpected(db_text(committed.error()));
    out.checked = std::move(*checked);
    return out;
  }
  auto primary = account_identity::get_primary(conn, (*identity)->account_id);
  if (!primary) return std::unexpected(primary.error().display());
  if (!*primary) return std::unexpected(std::string("Account identity unavailable"));
  // The identity as check_verification may have left it.
  auto reread = read_identity(conn, identity_id);
  if (!reread) return std::unexpected(reread.error());
  if (!*reread) return std::unexpected(std::string("Identity not found"));
  // Replaces the whole earlier record, including its queue id, so a later check cannot pick up the
  // Outbox row of a previous test.
  const json record = {{"status", kSendingTestAwaiting}, {"operationId", std::string(operation_id)}};
  if (auto saved = save_verification(conn, **reread, record); !saved) return std::unexpected(saved.error());
  // The waiting state is stored before the plan is handed out, so a repeated request finds it and
  // prepares no second test.
  if (auto committed = tx->commit(); !committed) return std::unexpected(db_text(committed.error()));
  // Exactly one of `checked` and `plan` is set on success, which tells the caller whether there is
  // a message to send.
  out.plan = VerificationSendPlan{std::move(**reread), std::move(**primary)};
  return out;
}

// Reads the identity again so the record goes into its current meta, and fails if the identity has
// been deleted in the meantime. The given record replaces the stored one entirely, so it must
// carry the ids that check_verification searches by.
std::expected<void, std::string> record_sending_verification(db::Connection& conn, std::string_view identity_id,
                                                             const json& record) {
  auto identity = read_identity(conn, identity_id);
  if (!identity) return std::unexpected(identity.error());
  if (!*identity) return std::unexpected(std::string("Identity removed during verification"));
  return save_verification(conn, **identity, record);
}

std::expected<std::optional<std::string>, std::string> read_send_queue_status(db::Connection& conn,
                                                                              std::string_view queue_id) {
  auto stmt = conn.prepare("SELECT status FROM send_queue WHERE queue_id = ?1");
  if (!stmt) return std::unexpected(db_text(stmt.error()));
  stmt->bind_all(queue_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_text(row.error()));
  if (!*row) return std::optional<std::string>{};
  // Copied out before the reset, which gives up the row.
  std::optional<std::string> status = stmt->text_at(0);
  stmt->reset();
  return status;
}

}  // namespace pimo::identity_discovery
