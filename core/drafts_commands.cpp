/*
 * Answers the composer's draft commands: a handler checks and reads its parameters, runs the
 * database or file work as a separate task, and turns the result into a response envelope. Results
 * come in layers, the outer failure for the task and the inner one for the work it did, so they
 * are unwrapped from the outside in. Upsert, delete and conflict resolution recount account health
 * inside the store task and hand that result to after_change once the task has returned. Values
 * needed for the reply are kept apart from those moved into the task. No mutable state is kept
 * here between calls.
 */
#include "core/drafts_commands.h"

#include <limits>

#include "core/account.h"
#include "core/account_health.h"
#include "core/composer_attachments.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/draft_sync.h"
#include "core/drafts_store.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/imap_draft_sync.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::drafts {

namespace {

namespace asio = boost::asio;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

CoreResponseEnvelope validation(std::string code, std::string message) {
  return handler_support::validation_failed(std::move(code), std::move(message));
}
// For requests that are well formed but clash with the draft's present state: the same domain code
// as a validation failure, told apart by status 409.
CoreResponseEnvelope refused(std::string code, std::string message) {
  return handler_support::failure(errors::DomainCode::ValidationFailed, std::move(code), 409, std::move(message));
}
// Every failure sent through here carries the LocalDbLocked domain code, interrupted attachment
// work included; only the provider code and the text tell the causes apart.
CoreResponseEnvelope store_failed(std::string code, std::string text) {
  return handler_support::store_failed(errors::DomainCode::LocalDbLocked, std::move(code), std::move(text));
}

CoreResponseEnvelope draft_id_required() { return validation("DRAFT_ID_REQUIRED", "draftId required"); }

// A JSON string of at least one character, as sent.
std::optional<std::string> required_id(const json& params, std::string_view key) {
  auto value = handler_support::read_raw_string(params, key);
  // The id is not trimmed, so one blank counts as an id and is looked up as sent.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The provider whose worker keeps the account's drafts: Gmail or an IMAP
// kind. Unknown accounts, unknown providers and Microsoft have none.
std::optional<DraftProviderTarget> sync_target(std::string_view account_id) {
  auto record = account::get_account(account_id);
  if (!record) return std::nullopt;
  auto kind = provider::from_wire(record->provider);
  // Only Microsoft is excluded by name. A provider kind added later would count as a draft target
  // here, and wake_worker would send it to the IMAP worker unless both places are changed.
  if (!kind || *kind == provider::ProviderKind::Microsoft) return std::nullopt;
  return DraftProviderTarget{std::string(account_id), *kind};
}

// Looks the account up again instead of taking a target, so a caller may ask for a wake on any
// account: one without a draft worker is passed over silently.
void wake_worker(std::string_view account_id) {
  auto target = sync_target(account_id);
  if (!target) return;
  if (target->kind == provider::ProviderKind::Gmail) {
    draft_sync::wake_gmail_account(account_id);
  } else {
    imap_draft_sync::wake_imap_account(account_id);
  }
}

// What follows a committed change, in this order: the health recount (run
// by the change's own store task on its connection; only logged when it
// failed), the event, then the wake.
using Recount = std::expected<void, std::string>;
void after_change(const std::string& account_id, const Recount& recount, bool wake, std::string_view warning) {
  // The change is already stored at this point, so a failed recount must not hold back the event
  // or the wake.
  if (!recount) {
    logging::logger("pimo::draft_sync")
        .warn("{} account_id={} error_class=health_refresh error={}", warning, account_id, recount.error());
  }
  events::emit_drafts_changed(account_id);
  if (wake) wake_worker(account_id);
}

// ---- drafts.upsert parameters ----

// A recipient element that would not survive the stored comma-joined form
// (it would come back as several entries) or could reach a header line: a
// line break or NUL anywhere, a comma outside double quotes ("Doe, Jane"
// <jane@x.test> is one recipient), or an unclosed quote.
bool unsafe_recipient(std::string_view address) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and NUL would pass.
  if (address.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return true;
  bool quoted = false;
  for (const char c : address) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) return true;
  }
  return quoted;
}

