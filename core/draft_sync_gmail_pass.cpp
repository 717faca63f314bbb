// The Gmail draft pass: the account's queued operations (each prepared when
// freshly claimed), then one page of the scan of its Gmail drafts.
#include <limits>
#include <utility>

#include "core/account.h"
#include "core/account_health.h"
#include "core/account_identity.h"
#include "core/account_lifecycle.h"
#include "core/account_oauth.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/draft_sync_gmail.h"
#include "core/events.h"
#include "core/gmail_draft_blob.h"
#include "core/gmail_draft_import.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/send/preparation.h"
#include "core/sync_types.h"
#include "core/text.h"

namespace pimo::draft_sync {

namespace asio = boost::asio;
using gmail_drafts::GmailDraftApi;
using gmail_drafts::GmailDraftFailureClass;

namespace {

constexpr std::string_view kNonGmailOperation = "Gmail draft worker received a non-Gmail operation";

void warn_pass(std::string_view message, std::string_view account_id, std::string_view error_class,
               std::string_view error) {
  logging::logger("pimo::draft_sync")
      .warn("{} account_id={} error_class={} error={}", message, account_id, error_class, error);
}

// A failed refresh is only logged: the change it follows is already committed, so the event goes
// out either way and listeners still reload.
asio::awaitable<void> refresh_and_announce(const std::string& account_id, std::string_view failure_message) {
  if (auto refreshed = co_await account_health::refresh_draft_counts(account_id); !refreshed) {
    warn_pass(failure_message, account_id, "draft_health_refresh_failed", refreshed.error());
  }
  events::emit_drafts_changed(account_id);
}

// Renders and stores the draft's source for Gmail, on a blocking thread.
asio::awaitable<std::expected<ProviderDraftMimeBlob, std::string>> render_draft_blob(drafts::DraftRecord draft,
                                                                                      account_identity::Identity id) {
  // The closure owns the draft and the identity, because it runs on another thread and must not
  // reach back into the caller's objects.
  auto render = [draft = std::move(draft), id = std::move(id)]() -> std::expected<ProviderDraftMimeBlob, std::string> {
    // An exception from rendering becomes an ordinary error here, so the caller can end the
    // operation with a code instead of losing the whole pass.
    try {
      const send::SendIdentity sender{id.email, id.display_name, id.reply_to};
      auto prepare = [&]() -> std::expected<ProviderDraftMimeBlob, std::string> {
        auto written = send::prepare_provider_draft_mime_blob(draft, sender);
        if (!written) return std::unexpected(std::move(written.error()));
        return ProviderDraftMimeBlob{written->sha256, written->size_bytes, written->provider_raw_hash};
      };
      return prepare_gmail_draft_blob(prepare);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("render provider draft: ") + e.what());
    }
  };
  co_return co_await runtime::spawn_blocking(std::move(render));
}

}  // namespace

