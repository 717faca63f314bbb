/*
 * A page of search runs as a coroutine: search_remote_mailboxes puts the deadline around
 * search_page, which gets credentials, reads or reuses the listing, makes the plan and its digest
 * and walks the plan from the cursor's place. Fetched messages pass the attachment filter, then
 * the header filter, and are then stored, which yields the local ids the page returns. Server
 * traffic is awaited on the coroutine, while credentials, listing bookkeeping and storage go to
 * blocking workers. A kept session carries its connection, listing and selected mailbox from page
 * to page without a lock, so its pages must run one after another.
 */
#include "core/sync_imap/remote_search.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/db_spawn.h"
#include "core/db_thread_fts.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/mailbox_search.h"
#include "core/mime_headers.h"
#include "core/runtime.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/dynamic_mailboxes.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_imap/message_persistence.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using imap_client::FetchedMessage;
using imap_client::ImapSearchMailbox;
using sync_types::SyncError;

namespace {

using PageResult = std::expected<RemoteSearchPage, SyncError>;

bool is_trash_or_spam(const ImapSearchMailbox& m) { return m.role == "trash" || m.role == "spam"; }

// The decoded value of the first field of that name.
const std::string* first_field(const std::vector<mime_headers::HeaderField>& fields, std::string_view name) {
  // Names compare without ASCII case, and a repeated header is judged by its first occurrence
  // alone. The pointer aims into `fields`, so that vector must outlive it.
  for (const auto& f : fields)
    if (text::ascii_iequals(f.name, name)) return &f.value;
  return nullptr;
}

// A present header that holds the text, both lower-cased.
bool holds(const std::string* value, const std::string& lowered_needle) {
  // Only the value is lowered here, so the needle must come lowered already. An absent header
  // fails the condition, while an empty needle matches any header that is present.
  return value != nullptr && text::unicode_lower(*value).find(lowered_needle) != std::string::npos;
}

asio::awaitable<PageResult> search_page(RemoteSearchRequest request) {
  const std::string account_id = request.account_id;
  const std::shared_ptr<RemoteSearchSession> kept = request.session;
  // One session for the listing and every mailbox searched on this page:
  // the caller's kept one, or the page's own, which ends with the page. A
  // failure on the way (or the page cut off) closes it without LOGOUT.
  imap_client::HeldSession own;
  imap_client::HeldSession& held = kept ? kept->held : own;
  // Locals die in reverse order, so the guard runs while `own` and `kept` still exist. `keep` is
  // set only past the last error return; each earlier co_return, and a coroutine frame destroyed
  // halfway, goes through the drop.
  struct DropOnExit {
    imap_client::HeldSession& held;
    bool keep = false;
    ~DropOnExit() {
      if (!keep) imap_client::drop_held_session(held);
    }
  } drop_on_exit{held};

  // Credentials (the keyring may block), unless the kept session is open
  // on them.
  std::optional<imap_client::ImapConnectionRequest> opened_with;
  // The saved request counts only while its session is open; otherwise the credentials are
  // resolved afresh and saved again for the pages that follow.
  if (kept && kept->held.is_open()) opened_with = kept->connection;
  if (!opened_with) {
    // The lambda owns its copy of the id, so it needs nothing from this frame if the worker
    // outlives the page.
    auto resolve = [account_id] { return resolve_credentials(account_id); };
    auto credentials = co_await runtime::spawn_blocking(std::move(resolve), runtime::OnCancel::Abandon);
    if (!credentials) co_return std::unexpected(std::move(credentials.error()));
    opened_with = connection_request(*credentials);
    if (kept) kept->connection = opened_with;
  }
  const imap_client::ImapConnectionRequest connection = *opened_with;

  // The searchable listing (a kept session's first page's).
  std::vector<ImapSearchMailbox> listing;
  // The kept listing outlasts a reconnect, so a mailbox created between two pages cannot change
  // the digest and void the cursor. Its roles are already rewritten to folder keys.
  if (kept && kept->listing) {
    listing = *kept->listing;
  } else {
    auto listed = co_await imap_client::list_searchable_mailboxes(held, connection);
    if (!listed) co_return std::unexpected(imap_client::to_sync_error(listed.error()));
    listing = std::move(*listed);

    // The dynamic-mailbox bookkeeping sees the listing as the server gave it.
    auto bookkeeping = [account_id, listing, now = wall_now_ms()] {
      return reconcile_dynamic_mailbox_listing(account_id, listing, now);
    };
    auto reconciled = co_await runtime::spawn_blocking(std::move(bookkeeping), runtime::OnCancel::Abandon);
    if (!reconciled) co_return std::unexpected(std::move(reconciled.error()));

    // User mailboxes are planned under their folder keys; the \Flagged view
    // stays "other".
    for (auto& m : listing)
      if (m.role == "other" && !m.is_flagged) m.role = imap_folder_key(account_id, m.name);
    // Saved only once the bookkeeping has succeeded, so after a failure there the next page lists
    // and reconciles again.
    if (kept) kept->listing = listing;
  }

  // The plan, its digest and the cursor's place in it.
  auto planned = imap_search_mailbox_plan(listing, request.scope);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  const std::vector<ImapSearchMailbox> plan = std::move(*planned);
  const std::string digest = imap_search_mailbox_digest(plan);
  std::size_t index = 0;
  std::optional<std::uint32_t> upper_uid;
  std::optional<std::uint32_t> expected_validity;
  if (request.cursor) {
    // The digest covers the names and roles in plan order, so a cursor from another scope or
    // another listing is refused here. The index is checked as well: with 3 planned mailboxes the
    // last valid index is 2, and 3 answers history_gone.
    if (request.cursor->plan_digest != digest || request.cursor->mailbox_index >= plan.size())
      co_return std::unexpected(SyncError::history_gone());
    index = request.cursor->mailbox_index;
    upper_uid = request.cursor->next_max_uid;
    expected_validity = request.cursor->uid_validity;
  }

  // Search the planned mailboxes in order until the page is full.
  const std::size_t page_size = std::clamp<std::size_t>(request.limit, 1, kRemoteSearchPageMax);
  std::vector<std::string> ids;
  std::size_t searches = 0;
  // The walk ends when the plan is through, the page is full or 8 searches are spent. The last
  // case can give a page without ids but with a cursor, so a caller must go by next_cursor and not
  // take an empty page for the end.
  while (index < plan.size() && ids.size() < page_size && searches < kRemoteSearchesPerPage) {
    const std::size_t missing = std::max<std::size_t>(page_size - ids.size(), 1);
    imap_client::MailboxSearchRequest search;
    search.connection = connection;
    search.mailbox = plan[index].name;
    search.criteria = request.criteria;
    search.negative_controls = request.negative_controls;
    search.max_uid = upper_uid;
    search.fetch_items = std::string(kRemoteSearchFetchItems);
    // The attachment filter discards messages after the fetch, so twice the missing number is
    // asked for, up to 10: 3 missing ask for 6, 8 missing ask for 10. Nothing is cut back
    // afterwards, because the cursor already stands below what was fetched; a page can therefore
    // come out longer than its limit.
    search.limit = request.attachment_filter ? std::min(missing * 2, kRemoteSearchPageMax) : missing;
    // A selection belongs to one connection. The generation goes along with it, so that one made
    // before a reconnect can be told from a current one.
    if (kept && kept->selected && kept->selected->mailbox == search.mailbox)
      search.selected = imap_client::MailboxSearchRequest::Selected{kept->selected->generation,
                                                                     kept->selected->uid_validity};
    auto fetched = co_await imap_client::fetch_mailbox_search_page(held, std::move(search));
    ++searches;
    if (!fetched) co_return std::unexpected(imap_client::to_sync_error(fetched.error()));
    // Taken from `held` after the fetch, because the fetch itself may have opened a new connection
    // with a new generation.
    if (kept) kept->selected = RemoteSearchSession::Selected{plan[index].name, held.generation, fetched->uid_validity};
    // Another user of the account's lane waits: give it up until the next
    // mailbox.
    if (imap_client::held_lane_wanted(held)) co_await imap_client::end_held_session(held);
    imap_client::MailboxSearchPage page = std::move(*fetched);
    // For these UIDs an empty attachment list is no proof that the message has none, so the page
    // fails instead of sorting them wrongly. Without the filter they are let through.
    if (request.attachment_filter && !page.fallback_uids.empty())
      co_return std::unexpected(SyncError::other("IMAP attachment-filtered search could not verify BODYSTRUCTURE"));
    // The header conditions are tested on fetched messages, so a broad server match could mean
    // paging through a huge set for few hits. 25,000 matches still pass, 25,001 end the page.
    if (request.header_filter && page.total_matches > kHeaderFilterMatchBound)
      co_return std::unexpected(
          SyncError::other("IMAP client-filtered header search exceeded its candidate safety bound"));
    // The UID ceiling was taken under the earlier UIDVALIDITY. Under a new one the same UIDs may
    // name other messages, and going on below the ceiling could skip or repeat hits. A mailbox
    // entered from its top has no expected value and skips the check.
    if (expected_validity && page.uid_validity != *expected_validity)
      co_return std::unexpected(SyncError::history_gone());

    std::vector<FetchedMessage> hits = std::move(page.messages);
    if (request.attachment_filter) {
      const bool wanted = *request.attachment_filter;
      // A message goes when its emptiness equals the wish: with `wanted` true those without
      // attachments are erased, with false those that have some.
      std::erase_if(hits, [wanted](const FetchedMessage& m) { return m.attachments.empty() == wanted; });
    }
    if (request.header_filter) {
      auto passed = filter_client_header_messages(hits, *request.header_filter);
      if (!passed) co_return std::unexpected(std::move(passed.error()));
      hits = std::move(*passed);
    }
    if (!hits.empty()) {
      const ImapSearchMailbox& target = plan[index];
      // Hits from an \All mailbox are filed under "archive"; other roles serve as the folder
      // unchanged.
      std::string folder = target.role == "all" ? std::string("archive") : target.role;
      // On the blocking pool; a sync failure comes back as its debug text,
      // a failed join as the pool's own text.
      auto store = [account_id, folder = std::move(folder), mailbox = target.name, validity = page.uid_validity,
                    hits = std::move(hits)](db::Connection& conn) -> std::expected<std::vector<std::string>, std::string> {
        auto ids = persist_search_messages_with_connection(conn, account_id, folder, mailbox, validity, hits);
        if (!ids) return std::unexpected(ids.error().debug_message());
        return std::move(*ids);
      };
      auto stored = co_await db::spawn_db(std::move(store));
      if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));
      // The same message can turn up in two mailboxes and answer one id for both, so an id already
      // on the page is passed over. The linear search keeps the order found.
      for (auto& id : *stored)
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
    }
    // A next UID means older matches are left in this mailbox. With ids in hand the page ends even
    // if it is not full: 3 ids of 10 wanted and a next UID of 400 give a cursor for UIDs 1 to 400.
    // With none so far, the loop searches the same mailbox again below the new ceiling, and each
    // round counts as a search.
    if (page.next_max_uid) {
      upper_uid = page.next_max_uid;
      expected_validity = page.uid_validity;
      if (!ids.empty()) break;  // the page ends inside this mailbox
    } else {
      ++index;
      // Ceiling and validity belong to the finished mailbox; carried over, they would hide the
      // newer messages of the next one or fail its validity check.
      upper_uid.reset();
      expected_validity.reset();
    }
  }

  // A kept session stays for the next page unless another user of the lane
  // waits for it.
  if (!kept || imap_client::held_lane_wanted(held)) co_await imap_client::end_held_session(held);
  // From here the session has either been ended properly or stays open for the next page, so the
  // guard must not drop it.
  drop_on_exit.keep = true;

  // A cursor while planned mailboxes are left.
  RemoteSearchPage result;
  // The ceiling and the validity are set and cleared together above, which keeps the cursor's
  // pairing. With both empty, the next page starts the mailbox at `index` from its top.
  if (index < plan.size()) result.next_cursor = ImapSearchCursor{digest, upper_uid, expected_validity, index};
  // Counted before the ids are moved out below: 10 ids with more to search give 11, 10 ids at the
  // end of the plan give 10.
  result.estimated_total = ids.size() + (result.next_cursor ? 1 : 0);
  result.message_ids = std::move(ids);
  co_return result;
}

}  // namespace

