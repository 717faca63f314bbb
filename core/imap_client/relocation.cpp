/*
 * Looks for a cached message by its Message-ID and accepts a hit when the hash over its fetched
 * header fields and size equals the cached identity proof. relocate_cached_message drives the
 * work: relocation_candidates ranks mailboxes from the store, each name is selected, searched and
 * fetched over one IMAP session, and a lone match is compared with the cached address before the
 * persist callback writes it. The session is logged out before that write, and Relocated is
 * returned only after the write succeeded. Ambiguous or incomplete answers come back as errors,
 * not as NotFound.
 */
#include "core/imap_client/relocation.h"

#include <algorithm>
#include <chrono>

#include "core/blob_store.h"
#include "core/db_spawn.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/identity.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/message_ids.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/steps.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using Out = ImapResult<RelocationResult>;
constexpr std::chrono::milliseconds kRelocationStepDeadline{30'000};
constexpr std::chrono::milliseconds kFaultLogout{30'000};
constexpr std::size_t kMessageIdMaxCharacters = 998;
// BODY.PEEK reads the header fields without setting \Seen, so the search leaves the user's unread
// state alone.
constexpr std::string_view kProofItems = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID TO CC)])";

Out failed(ImapError e) { return Out(std::unexpected(std::move(e))); }
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }
ImapError local_storage(std::string m) { return {std::move(m), ImapErrorKind::LocalStorage}; }

StoreCheckout checkout_of(const RelocationRequest& request) {
  if (request.checkout) return request.checkout;
  return [] { return db::conn(); };
}

struct Match {
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

}  // namespace

std::expected<std::vector<RelocationCandidate>, std::string> relocation_candidates(db::Connection& connection,
                                                                                   std::string_view account_id,
                                                                                   std::string_view mailbox,
                                                                                   std::string_view logical_folder) {
  // CASE takes the first branch that fits, so the cached mailbox ranks 0 even when its logical
  // folder is "all". The ordering runs before LIMIT, which therefore drops the lowest ranks. The
  // prefix test uses substr because "_" is a wildcard in LIKE.
  static constexpr std::string_view kQuery =
      "SELECT mailbox, lower(logical_folder) FROM imap_mailbox_state\n"
      "WHERE account_id = ?1 AND substr(mailbox, 1, 2) <> '__' AND dynamic_retired_at_ms IS NULL\n"
      "ORDER BY CASE WHEN mailbox = ?2 THEN 0\n"
      "              WHEN lower(logical_folder) = lower(?3) THEN 1\n"
      "              WHEN lower(logical_folder) = 'all' THEN 2\n"
      "              WHEN lower(logical_folder) = 'archive' THEN 3\n"
      "              ELSE 4 END,\n"
      "         last_sync_ms DESC\n"
      "LIMIT 8";
  auto stmt = connection.prepare_cached(kQuery);
  if (!stmt) return std::unexpected("prepare IMAP relocation candidates: " + stmt.error().text());
  stmt->bind_all(account_id, mailbox, logical_folder);
  std::vector<RelocationCandidate> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected("query IMAP relocation candidates: " + row.error().text());
    if (!*row) break;
    out.push_back({stmt->text_at(0), stmt->text_at(1)});
  }
  return out;
}

std::optional<std::string> safe_relocation_message_id(std::string_view message_id) {
  std::string id = canonical_rfc_message_id(message_id);
  std::size_t characters = 0;
  // Characters are counted by skipping UTF-8 continuation bytes (10xxxxxx): "é" is the two bytes
  // C3 A9 and counts once.
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if ((c & 0xC0) != 0x80) ++characters;
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size()) {
      // C2 85 is a C1 control and is rejected, while C2 A0 (no-break space) passes.
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  if (characters < 1 || characters > kMessageIdMaxCharacters) return std::nullopt;
  return id;
}

// The id a"b becomes HEADER Message-ID "<a\"b>". CR and LF are not escaped here, so the id must
// first pass safe_relocation_message_id, which rejects them; otherwise a line break could end the
// command early.
std::string relocation_search_criterion(std::string_view canonical_id) {
  std::string out = "HEADER Message-ID \"<";
  for (char c : canonical_id) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out += ">\"";
  return out;
}