// The checks run from cheap to costly, and each one that ends the operation records its end before
// returning false. An error instead of a bool means a local step failed and the operation got no
// final stage from that path. Deletes skip the identity and the rendering and store only the
// thread, the hash and the ids.
asio::awaitable<std::expected<bool, std::string>> prepare_gmail_draft_operation(DraftProviderOp& op) {
  using Out = std::expected<bool, std::string>;
  // A terminal end recorded here; false, or the failure of the record step.
  auto ended = [](StepResult recorded) -> Out {
    // A failed record step wins over false, so the caller never counts an operation as ended when
    // its end was not written.
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return false;
  };
  if (op.provider_kind != provider::ProviderKind::Gmail) co_return std::unexpected(std::string(kNonGmailOperation));
  const bool upsert = op.action == DraftProviderAction::Upsert;
  // Checked before the snapshot is read, and for upserts only: a delete sends no content, so it
  // may lack the hash.
  if (upsert && (!op.content_hash || op.content_hash->empty())) {
    co_return ended(co_await mark_draft_operation_conflicted(op, "DRAFT_CONTENT_HASH_MISSING"));
  }
  auto snapshot = co_await load_draft_provider_snapshot(op.draft_id);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  // The outer result is the read itself, the inner one the row. A missing row is an error for
  // deletes too, since the ids to delete come from it.
  if (!*snapshot) co_return std::unexpected(std::string("draft provider snapshot disappeared"));
  const drafts::DraftRecord& draft = **snapshot;
  // An upsert carries exactly one revision. If it was queued for revision 4 and the draft is now
  // at 5, it is superseded, as it is when the draft was deleted meanwhile. A delete is exempt,
  // because its row may well be marked deleted.
  if (upsert && (draft.deleted_at_ms || draft.local_revision != op.desired_local_revision)) {
    co_return ended(co_await update_draft_provider_stage(op.op_id, "superseded", 0, std::nullopt, true));
  }
  // One match is enough. A draft moved from account A to B whose provider copy is still under A
  // passes for an operation of A, while an operation of a third account is a conflict.
  if (draft.account_id != op.account_id && draft.provider_account_id != op.account_id) {
    co_return ended(co_await mark_draft_operation_conflicted(op, "DRAFT_ACCOUNT_CHANGED"));
  }
  PreparedSnapshot prepared;
  if (upsert) {
    // A draft with no account of its own got past the check above through its provider account, so
    // the operation's account stands in for it.
    auto identity =
        co_await account_identity::resolve_sender_identity(draft.account_id.value_or(op.account_id), draft.from_identity_id);
    if (!identity) co_return ended(co_await mark_draft_operation_failed(op, "DRAFT_IDENTITY_UNAVAILABLE"));
    // Gmail sends only from the account's address and the aliases it has
    // confirmed.
    if (!identity->is_primary && identity->send_status() != "providerVerified") {
      co_return ended(co_await mark_draft_operation_failed(op, "DRAFT_IDENTITY_NOT_SEND_AS"));
    }
    auto blob = co_await render_draft_blob(draft, *identity);
    if (!blob) co_return ended(co_await mark_draft_operation_failed(op, "DRAFT_MIME_INVALID"));
    // The size is unsigned but stored as a signed 64-bit value. Without this check a size of 2^63
    // or more would turn negative in the cast below.
    if (blob->encoded_size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      co_return std::unexpected(std::string("Draft MIME size cannot be represented"));
    }
    prepared.blob_sha256 = blob->blob;
    prepared.size_bytes = static_cast<std::int64_t>(blob->encoded_size);
    prepared.target_raw_hash = blob->provider_raw_hash;
  }
  // For a delete the blob, its size and the target hash stay empty. The remote hash and the ids
  // are frozen as the row holds them now, so later edits to the draft do not alter what this
  // operation works with.
  prepared.target_thread_id = draft.in_reply_to_thread_id;
  prepared.expected_remote_hash = draft.remote_content_hash;
  prepared.provider_draft_id = draft.provider_draft_id;
  prepared.provider_message_id = draft.provider_message_id;
  // The stored row is written before `op` is touched. If the write fails, the caller's copy still
  // says 'preparing' and does not run ahead of the database.
  if (auto written = co_await persist_prepared_draft_provider_snapshot(op.op_id, prepared); !written) {
    co_return std::unexpected(std::move(written.error()));
  }
  // Source text held inline is dropped, leaving the blob hash set on the next line as the
  // reference to the content.
  op.raw_message.reset();
  op.raw_message_blob_sha256 = prepared.blob_sha256;
  op.raw_message_size_bytes = prepared.size_bytes;
  op.target_raw_hash = prepared.target_raw_hash;
  op.target_thread_id = prepared.target_thread_id;
  op.expected_remote_hash = prepared.expected_remote_hash;
  // An id is replaced only by a present one: if `op` holds "d1" and the draft row has none, "d1"
  // stays.
  if (prepared.provider_draft_id) op.provider_draft_id = prepared.provider_draft_id;
  if (prepared.provider_message_id) op.provider_message_id = prepared.provider_message_id;
  op.stage = "prepared";
  co_return true;
}