std::expected<std::vector<ImapSearchMailbox>, SyncError> imap_search_mailbox_plan(
    const std::vector<ImapSearchMailbox>& listed, const std::optional<std::string>& scope) {
  // The whole listing is counted before the scope applies: 256 mailboxes pass, 257 fail even when
  // the scope names just one.
  if (listed.size() > kMaxSearchableMailboxes)
    return std::unexpected(SyncError::other("IMAP exposes more than " + std::to_string(kMaxSearchableMailboxes) +
                                            " searchable mailboxes"));
  const bool any_all = std::ranges::any_of(listed, &ImapSearchMailbox::is_all);
  const std::optional<std::string> wanted =
      scope ? std::optional<std::string>(text::ascii_lower(text::trim_unicode(*scope))) : std::nullopt;
  // An \All mailbox already covers the ordinary folders, so searching those too would find
  // messages twice. Take INBOX, Trash and an \All mailbox: no scope plans \All alone, "anywhere"
  // plans \All and Trash. Without the \All mailbox, no scope plans INBOX, and "anywhere" plans
  // INBOX and Trash.
  auto planned = [&](const ImapSearchMailbox& m) {
    if (!wanted) return any_all ? m.is_all : !m.is_flagged && !is_trash_or_spam(m);
    if (*wanted == "anywhere" || *wanted == "all") return any_all ? m.is_all || is_trash_or_spam(m) : !m.is_flagged;
    // Reached only when the scope is neither "anywhere" nor "all", so a mailbox called "All"
    // cannot be picked out by that name. Letters outside ASCII must match as they stand.
    return text::ascii_iequals(m.role, *wanted) || text::ascii_iequals(m.name, *wanted);
  };
  std::vector<ImapSearchMailbox> plan;
  for (const auto& m : listed)
    if (planned(m)) plan.push_back(m);
  // An error, so that a scope that fits no mailbox does not look like a search without hits.
  if (plan.empty()) return std::unexpected(SyncError::other(std::string(kSearchMailboxUnavailable)));
  return plan;
}