// Reads the lists with the same helper as joined_list, so the entries checked are the ones later
// joined and stored. One bad entry in any of the three lists refuses the whole save.
bool recipients_refused(const json& params) {
  for (std::string_view key : {"to", "cc", "bcc"}) {
    for (const auto& address : handler_support::read_raw_string_list(params, key)) {
      if (unsafe_recipient(address)) return true;
    }
  }
  return false;
}

std::string joined_list(const json& params, std::string_view key) {
  return join_recipients(handler_support::read_raw_string_list(params, key));
}

// DraftContent has no absent state for the subject and the bodies, so a missing key and an empty
// string give the same content and the same content hash.
std::string text_or_empty(const json& params, std::string_view key) {
  return handler_support::read_raw_string(params, key).value_or(std::string());
}

// Accepts the null pointer that in_reply_to_rfc_message_id_param returns when neither spelling has
// a value. The type is tested first because get_ref throws on anything but a string. A value of
// white space alone counts as none.
std::optional<std::string> trimmed_value(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto trimmed = text::trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Absent or null: none; a JSON integer from 0 to the largest signed 64-bit
// value: that value; anything else is refused (the outer nullopt).
std::optional<std::optional<std::int64_t>> base_revision(const json& params) {
  const json* value = handler_support::field(params, "baseRevision");
  // The inner empty optional means "no base revision given", which is valid; callers must keep it
  // apart from the outer empty one, which means refused.
  if (!value || value->is_null()) return std::optional<std::int64_t>{};
  // Must come before the signed test: is_number_integer is also true for unsigned values, and
  // reading a large one as signed would turn it negative. 9223372036854775807 is accepted,
  // 9223372036854775808 is refused.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  // Reached only by integers held as signed, such as -1, which is refused. A number written as 5.0
  // is held as floating point and falls through to the refusal below.
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return std::optional<std::int64_t>(n);
  }
  return std::nullopt;
}

// Fills everything except base_revision and attachments_json, which handle_upsert sets after their
// own checks. The account, thread and message ids are taken as sent, while the identity,
// idempotency key, queue id and answered Message-ID are trimmed. Recipients must have passed
// recipients_refused before this joins them.
DraftUpsertInput upsert_input(std::string draft_id, const json& params) {
  DraftUpsertInput input;
  input.draft_id = std::move(draft_id);
  DraftContent& c = input.content;
  c.recipients_to = joined_list(params, "to");
  c.recipients_cc = joined_list(params, "cc");
  c.recipients_bcc = joined_list(params, "bcc");
  c.subject = text_or_empty(params, "subject");
  c.body_text = text_or_empty(params, "bodyText");
  c.body_html = text_or_empty(params, "bodyHtml");
  c.account_id = handler_support::read_raw_string(params, "accountId");
  c.from_identity_id = handler_support::read_trimmed_string(params, "fromIdentityId");
  input.send_idempotency_key = handler_support::read_trimmed_string(params, "sendIdempotencyKey");
  input.source_unknown_queue_id = handler_support::read_trimmed_string(params, "sourceUnknownQueueId");
  c.in_reply_to_thread_id = handler_support::read_raw_string(params, "inReplyToThreadId");
  c.in_reply_to_message_id = handler_support::read_raw_string(params, "inReplyToMessageId");
  c.in_reply_to_rfc_message_id = trimmed_value(in_reply_to_rfc_message_id_param(params));
  return input;
}

// One entry with the key is enough to send the whole list through the separate task; the key's
// value is not looked at. Anything that is not an array gives false, so its check is left to the
// save's task.
bool has_inline_content(const json& attachments) {
  if (!attachments.is_array()) return false;
  for (const auto& a : attachments) {
    if (a.is_object() && a.contains("contentBase64")) return true;
  }
  return false;
}