namespace {

// `changed` tells the caller to refresh the account's draft counts, `more` that another page waits
// for a later pass. Both stay false when no scan was due.
struct ScanOutcome {
  bool changed = false;
  bool more = false;
};
using ScanResult = std::expected<ScanOutcome, std::string>;

// Runs one store step of the import on the blocking pool.
template <class F>
auto import_step(F op) {
  return db::spawn_db(std::move(op));
}

// Serves a single run: the clock is read once in the constructor, and `changed_` is not reset
// between calls. Each database step copies the members it needs into its closure rather than
// capturing `this`, as it runs on another thread.
class PageScan {
 public:
  PageScan(std::string account_id, GmailDraftApi api, std::string token)
      : account_(std::move(account_id)), api_(std::move(api)), token_(std::move(token)), now_(now_millis()) {}

  // Handles one page per call, resuming at the stored page token. A listing of three pages takes
  // three passes: the first two store the next token and return `more`, the third finds no token,
  // settles the linked drafts that were not seen and finishes the scan.
  asio::awaitable<ScanResult> run() {
    auto ensure = [account = account_, now = now_](db::Connection& conn) {
      return gmail_draft_import::ensure_scan_in_connection(conn, account, now);
    };
    auto checkpoint = co_await import_step(std::move(ensure));
    if (!checkpoint) co_return std::unexpected(std::move(checkpoint.error()));
    // Leaves before any state change, event or network call, so a pass with no scan due costs one
    // database step.
    if (!checkpoint->due) co_return ScanOutcome{};
    // Set before the first remote call, because failure records and the steps below are all tied
    // to this generation.
    generation_ = checkpoint->generation;
    // The state stays "running" from page to page; it returns to "idle" only after the last page
    // is finished.
    account_health::set_draft_scan_state(account_, "running", std::nullopt);
    events::emit_drafts_changed(account_);

    auto page = co_await gmail_drafts::list_drafts(api_, token_, checkpoint->page_token, std::nullopt,
                                                   gmail_draft_import::kScanPageSize);
    if (!page) co_return co_await remote_failure(page.error().code, "remote draft list failed: ");
    for (const auto& listed : page->drafts) {
      // A draft without an id can be neither fetched nor marked as seen, so the pass stops before
      // the page token moves on.
      if (text::trim_unicode(listed.id).empty()) {
        co_await gmail_draft_import::record_failure(account_, generation_, "GMAIL_DRAFT_LIST_IDENTITY_INVALID", now_);
        co_return std::unexpected(std::string("remote draft list returned an empty Draft ID"));
      }
      // Gmail gives a draft a new message id when its content is replaced, so a known pair of
      // draft and message id needs no full read. Without a message id there is nothing to compare,
      // and the draft is fetched.
      if (!listed.message.id.empty()) {
        auto unchanged = [account = account_, generation = generation_, now = now_, draft_id = listed.id,
                          message_id = listed.message.id](db::Connection& conn) {
          return gmail_draft_import::record_unchanged_in_connection(conn, account, generation, draft_id, message_id,
                                                                    now);
        };
        auto known = co_await import_step(std::move(unchanged));
        if (!known) co_return std::unexpected(std::move(known.error()));
        if (*known) continue;
      }
      auto draft = co_await gmail_drafts::get_draft(api_, token_, listed.id);
      if (!draft) {
        // The draft vanished between the listing and this read. It is not recorded as absent here;
        // that happens only in the sweep after the last page.
        if (draft.error().failure_class == GmailDraftFailureClass::NotFound) continue;
        co_return co_await remote_failure(draft.error().code, "remote draft read failed: ");
      }
      auto ingested = co_await ingest(std::move(*draft), "remote draft decode failed: ");
      if (!ingested) co_return std::unexpected(std::move(ingested.error()));
    }
    // The next token is stored only once every draft of this page has been dealt with, so a
    // failure halfway does not skip the rest. A blank token counts as the end of the listing.
    if (page->next_page_token && !text::trim_unicode(*page->next_page_token).empty()) {
      auto advance = [account = account_, generation = generation_, token = *page->next_page_token,
                      now = now_](db::Connection& conn) {
        return gmail_draft_import::checkpoint_page_in_connection(conn, account, generation, token, now);
      };
      if (auto advanced = co_await import_step(std::move(advance)); !advanced) {
        co_return std::unexpected(std::move(advanced.error()));
      }
      co_return ScanOutcome{changed_, true};
    }
    // The listing is complete: a linked draft it did not show is proven
    // gone, or read back, one by one.
    auto missing_step = [account = account_, generation = generation_](db::Connection& conn) {
      // This must wait for the last page: after page one of three, each linked draft on the later
      // pages would look missing.
      return gmail_draft_import::missing_linked_ids_in_connection(conn, account, generation);
    };
    auto missing = co_await import_step(std::move(missing_step));
    if (!missing) co_return std::unexpected(std::move(missing.error()));
    for (const auto& id : *missing) {
      auto draft = co_await gmail_drafts::get_draft(api_, token_, id);
      if (draft) {
        auto ingested = co_await ingest(std::move(*draft), "remote draft proof decode failed: ");
        if (!ingested) co_return std::unexpected(std::move(ingested.error()));
        continue;
      }
      // Only a NotFound answer proves a deletion. A timeout or a refused request says nothing
      // about the draft, so it ends the pass instead of marking the draft absent. Absences
      // confirmed earlier in the loop stay recorded.
      if (draft.error().failure_class != GmailDraftFailureClass::NotFound) {
        co_return co_await remote_failure(draft.error().code, "remote draft deletion proof failed: ");
      }
      auto absent = [account = account_, id, now = now_](db::Connection& conn) {
        return gmail_draft_import::confirm_remote_absence_in_connection(conn, account, id, now);
      };
      auto confirmed = co_await import_step(std::move(absent));
      if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
      changed_ = changed_ || *confirmed;
    }
    // Comes after every missing draft is settled; an error above leaves the generation unfinished.
    auto finish = [account = account_, generation = generation_, now = now_](db::Connection& conn) {
      return gmail_draft_import::finish_scan_in_connection(conn, account, generation, now);
    };
    if (auto finished = co_await import_step(std::move(finish)); !finished) {
      co_return std::unexpected(std::move(finished.error()));
    }
    account_health::set_draft_scan_state(account_, "idle", std::nullopt);
    events::emit_drafts_changed(account_);
    co_return ScanOutcome{changed_, false};
  }