std::string imap_search_mailbox_digest(const std::vector<ImapSearchMailbox>& planned) {
  std::string input(kSearchMailboxesTag);
  input.push_back('\0');
  // The zero bytes keep neighbouring fields apart: name "ab" with role "c" and name "a" with role
  // "bc" give different input. Order counts too, since a cursor stores a position in the plan.
  for (const auto& m : planned) {
    input += m.name;
    input.push_back('\0');
    input += m.role;
    input.push_back('\0');
  }
  return blob_store::sha256_hex(input);
}

std::expected<std::vector<FetchedMessage>, SyncError> filter_client_header_messages(
    const std::vector<FetchedMessage>& messages, const ClientHeaderFilter& filter) {
  const bool dated = filter.after_ms || filter.before_ms;
  auto lowered = [](const std::optional<std::string>& t) {
    return t ? std::optional<std::string>(text::unicode_lower(*t)) : std::nullopt;
  };
  const auto from = lowered(filter.from);
  const auto to = lowered(filter.to);
  const auto subject = lowered(filter.subject);
  std::vector<FetchedMessage> passed;
  for (const auto& m : messages) {
    // Parsing and the date check come before the conditions, so one message that fails either ends
    // the whole call, even if another condition would have dropped it. The dereferences of
    // internal_date below rely on this.
    auto fields = mime_headers::parse_header_fields(m.raw);
    if (!fields)
      return std::unexpected(SyncError::parse("IMAP MIME parse failed during client-filtered header search"));
    if (dated && !m.internal_date)
      return std::unexpected(SyncError::parse("IMAP INTERNALDATE missing during client-filtered header search"));
    // `unread` is the opposite of `seen`, so equal values reject the message; `flagged` means the
    // same on both sides, so unequal values do.
    if (filter.unread && *filter.unread == m.seen) continue;
    if (filter.flagged && *filter.flagged != m.flagged) continue;
    // The window is half open: from 1000 to 2000 keeps 1000 and 1999 and drops 2000, so adjoining
    // windows share no message.
    if (filter.after_ms && *m.internal_date < *filter.after_ms) continue;
    if (filter.before_ms && *m.internal_date >= *filter.before_ms) continue;
    if (from && !holds(first_field(*fields, "From"), *from)) continue;
    if (to && !holds(first_field(*fields, "To"), *to) && !holds(first_field(*fields, "Cc"), *to)) continue;
    if (subject && !holds(first_field(*fields, "Subject"), *subject)) continue;
    passed.push_back(m);
  }
  return passed;
}