CoreResponseEnvelope attachments_interrupted() {
  return store_failed("DRAFT_ATTACHMENT_IMPORT_INTERRUPTED", "Attachment import ended before the draft could be saved");
}

// The revision conflict and deletion texts name the stored revision, or 0 when the error carries
// none. Only the Store kind leaves the switch and is reported as a store failure with the store's
// own text.
CoreResponseEnvelope upsert_error(const DraftUpsertError& error) {
  using Kind = DraftUpsertError::Kind;
  switch (error.kind) {
    case Kind::RevisionConflict:
      return refused("DRAFT_REVISION_CONFLICT", "Draft changed since this save started; current revision is " +
                                                    std::to_string(error.revision.value_or(0)));
    case Kind::Deleted:
      return refused("DRAFT_DELETED", "Draft was deleted at local revision " +
                                          std::to_string(error.revision.value_or(0)) +
                                          "; stale autosave was rejected");
    case Kind::AccountChange:
      return refused("DRAFT_ACCOUNT_CHANGE_REQUIRES_MIGRATION",
                     "A provider-linked draft must be removed from its current account before changing accounts");
    case Kind::ConflictPending:
      return refused("DRAFT_CONFLICT_REQUIRES_RESOLUTION",
                     "Choose which retained draft version to keep before editing or sending");
    case Kind::Store:
      break;
  }
  return store_failed("DRAFT_UPSERT_FAILED", error.text);
}

// Runs `work` on the blocking pool; none when the task ended abnormally.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> on_blocking_pool(F work) {
  // Two levels of failure reach the caller: an empty optional when the task threw, and whatever
  // error the work's own return value holds. The work must return a value, since an optional of
  // void cannot exist.
  std::optional<std::invoke_result_t<F>> out;
  try {
    out.emplace(co_await runtime::spawn_blocking(std::move(work)));
  } catch (...) {
    out.reset();
  }
  co_return out;
}

}  // namespace

asio::awaitable<CoreResponseEnvelope> handle_get(const json& params) {
  auto draft_id = required_id(params, "draftId");
  if (!draft_id) co_return draft_id_required();
  // The doubled expected keeps a failure of the database task apart from a failed read, so each
  // gets its own provider code below.
  auto read = [id = std::move(*draft_id)](db::Connection& conn)
      -> std::expected<std::expected<std::optional<DraftRecord>, std::string>, std::string> {
    return read_draft(conn, id);
  };
  auto found = co_await db::spawn_db(read);
  if (!found) co_return store_failed("DB_CONN_FAILED", std::move(found.error()));
  if (!*found) co_return store_failed("DRAFT_GET_FAILED", std::move(found->error()));
  // Three states are peeled off in turn: the task, the read, then the row. An absent row is an
  // ordinary answer of the read and becomes a 404, as does a tombstone, which read_draft leaves
  // out.
  if (!**found) {
    co_return handler_support::failure(errors::DomainCode::NotFound, "DRAFT_NOT_FOUND", 404, "No draft with that id");
  }
  co_return handler_support::success(json{{"draft", to_json_object(***found)}});
}

asio::awaitable<CoreResponseEnvelope> handle_list(const json& params) {
  auto list = [account_id = handler_support::read_raw_string(params, "accountId")](db::Connection& conn)
      -> std::expected<std::expected<std::vector<DraftRecord>, DraftListError>, std::string> {
    return list_drafts(conn, account_id);
  };
  auto listed = co_await db::spawn_db(list);
  if (!listed) co_return store_failed("DB_CONN_FAILED", std::move(listed.error()));
  if (!*listed) {
    // Indexed by DraftListError::Stage, so the order must match the enum: Prepare is 0, Query 1
    // and Decode 2, and a decode failure therefore answers DRAFT_LIST_DECODE_FAILED. A new stage
    // needs an entry at the same position.
    static constexpr const char* kCodes[] = {"DRAFT_LIST_PREP_FAILED", "DRAFT_LIST_QUERY_FAILED",
                                             "DRAFT_LIST_DECODE_FAILED"};
    const auto& error = listed->error();
    co_return store_failed(kCodes[static_cast<int>(error.stage)], error.text);
  }
  json drafts = json::array();
  for (const auto& draft : **listed) drafts.push_back(to_json_object(draft));
  co_return handler_support::success(json{{"drafts", std::move(drafts)}});
}