asio::awaitable<ImapResult<RelocationResult>> relocate_cached_message(RelocationRequest request) {
  // The reference points into the by-value parameter, which lives in the coroutine frame and so
  // stays valid across each co_await.
  const auto& cached = request.cached;
  if (!cached.identity_proof || text::trim_unicode(cached.rfc_message_id).empty()) co_return Out(RelocationResult{});

  const StoreCheckout checkout = checkout_of(request);
  // The strings are captured by copy so that the store task owns them; relocation_candidates takes
  // views into these copies.
  auto query = [account = cached.account_id, mailbox = cached.mailbox,
                folder = cached.logical_folder](db::Connection& c) {
    return relocation_candidates(c, account, mailbox, folder);
  };
  auto rows = co_await db::spawn_db_with(checkout, std::move(query));
  if (!rows) co_return failed(local_storage(rows.error()));

  // The id and the proof are checked after the query, so a storage failure is reported ahead of a
  // malformed id.
  auto id = safe_relocation_message_id(cached.rfc_message_id);
  if (!id) co_return failed(ImapError::protocol("cached message has no safe RFC Message-ID for relocation"));
  if (!blob_store::is_sha256_hex(*cached.identity_proof))
    co_return failed(ImapError::protocol("cached message has no immutable identity proof for relocation"));

  std::vector<std::string> names;
  // Rows arrive best first, so of "INBOX" and "Inbox" the better ranked spelling is kept and the
  // mailbox is searched once. Searching it twice would count one message as two matches.
  for (const auto& row : *rows) {
    std::string name(text::trim_unicode(row.mailbox));
    if (name.empty()) continue;
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text::ascii_iequals(n, name); }))
      continue;
    names.push_back(std::move(name));
    if (names.size() == kRelocationCandidateMailboxes) break;
  }
  if (names.empty()) co_return Out(RelocationResult{});

  const std::string criterion = relocation_search_criterion(*id);
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return failed(connection.error());
  auto& session = *connection->session;
  const std::string select_timeout = "SELECT relocation candidate timed out";
  const std::string select_step = "SELECT relocation candidate";
  const std::string search_timeout = "UID SEARCH relocation timed out";
  const std::string search_step = "UID SEARCH relocation";
  const std::string items(kProofItems);
  const std::optional<ProgressTarget> no_progress;
  // Counts hits over the whole run, not per mailbox: 12 in one and 9 in the next make 21, which
  // exceeds 20 and ends the attempt before the second fetch.
  std::size_t hits_total = 0;
  std::vector<Match> matches;
  for (const auto& name : names) {
    auto selected = co_await select_mailbox_as(session, name, false, select_timeout, select_step);
    if (!selected) {
      if (selected.error().kind != ImapErrorKind::Network) continue;  // the server refused this mailbox
      (void)co_await logout_with_timeout(*connection, kFaultLogout);
      co_return failed(selected.error());
    }
    // A UID identifies a message only together with its UIDVALIDITY, so a match here could not be
    // stored as an address.
    if (!selected->uid_validity) {
      (void)co_await logout_with_timeout(*connection, kFaultLogout);
      co_return failed(incomplete("relocation mailbox omitted UIDVALIDITY"));
    }
    auto hits = co_await uid_search(session, criterion, kRelocationStepDeadline, search_timeout, search_step);
    if (!hits) co_return failed(hits.error());
    // Sorting serves the binary_search below, and removing duplicates keeps a repeated UID from
    // using up the candidate limit.
    std::sort(hits->begin(), hits->end());
    hits->erase(std::unique(hits->begin(), hits->end()), hits->end());
    hits_total += hits->size();
    if (hits_total > kRelocationCandidateUids) {
      (void)co_await logout_with_timeout(*connection, kFaultLogout);
      co_return failed(incomplete("message relocation exceeded the bounded candidate limit"));
    }
    if (hits->empty()) continue;
    auto fetched = co_await fetch_metadata_chunks(session, *hits, items, kMetadataFetchDeadline, no_progress);
    if (!fetched) co_return failed(fetched.error());
    // A hit the server left out might be a second match, so missing answers fail the attempt
    // instead of letting the rest look unique.
    if (auto covered = ensure_fetch_covered(*hits, *fetched, "message relocation proof"); !covered)
      co_return failed(covered.error());
    for (const auto& m : *fetched) {
      // A server may send FETCH data for messages nobody asked about; those are ignored even if
      // they would hash to the proof.
      if (!std::binary_search(hits->begin(), hits->end(), m.uid)) continue;
      auto hash = immutable_message_identity_hash(m.raw, m.rfc822_size);
      if (!hash || *hash != *cached.identity_proof) continue;
      matches.push_back({name, *selected->uid_validity, m.uid});
    }
    // Matches add up across mailboxes, so the same message proven in two of them also ends here,
    // because neither address can be preferred.
    if (matches.size() > 1) {
      (void)co_await logout_with_timeout(*connection, kFaultLogout);
      co_return failed(incomplete("message relocation produced more than one immutable match"));
    }
  }
  // The connection is moved away, so `session` must not be used below. `matches` owns its strings
  // and stays usable.
  co_await logout_best_effort(std::move(*connection));

  if (matches.empty()) co_return Out(RelocationResult{});
  const Match& found = matches.front();
  // All three parts must agree. Cached INBOX/7/42 equals found inbox/7/42, but INBOX/8/42 counts
  // as relocated because the UIDVALIDITY differs.
  if (text::ascii_iequals(found.mailbox, cached.mailbox) && found.uid_validity == cached.uid_validity &&
      found.uid == cached.uid)
    co_return Out(RelocationResult{RelocationOutcome::SameAddress, std::nullopt});

  RelocatedAddress address{found.mailbox, cached.logical_folder, found.uid_validity, found.uid};
  // Uses the same trimming and case folding as the name list above, so the first row that fits is
  // the one whose name was searched.
  for (const auto& row : *rows)
    if (text::ascii_iequals(text::trim_unicode(row.mailbox), found.mailbox)) {
      address.logical_folder = row.logical_folder;
      break;
    }
  // Checked this late so that a request without a writer can still end in NotFound or SameAddress.
  if (!request.persist) co_return failed(local_storage("no store writer for the relocated address"));
  // `address` is copied into the task because the result below still needs its own.
  auto write = [persist = request.persist, message = cached, address](db::Connection& c) {
    return persist(c, message, address);
  };
  auto written = co_await db::spawn_db_with(checkout, std::move(write));
  if (!written) co_return failed(local_storage(written.error()));
  co_return Out(RelocationResult{RelocationOutcome::Relocated, std::move(address)});
}

}  // namespace pimo::imap_client