std::expected<std::vector<std::string>, SyncError> persist_search_messages_with_connection(
    db::Connection& conn, std::string_view account_id, std::string_view folder, std::string_view mailbox,
    std::uint32_t uidvalidity, const std::vector<FetchedMessage>& messages) {
  // The rows are built before the transaction begins, so the write lock is not held meanwhile and
  // a projection failure ends the call with nothing written.
  auto rows =
      message_content::project_fetched_page_strict(account_id, folder, mailbox, uidvalidity, messages, wall_now_ms());
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Immediate: the identity lookups read before the rows are written, and a
  // deferred transaction could not take the write lock once a sync pass
  // has written in between.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin IMAP search page commit: ", tx.error()));
  // The messages the account holds under the page's identities, the newest
  // of each, read in one pass; a row stored here answers for the rows of
  // its identity after it.
  std::map<std::string, std::string> held;
  {
    // One JSON parameter carries all the hashes, so the cached statement keeps the same text
    // whatever their number.
    nlohmann::json identities = nlohmann::json::array();
    for (const auto& row : *rows)
      if (row.imap_identity_hash) identities.push_back(*row.imap_identity_hash);
    if (!identities.empty()) {
      auto stmt = conn.prepare_cached(
          "SELECT imap_identity_hash, message_id FROM mail_messages\n"
          "WHERE account_id = ?1 AND imap_identity_hash IN (SELECT value FROM json_each(?2))\n"
          "ORDER BY " + db::newest_message_first());
      if (!stmt) return std::unexpected(db_error("dedupe IMAP search projection: ", stmt.error()));
      stmt->bind_all(account_id, identities.dump());
      for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(db_error("dedupe IMAP search projection: ", more.error()));
        if (!*more) break;
        // emplace leaves an existing key alone, so with the newest row first the newest message
        // wins; assignment would end with the oldest.
        held.emplace(stmt->text_at(0), stmt->text_at(1));
      }
      stmt->reset();
    }
  }
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  std::set<std::string> threads;
  for (const auto& row : *rows) {
    // A row without an identity hash cannot be matched and goes straight to persist_parsed_row. Of
    // two rows with the same hash, the second answers the id of the first, so the result has one
    // entry per row and may repeat an id.
    if (row.imap_identity_hash) {
      if (const auto existing = held.find(*row.imap_identity_hash); existing != held.end()) {
        ids.push_back(existing->second);
        continue;
      }
    }
    if (auto stored = persist_parsed_row(conn, row); !stored) return std::unexpected(std::move(stored.error()));
    if (row.imap_identity_hash) held.emplace(*row.imap_identity_hash, row.message_id);
    threads.insert(row.thread_id);
    ids.push_back(row.message_id);
  }
  // Refreshed inside the transaction, so new messages and their full-text entries become visible
  // together. Only threads that received a row in this call are in the set.
  if (auto fts = db::refresh_thread_fts_targets(conn, account_id, threads); !fts)
    return std::unexpected(SyncError::db(std::move(fts.error())));
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit IMAP search page: ", done.error()));
  return ids;
}

asio::awaitable<void> end_remote_search_session(RemoteSearchSession& session) {
  co_await imap_client::end_held_session(session.held);
  // The connection and the selection describe the session just ended and go with it. The listing
  // stays, so a later page on this object would search the same plan.
  session.connection.reset();
  session.selected.reset();
}

asio::awaitable<std::expected<RemoteSearchPage, SyncError>> search_remote_mailboxes(RemoteSearchRequest request) {
  namespace deadlines = imap_client::deadlines;
  // A negative deadline becomes 0. The value has to be read here, before the request is moved away
  // on the next line.
  const std::optional<deadlines::Duration> budget(std::max(request.deadline, std::chrono::milliseconds(0)));
  // This call only creates the coroutine; its body first runs when with_deadline awaits it, so the
  // budget covers the page from its first step.
  auto page = search_page(std::move(request));
  auto outcome = co_await deadlines::with_deadline<PageResult>(budget, std::move(page));
  if (!outcome.completed()) co_return std::unexpected(SyncError::network(std::string(kRemoteSearchDeadlineExceeded)));
  co_return std::move(*outcome.value);
}

}  // namespace pimo::sync_imap