asio::awaitable<CoreResponseEnvelope> handle_upsert(const json& params) {
  auto draft_id = required_id(params, "draftId");
  if (!draft_id) co_return draft_id_required();
  // Recipients are stored joined by ",": an entry that holds a comma outside
  // quotes or a line break would come back as several entries or reach a
  // header.
  if (recipients_refused(params)) {
    co_return validation("DRAFT_RECIPIENT_INVALID", "Recipients must be single addresses without commas or line breaks");
  }
  DraftUpsertInput input = upsert_input(std::move(*draft_id), params);
  // Read here but judged only after the attachment step, which fixes which error wins when both
  // are wrong.
  const auto revision = base_revision(params);
  const json* given = handler_support::field(params, "attachments");
  // A request without the key is saved with an empty list. The copy lets the list be moved into a
  // task without touching the request.
  std::optional<json> pending = given ? *given : json::array();

  // Inline content is written to the blob store, which takes a connection
  // of its own: such a list is made canonical in a task of its own first. A
  // list of references is checked in the save's task.
  if (!revision || has_inline_content(*pending)) {
    // A bad base revision also takes this branch, so a fault in the attachments is answered before
    // the fault in the revision.
    auto canonicalize = [value = std::move(*pending)]() { return composer_attachments::canonicalize_value(value); };
    // Marks the list as dealt with. The optional still holds a moved-from value, and without the
    // reset the save's task would canonicalize that leftover and overwrite the text set below.
    pending.reset();
    auto list = co_await on_blocking_pool(std::move(canonicalize));
    if (!list) co_return attachments_interrupted();
    if (!*list) co_return validation("DRAFT_ATTACHMENT_INVALID", std::move(list->error()));
    input.content.attachments_json = composer_attachments::canonical_json(**list);
  }
  if (!revision) co_return validation("DRAFT_BASE_REVISION_INVALID", "baseRevision must be a non-negative integer");
  input.base_revision = *revision;

  // One clock reading serves both the store and the reply's updatedAtMs.
  const std::int64_t now = now_millis();
  // The account id, the target flag and the draft id are copied out here because input and target
  // are moved into the save's task, while the follow-up and the reply still need them.
  const std::optional<std::string> account_id = input.content.account_id;
  std::optional<DraftProviderTarget> target = account_id ? sync_target(*account_id) : std::nullopt;
  const bool has_target = target.has_value();
  const std::string reply_id = input.draft_id;

  // Outcome of the save's task. A default-constructed saved holds a value, not an error, so
  // interrupted and rejected must be looked at first; otherwise a save that never ran would read
  // as a success.
  struct SaveRun {
    bool interrupted = false;
    std::optional<std::string> rejected;
    std::expected<DraftSaveOutcome, DraftUpsertError> saved;
    Recount recount;
  };
  // Mutable because the task writes the canonical attachment text into its own captured input
  // before saving.
  auto save = [input = std::move(input), pending = std::move(pending), target = std::move(target), now,
               account_id](db::Connection& conn) mutable -> std::expected<SaveRun, std::string> {
    SaveRun run;
    if (pending) {
      // The catch covers only the attachment check, so an exception there gives the same answer as
      // one in the separate task. Both early returns come before the upsert, so nothing is saved.
      try {
        auto list = composer_attachments::canonicalize_value(*pending);
        if (!list) {
          run.rejected = std::move(list.error());
          return run;
        }
        input.content.attachments_json = composer_attachments::canonical_json(*list);
      } catch (...) {
        run.interrupted = true;
        return run;
      }
    }
    run.saved = upsert_for_provider_in_connection(conn, input, target, now);
    // Runs only after a successful save and on the same connection. A draft without an account has
    // no counts to refresh, and its recount keeps the default success.
    if (run.saved && account_id) run.recount = account_health::refresh_draft_counts_in_connection(conn, *account_id);
    return run;
  };
  auto ran = co_await db::spawn_db(std::move(save));
  if (!ran) co_return store_failed("DB_CONN_FAILED", std::move(ran.error()));
  if (ran->interrupted) co_return attachments_interrupted();
  if (ran->rejected) co_return validation("DRAFT_ATTACHMENT_INVALID", std::move(*ran->rejected));
  const auto& saved = ran->saved;
  if (!saved) co_return upsert_error(saved.error());
  // Without an account there is neither an event nor a wake; with one, the event is sent even when
  // no provider worker keeps its drafts.
  if (account_id) after_change(*account_id, ran->recount, has_target, "Draft save committed but account health refresh failed");
  co_return handler_support::success(json{{"draftId", reply_id},
                                          {"updatedAtMs", now},
                                          {"localRevision", saved->local_revision},
                                          {"syncState", saved->sync_state}});
}