 private:
  // Records the provider's code on the scan, then returns the prefixed text. The result is always
  // an error, which `ingest` relies on.
  asio::awaitable<ScanResult> remote_failure(std::string_view code, std::string_view prefix) {
    co_await gmail_draft_import::record_failure(account_, generation_, std::string(code), now_);
    co_return std::unexpected(std::string(prefix) + std::string(code));
  }

  // Reads one fetched draft and takes it in.
  asio::awaitable<std::expected<void, std::string>> ingest(gmail_drafts::GmailDraftResource draft,
                                                           std::string_view decode_prefix) {
    // Decoding runs on a blocking thread, since a large message would otherwise hold up the event
    // loop.
    auto parse = [draft = std::move(draft), now = now_]() {
      return gmail_draft_import::parse_remote_resource(draft, now);
    };
    auto remote = co_await runtime::spawn_blocking(std::move(parse));
    if (!remote) {
      // The parse error is itself the code to record. The result has another type than this
      // method's, so only its error is carried over, with no check needed.
      auto failed = co_await remote_failure(remote.error(), decode_prefix);
      co_return std::unexpected(std::move(failed.error()));
    }
    auto step = [account = account_, generation = generation_, remote = std::move(*remote),
                 now = now_](db::Connection& conn) {
      return gmail_draft_import::ingest_remote_in_connection(conn, account, generation, remote, now);
    };
    auto changed = co_await import_step(std::move(step));
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    // Once true it stays true: two drafts giving true, then false, still report a change for the
    // page.
    changed_ = changed_ || *changed;
    co_return std::expected<void, std::string>{};
  }

  std::string account_;
  GmailDraftApi api_;
  std::string token_;
  std::int64_t now_;
  // Zero until the checkpoint is read in `run`.
  std::int64_t generation_ = 0;
  bool changed_ = false;
};

}  // namespace