asio::awaitable<CoreResponseEnvelope> handle_delete(const json& params) {
  auto draft_id = required_id(params, "draftId");
  if (!draft_id) co_return draft_id_required();
  struct Deleted {
    std::optional<std::string> account_id;
    bool deleted = false;
    Recount recount;
  };
  // The inner failure: the provider code and its text.
  using Outcome = std::expected<Deleted, std::pair<const char*, std::string>>;
  const std::int64_t now = now_millis();
  // The id is copied, not moved, because the reply below names it again.
  auto remove = [id = *draft_id, now](db::Connection& conn) -> std::expected<Outcome, std::string> {
    // The account is read before the delete, and a failure here ends the task with the draft
    // untouched.
    auto account = delete_event_account(conn, id);
    if (!account) {
      return Outcome(std::unexpect, "DB_CONN_FAILED", "load draft provider account before delete: " + account.error());
    }
    auto deleted = delete_in_connection(conn, id, now);
    if (!deleted) return Outcome(std::unexpect, "DRAFT_DELETE_FAILED", std::move(deleted.error()));
    Deleted done{std::move(*account), *deleted, {}};
    // Depends on the account alone, not on the deleted flag: with deleted false the recount, the
    // event and the wake still follow, and the reply reports the flag as it is.
    if (done.account_id) done.recount = account_health::refresh_draft_counts_in_connection(conn, *done.account_id);
    return Outcome(std::move(done));
  };
  auto outcome = co_await db::spawn_db(std::move(remove));
  if (!outcome) co_return store_failed("DB_CONN_FAILED", std::move(outcome.error()));
  if (!*outcome) co_return store_failed(outcome->error().first, std::move(outcome->error().second));
  const Deleted& done = **outcome;
  if (done.account_id) {
    after_change(*done.account_id, done.recount, true, "Draft delete committed but account health refresh failed");
  }
  co_return handler_support::success(json{{"draftId", *draft_id}, {"deleted", done.deleted}});
}

asio::awaitable<CoreResponseEnvelope> handle_resolve_conflict(const json& params) {
  // Both ids are trimmed here, unlike the draftId of get, upsert and delete, so ids of white space
  // alone count as missing.
  auto draft_id = handler_support::read_trimmed_string(params, "draftId");
  auto group_id = handler_support::read_trimmed_string(params, "conflictGroupId");
  if (!draft_id || !group_id) {
    co_return validation("DRAFT_CONFLICT_ID_REQUIRED", "draftId and conflictGroupId are required");
  }
  auto word = handler_support::read_raw_string(params, "resolution");
  // An absent word and an unknown one end in the same answer; no resolution is assumed by default.
  auto resolution = word ? parse_conflict_resolution(*word) : std::nullopt;
  if (!resolution) {
    co_return validation("DRAFT_CONFLICT_RESOLUTION_INVALID", "resolution must be keepLocal or useRemote");
  }
  const std::int64_t now = now_millis();
  struct Resolved {
    // The inner failure is already a complete error envelope and is passed on unchanged, so its
    // code and status are chosen by resolve_conflict_reply.
    std::expected<ResolvedConflict, errors::ErrorEnvelope> outcome;
    Recount recount;
  };
  auto resolve = [id = std::move(*draft_id), group = std::move(*group_id), choice = *resolution,
                  now](db::Connection& conn) -> std::expected<Resolved, std::string> {
    Resolved run{resolve_conflict_reply(conn, id, group, choice, now), {}};
    // The request names no account, so the recount and the event take the one the resolution
    // returns.
    if (run.outcome) run.recount = account_health::refresh_draft_counts_in_connection(conn, run.outcome->account_id);
    return run;
  };
  auto resolved = co_await db::spawn_db(std::move(resolve));
  if (!resolved) co_return store_failed("DRAFT_CONFLICT_RESOLVE_FAILED", std::move(resolved.error()));
  if (!resolved->outcome) co_return handler_support::failure(std::move(resolved->outcome.error()));
  // A kept local version waits for the provider; a taken remote one is
  // already there.
  after_change(resolved->outcome->account_id, resolved->recount, *resolution == ConflictResolution::KeepLocal,
               "Draft conflict resolved but account health refresh failed");
  co_return handler_support::success(std::move(resolved->outcome->reply));
}

asio::awaitable<CoreResponseEnvelope> handle_import_attachment(const json& params) {
  std::optional<std::string> source;
  if (auto raw = handler_support::read_raw_string(params, "sourcePath")) {
    auto trimmed = text::trim_unicode(*raw);
    // The limit is in bytes and applies after trimming, so surrounding blanks do not count. A path
    // that is too long gets the same answer as a missing one.
    if (!trimmed.empty() && trimmed.size() <= composer_attachments::kMaxSourcePathBytes) source = std::string(trimmed);
  }
  if (!source) co_return validation("DRAFT_ATTACHMENT_SOURCE_REQUIRED", "Attachment source path is required");
  auto filename = required_id(params, "filename");
  if (!filename) co_return validation("DRAFT_ATTACHMENT_FILENAME_REQUIRED", "Attachment filename is required");
  // The length must be given: a view built from the bare literal would be empty, and a search for
  // an empty text succeeds at position 0, which would refuse every filename.
  constexpr std::string_view kNul("\0", 1);
  if (filename->find(kNul) != std::string::npos) {
    co_return validation("DRAFT_ATTACHMENT_FILENAME_INVALID", "Attachment filename must not contain NUL");
  }
  std::string mime_type = handler_support::read_raw_string(params, "mimeType").value_or("application/octet-stream");

  // Takes no database connection and changes no draft, so no recount, event or wake follows.
  auto copy_in = [source = std::move(*source), filename = std::move(*filename),
                  mime_type = std::move(mime_type)]() mutable {
    return composer_attachments::import_file(source, std::move(filename), std::move(mime_type));
  };
  auto imported = co_await on_blocking_pool(std::move(copy_in));
  if (!imported) {
    co_return store_failed("DRAFT_ATTACHMENT_IMPORT_INTERRUPTED", "Attachment import ended before completion");
  }
  if (!*imported) co_return validation("DRAFT_ATTACHMENT_IMPORT_FAILED", std::move(imported->error()));
  const auto& a = **imported;
  // The size and the hash are optional in the result; their keys are still written, with null
  // where there is no value.
  co_return handler_support::success(json{{"filename", a.filename},
                                          {"mimeType", a.mime_type},
                                          {"sizeBytes", a.size_bytes ? json(*a.size_bytes) : json()},
                                          {"blobSha256", a.blob_sha256 ? json(*a.blob_sha256) : json()}});
}

}  // namespace pimo::drafts