// Resumes stopped operations first, so the loop can claim them in the same pass, then works the
// queue, then scans one page. A local error in an earlier part ends the pass before the scan.
asio::awaitable<PassResult> process_account_with_api(std::string account_id, GmailDraftApi api,
                                                     std::string access_token) {
  // Access recovery: operations stopped by an authentication failure go on
  // once a read proves the access works again.
  auto scheduled = co_await schedule_draft_access_verification(account_id, "gmail");
  if (!scheduled) co_return std::unexpected(std::move(scheduled.error()));
  if (*scheduled > 0) {
    // The probe asks for a single draft and ignores its content; only the success of the call
    // matters. A failed probe is not an error of the pass: the stopped operations simply are not
    // resumed.
    auto probe = co_await gmail_drafts::list_drafts(api, access_token, std::nullopt, std::nullopt, 1);
    if (probe) {
      auto resumed = co_await resume_drafts_after_verified_access(account_id, "gmail");
      if (!resumed) co_return std::unexpected(std::move(resumed.error()));
    }
  }

  PassSummary summary;
  // Bounds the time before the scan gets its turn: with 20 operations waiting, 16 are handled and
  // 4 stay queued. An operation that ended in preparation counts too.
  while (summary.processed < static_cast<std::uint64_t>(kMaxOperationsPerPass)) {
    auto claimed = co_await claim_draft_provider_operation(account_id, now_millis());
    if (!claimed) co_return std::unexpected(std::move(claimed.error()));
    if (!*claimed) break;
    DraftProviderOp op = std::move(**claimed);
    if (op.provider_kind != provider::ProviderKind::Gmail) co_return std::unexpected(std::string(kNonGmailOperation));
    bool hand_on = true;
    // An operation claimed in a later stage keeps the snapshot it was prepared with and goes
    // straight on to Gmail.
    if (op.stage == "preparing") {
      auto prepared = co_await prepare_gmail_draft_operation(op);
      if (!prepared) co_return std::unexpected(std::move(prepared.error()));
      hand_on = *prepared;
    }
    if (hand_on) {
      auto processed = co_await process_gmail_draft_operation(op, api, access_token);
      if (!processed) co_return std::unexpected(std::move(processed.error()));
    }
    ++summary.processed;
    // Runs after each operation, so progress shows even if a later one ends the pass with an
    // error.
    co_await refresh_and_announce(account_id, "Provider draft transition committed but account health refresh failed");
  }

  PageScan scan(account_id, api, access_token);
  auto scanned = co_await scan.run();
  if (!scanned) {
    // Remote failures come here with their own code already recorded by the scan, failed database
    // steps without one, hence the "if empty" form.
    account_health::set_draft_scan_error_if_empty(account_id, "DRAFT_SCAN_LOCAL_STATE_FAILED");
    co_await refresh_and_announce(account_id, "Failed remote draft pass could not refresh account health");
    co_return std::unexpected(std::move(scanned.error()));
  }
  // An unchanged page needs no new counts; the scan has already announced its own state changes.
  if (scanned->changed) {
    co_await refresh_and_announce(account_id, "Remote draft import committed but account health refresh failed");
  }
  summary.more = scanned->more;
  co_return summary;
}

// An account that does not apply (blank id, no key, no activity granted, no such account, not
// Gmail) gives an empty summary, not an error. Only a token failure or a failure inside the pass
// is reported.
asio::awaitable<PassResult> process_gmail_account(std::string account_id) {
  const std::string id(text::trim_unicode(account_id));
  if (id.empty()) co_return PassSummary{};
  const auto key = account_lifecycle::account_key(id);
  if (!key) co_return PassSummary{};
  // Kept in a local variable so that the activity spans the whole pass, network calls included,
  // and not just this statement.
  auto activity = account_lifecycle::begin_account_activity(*key, std::nullopt);
  if (!activity) co_return PassSummary{};
  const auto account = account::get_account(id);
  if (!account) co_return PassSummary{};
  const auto kind = provider::from_wire(account->provider);
  if (!kind || *kind != provider::ProviderKind::Gmail) co_return PassSummary{};
  // Fetched once, before anything is claimed: without a token no operation is touched. The same
  // token serves the queue and the scan.
  auto token = co_await account::ensure_gmail_access_token(id);
  if (!token) co_return std::unexpected(sync_types::SyncError::from_credential_envelope(token.error()).debug_message());
  // Passes the trimmed id, the one the lookups above used, rather than the raw argument.
  co_return co_await process_account_with_api(id, GmailDraftApi::gmail(), std::move(*token));
}

}  // namespace pimo::draft_sync
