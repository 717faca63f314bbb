/*
 * Changes mailboxes over IMAP: flag stores, moves, emptying the Trash and removing one verified
 * source message. The functions that take a request own their connection: they acquire it, select
 * the mailbox, compare its UIDVALIDITY with the caller's, send the commands and log out. That
 * comparison comes before the first change, because a UID means something only under the
 * UIDVALIDITY it was read with. The functions that take a Session work on the mailbox already
 * selected there and leave the connection to their caller. Once a change has been applied, a
 * failing LOGOUT is logged and not returned, so finished work is not reported as an error.
 */
#include "core/imap_client/mutations.h"

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/identity.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/step_commands.h"
#include "core/imap_client/steps.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

// .SILENT asks the server not to echo the new flags, but untagged FETCH data may still arrive, for
// instance after another client's change. Returning true takes such an answer and drops its
// content.
bool discard_fetch(Response& r) { return std::holds_alternative<FetchData>(r); }

// Removing messages also changes the mailbox's size, so EXISTS and RECENT may arrive among the
// removals. VANISHED is the form a server uses in place of EXPUNGE once QRESYNC is enabled.
bool discard_expunge(Response& r) {
  return std::holds_alternative<ExpungeData>(r) || std::holds_alternative<VanishedData>(r) ||
         std::holds_alternative<ExistsData>(r) || std::holds_alternative<RecentData>(r);
}

// A failed command leaves the session unusable: a lost or timed-out
// exchange is dropped rather than logged out.
bool session_unusable(const ImapError& e) { return e.kind == ImapErrorKind::Network; }

// UID EXPUNGE of the set with its answers under a fresh deadline.
asio::awaitable<ImapResult<void>> uid_expunge(Session& session, std::string set, StepTexts command,
                                              StepTexts response) {
  // Sending and completing are separate steps, each with its own texts, so an error tells which
  // half failed.
  CommandLine line("UID");
  line.atom("EXPUNGE").raw(set);
  auto tag = co_await send_step(session, std::move(line), std::move(command));
  if (!tag) co_return fail<void>(tag.error());
  const Session::DataReader reader = discard_expunge;
  auto done = co_await complete_step(session, *tag, reader, CommandLimits::standard(),
                                     deadlines::duration(Step::Command), std::move(response));
  if (!done) co_return fail<void>(done.error());
  co_return ImapResult<void>{};
}

// Untagged answers of a MOVE: the EXPUNGEs are dropped, an untagged OK
// with COPYUID is kept.
Session::DataReader keep_copyuid(std::optional<ResponseCode>& copyuid) {
  // The reader holds a reference, so the caller's optional must outlive the command. move_selected
  // keeps it in its own coroutine frame for that reason.
  return [&copyuid](Response& r) {
    if (auto* st = std::get_if<StatusResponse>(&r)) {
      // Only an untagged OK carrying COPYUID is taken. Other status responses, the tagged
      // completion included, are declined here.
      if (st->tag || st->status != Status::Ok || !st->code || st->code->name != "COPYUID") return false;
      copyuid = *st->code;
      return true;
    }
    return discard_expunge(r);
  };
}

// Both references must stay valid until the coroutine ends; apply_mutation holds the request and
// the set in its frame while it awaits this.
asio::awaitable<ImapResult<void>> carry_out(Session& session, const MutationRequest& request, const std::string& set) {
  if (auto item = store_item(request.mutation)) {
    const std::string flags(*item);
    co_return co_await store_uid_flags(session, set, flags);
  }
  // store_item returned nothing, so the mutation is taken to be a MoveTo. A new kind of mutation
  // without a store item would make std::get throw here. The COPYUID is dropped, as this path
  // reports only success or failure.
  auto moved = co_await move_selected(session, set, std::get<MoveTo>(request.mutation));
  if (!moved) co_return fail<void>(moved.error());
  co_return ImapResult<void>{};
}

}  // namespace

// Moves the set out of the selected mailbox with UID MOVE when the server has it, otherwise with
// UID COPY, a \Deleted flag and UID EXPUNGE. The result names the destination and carries the
// COPYUID code if the server gave one.
asio::awaitable<ImapResult<MovedTo>> move_selected(Session& session, std::string set, MoveTo move) {
  using Out = ImapResult<MovedTo>;
  if (move.candidates.empty())
    co_return fail<MovedTo>({"no destination mailbox available", ImapErrorKind::UnsupportedMutation});
  const StepTexts capability{"CAPABILITY", "CAPABILITY timed out", std::nullopt};
  auto words = co_await capabilities_step(session, capability);
  if (!words) co_return fail<MovedTo>(words.error());
  bool has_move = has_capability(*words, "MOVE");
  bool has_uidplus = has_capability(*words, "UIDPLUS");
  // UIDPLUS alone is enough because it brings UID EXPUNGE, which removes just the given UIDs; a
  // plain EXPUNGE would also remove other messages already flagged \Deleted. The check precedes
  // the destination lookup, which may create a mailbox, so a refused move creates none.
  if (!has_move && !has_uidplus)
    co_return fail<MovedTo>(
        {"safe move requires the IMAP MOVE or UIDPLUS capability", ImapErrorKind::UnsupportedMutation});
  auto destination = co_await ensure_destination_mailbox(session, move.candidates, move.role);
  if (!destination) co_return fail<MovedTo>(destination.error());
  MovedTo out{*destination, std::nullopt};
  if (has_move) {
    CommandLine line("UID");
    line.atom("MOVE").raw(set).string(*destination);
    const StepTexts texts{"UID MOVE", "UID MOVE timed out", std::nullopt};
    const Session::DataReader reader = keep_copyuid(out.copyuid);
    auto moved = co_await run_step(session, std::move(line), reader, CommandLimits::standard(), texts);
    if (!moved) co_return fail<MovedTo>(moved.error());
    // Some servers put COPYUID on the tagged OK of a MOVE.
    if (!out.copyuid && moved->code && moved->code->name == "COPYUID") out.copyuid = moved->code;
    co_return Out(std::move(out));
  }
  // The copy must succeed before anything is flagged: if it fails, the source messages are still
  // as they were.
  CommandLine copy("UID");
  copy.atom("COPY").raw(set).string(*destination);
  const StepTexts copy_texts{"UID COPY", "UID COPY timed out", std::nullopt};
  const Session::DataReader none;
  auto copied = co_await run_step(session, std::move(copy), none, CommandLimits::standard(), copy_texts);
  if (!copied) co_return fail<MovedTo>(copied.error());
  // For COPY the code comes on the tagged OK, so no data reader is needed to catch it.
  if (copied->code && copied->code->name == "COPYUID") out.copyuid = copied->code;
  const std::string deleted(kDeletedStoreItem);
  auto flagged = co_await store_uid_flags(session, set, deleted);
  if (!flagged) co_return fail<MovedTo>(flagged.error());
  const StepTexts command{"UID EXPUNGE", "UID EXPUNGE timed out", std::nullopt};
  const StepTexts response{"UID EXPUNGE response", "UID EXPUNGE response timed out", std::nullopt};
  auto expunged = co_await uid_expunge(session, set, command, response);
  if (!expunged) co_return fail<MovedTo>(expunged.error());
  co_return Out(std::move(out));
}

// The + form adds the flag and the - form removes it, leaving the message's other flags alone.
// Starring UID 7 thus becomes UID STORE 7 +FLAGS.SILENT (\Flagged). Nullopt means the mutation is
// not a flag change. The views point at string literals, so they never dangle.
std::optional<std::string_view> store_item(const MailboxMutation& mutation) {
  if (std::holds_alternative<MarkRead>(mutation)) return "+FLAGS.SILENT (\\Seen)";
  if (std::holds_alternative<MarkUnread>(mutation)) return "-FLAGS.SILENT (\\Seen)";
  if (std::holds_alternative<Star>(mutation)) return "+FLAGS.SILENT (\\Flagged)";
  if (std::holds_alternative<Unstar>(mutation)) return "-FLAGS.SILENT (\\Flagged)";
  return std::nullopt;
}

// Callers pass 0 for a server that reported no value, so the text can read "server 0, cached row
// 42".
ImapError uid_validity_mismatch(std::uint32_t server, std::uint32_t cached) {
  return {"UIDVALIDITY mismatch: server " + std::to_string(server) + ", cached row " + std::to_string(cached),
          ImapErrorKind::TargetChanged};
}

asio::awaitable<void> logout_after_change(ImapConnection connection, std::string_view operation) {
  std::string name(operation);
  auto ended = co_await logout_session(std::move(connection));
  if (!ended) {
    // The wording is chosen by exact message text: if logout_session's timeout message changes,
    // timeouts will be logged as "failed".
    const bool timed_out = ended.error().message == "LOGOUT timed out";
    logging::logger("pimo::sync").warn("IMAP {} applied; LOGOUT {} ({})", name, timed_out ? "timed out" : "failed",
                                       kind_name(ended.error().kind));
  }
}

// For paths that already have an error to return, which the outcome of LOGOUT must not replace.
asio::awaitable<void> logout_ignoring(ImapConnection connection) {
  (void)co_await logout_session(std::move(connection));
}

// Sends and completes as two steps, the answers getting their own Command deadline. The item goes
// on the line as given, so it must already be a full store item such as +FLAGS.SILENT (\Seen).
asio::awaitable<ImapResult<void>> store_uid_flags(Session& session, std::string uid_set, std::string item) {
  CommandLine line("UID");
  line.atom("STORE").raw(uid_set).raw(item);
  const StepTexts command{"UID STORE", "UID STORE timed out", std::nullopt};
  const StepTexts response{"UID STORE response", "UID STORE response timed out", std::nullopt};
  const Session::DataReader reader = discard_fetch;
  auto tag = co_await send_step(session, std::move(line), command);
  if (!tag) co_return fail<void>(tag.error());
  auto done = co_await complete_step(session, *tag, reader, CommandLimits::with_literal(kHeaderLiteralCap),
                                     deadlines::duration(Step::Command), response);
  if (!done) co_return fail<void>(done.error());
  co_return ImapResult<void>{};
}

// The same command run as a single step, with the caller's texts covering both sending and
// answers.
asio::awaitable<ImapResult<void>> store_uid_flags(Session& session, std::string uid_set, std::string item,
                                                  StepTexts texts) {
  CommandLine line("UID");
  line.atom("STORE").raw(uid_set).raw(item);
  const Session::DataReader reader = discard_fetch;
  auto done = co_await run_step(session, std::move(line), reader, CommandLimits::with_literal(kHeaderLiteralCap),
                                std::move(texts));
  if (!done) co_return fail<void>(done.error());
  co_return ImapResult<void>{};
}

// Needs a server with UIDPLUS, which this function does not check itself. Messages in the set go
// only if they are already flagged \Deleted.
asio::awaitable<ImapResult<void>> uid_expunge(Session& session, std::string uid_set, StepTexts texts) {
  CommandLine line("UID");
  line.atom("EXPUNGE").raw(uid_set);
  const Session::DataReader reader = discard_expunge;
  auto done = co_await run_step(session, std::move(line), reader, CommandLimits::standard(), std::move(texts));
  if (!done) co_return fail<void>(done.error());
  co_return ImapResult<void>{};
}

asio::awaitable<ImapResult<void>> apply_mutation(MutationRequest request) {
  // Checked before connecting, since a UID command cannot be written with an empty set.
  if (request.uids.empty()) co_return fail<void>(ImapError::protocol("no IMAP UIDs to mutate"));
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return fail<void>(connection.error());
  auto selected = co_await select_mailbox(*connection->session, request.mailbox, false);
  if (!selected) co_return fail<void>(selected.error());  // dropped without LOGOUT
  // A missing UIDVALIDITY counts as 0, so it matches only a request that also holds 0.
  const auto server = selected->uid_validity.value_or(0);
  if (server != request.uid_validity) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<void>(uid_validity_mismatch(server, request.uid_validity));
  }
  const auto set = uid_set_text(request.uids);
  auto outcome = co_await carry_out(*connection->session, request, set);
  if (!outcome) {
    // After an error such as a missing capability the exchange is still in step and can end with
    // LOGOUT. After a Network error the connection is simply destroyed on return.
    if (!session_unusable(outcome.error())) co_await logout_ignoring(std::move(*connection));
    co_return outcome;
  }
  co_await logout_after_change(std::move(*connection), "mailbox change");
  co_return outcome;
}

// Returns how many messages the server reported as expunged. The name, the Trash role and, if
// given, the UIDVALIDITY are checked before the first STORE.
asio::awaitable<ImapResult<std::uint64_t>> empty_trash(EmptyTrashRequest request) {
  using Out = ImapResult<std::uint64_t>;
  auto trimmed = text::trim_unicode(request.mailbox);
  // % and * are LIST wildcards, so a name holding them is refused. The trimmed copy serves only to
  // catch blank names; the later steps use the name as it was passed.
  if (trimmed.empty() || request.mailbox.find_first_of("%*") != std::string::npos)
    co_return fail<std::uint64_t>(ImapError::protocol("invalid mailbox name for empty mailbox"));
  const ImapError not_trash = ImapError::protocol("empty Trash target is not the server's Trash mailbox");
  // INBOX is case-insensitive in IMAP, so "Inbox" and "INBOX" are refused alike, before any
  // connection is made.
  if (text::ascii_lower(request.mailbox) == "inbox") co_return fail<std::uint64_t>(not_trash);
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return fail<std::uint64_t>(connection.error());
  auto& session = *connection->session;
  // Everything in the mailbox goes: only the server's Trash may be emptied.
  const std::vector<std::string> no_candidates;
  auto trash = co_await list_mailboxes(session, no_candidates, "trash");
  if (!trash) co_return fail<std::uint64_t>(trash.error());
  // The comparison is exact, including case. The error kind depends on the caller: TargetChanged
  // when it required the server's Trash, a protocol error otherwise.
  if (*trash && **trash != request.mailbox) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<std::uint64_t>(request.require_server_trash
                                      ? ImapError{std::string(kTrashRoleUnconfirmed), ImapErrorKind::TargetChanged}
                                      : not_trash);
  }
  // The server named no Trash. If it advertises SPECIAL-USE it could have done so, and a caller
  // that requires confirmation is refused. Without that capability no confirmation can be
  // expected, and the requested name is used.
  if (!*trash && request.require_server_trash) {
    const StepTexts capability{"CAPABILITY", "CAPABILITY timed out", std::nullopt};
    auto words = co_await capabilities_step(session, capability);
    if (!words) co_return fail<std::uint64_t>(words.error());
    if (has_capability(*words, "SPECIAL-USE")) {
      co_await logout_ignoring(std::move(*connection));
      co_return fail<std::uint64_t>({std::string(kTrashRoleUnconfirmed), ImapErrorKind::TargetChanged});
    }
  }
  const StepTexts select_texts{"SELECT Trash", "SELECT " + request.mailbox + " timed out", std::nullopt};
  auto selected = co_await select_for_step(session, request.mailbox, false, select_texts);
  if (!selected) co_return fail<std::uint64_t>(selected.error());
  if (request.uid_validity && selected->uid_validity.value_or(0) != *request.uid_validity) {
    auto server = selected->uid_validity.value_or(0);
    co_await logout_ignoring(std::move(*connection));
    co_return fail<std::uint64_t>(uid_validity_mismatch(server, *request.uid_validity));
  }
  CommandLine store("UID");
  // 1:* spans every UID in the mailbox, so no list of UIDs has to be fetched first.
  store.atom("STORE").raw("1:*").raw(kDeletedStoreItem);
  const StepTexts store_texts{"UID STORE Trash", "UID STORE Trash timed out", "UID STORE Trash failed: "};
  const StepTexts store_stream{"UID STORE item", "UID STORE Trash stream timed out", "UID STORE item: "};
  const Session::DataReader drop_fetch = discard_fetch;
  auto stored = co_await send_step(session, std::move(store), store_texts);
  if (!stored) co_return fail<std::uint64_t>(stored.error());
  auto store_done = co_await complete_step(session, *stored, drop_fetch, CommandLimits::with_literal(kHeaderLiteralCap),
                                           deadlines::duration(Step::MetadataFetch), store_stream);
  if (!store_done) co_return fail<std::uint64_t>(store_done.error());
  const StepTexts expunge_texts{"EXPUNGE Trash", "EXPUNGE Trash timed out", "EXPUNGE Trash failed: "};
  const StepTexts expunge_stream{"EXPUNGE item", "EXPUNGE Trash stream timed out", "EXPUNGE item: "};
  // Plain EXPUNGE fits here because the whole mailbox is to go, and it does not depend on UIDPLUS.
  auto expunge = co_await send_step(session, CommandLine("EXPUNGE"), expunge_texts);
  if (!expunge) co_return fail<std::uint64_t>(expunge.error());
  std::uint64_t count = 0;
  // The server sends one EXPUNGE answer per removed message, so three removals give a count of 3.
  // Size and flag updates are taken without being counted.
  const Session::DataReader counter = [&count](Response& r) {
    if (std::holds_alternative<ExpungeData>(r)) {
      // Stops at the maximum instead of wrapping round to 0.
      if (count != UINT64_MAX) ++count;
      return true;
    }
    return std::holds_alternative<ExistsData>(r) || std::holds_alternative<RecentData>(r) ||
           std::holds_alternative<FetchData>(r);
  };
  auto expunged = co_await complete_step(session, *expunge, counter, CommandLimits::standard(),
                                         deadlines::duration(Step::MetadataFetch), expunge_stream);
  if (!expunged) co_return fail<std::uint64_t>(expunged.error());
  co_await logout_after_change(std::move(*connection), "empty Trash");
  co_return Out(count);
}

// Removes one source message after proving it is still the expected one. UIDVALIDITY, identity and
// UIDPLUS are checked in that order, all before the first write, so a refusal leaves the message
// unflagged.
asio::awaitable<ImapResult<void>> expunge_uid_safely(VerifiedCleanupRequest request) {
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return fail<void>(connection.error());
  auto& session = *connection->session;
  const StepTexts select_texts{"SELECT source before verified cleanup", "SELECT source timed out before verified cleanup",
                               std::nullopt};
  auto selected = co_await select_for_step(session, request.mailbox, false, select_texts);
  if (!selected) co_return fail<void>(selected.error());
  if (selected->uid_validity.value_or(0) != request.uid_validity) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<void>({"source UIDVALIDITY changed before verified cleanup", ImapErrorKind::TargetChanged});
  }
  auto fetched = co_await fetch_identity_headers(session, single_uid(request.uid));
  if (!fetched) co_return fail<void>(fetched.error());
  std::optional<std::string> identity;
  // Fetching a UID that no longer exists succeeds with no data, so an empty answer leaves the
  // identity unset and is reported below as a vanished source.
  if (!fetched->empty()) identity = immutable_message_identity_hash(fetched->front().raw, fetched->front().rfc822_size);
  if (!identity) co_return fail<void>({"source vanished before verified cleanup", ImapErrorKind::TargetChanged});
  // Matching UIDVALIDITY and UID are not taken as enough: the hash of the headers and size must
  // also equal the one the caller recorded.
  if (*identity != request.expected_identity) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<void>({"source identity changed before verified cleanup", ImapErrorKind::TargetChanged});
  }
  const StepTexts capability{"CAPABILITY before verified cleanup", "CAPABILITY timed out before verified cleanup",
                             std::nullopt};
  auto words = co_await capabilities_step(session, capability);
  if (!words) co_return fail<void>(words.error());
  // Without UIDPLUS only a plain EXPUNGE is left, which would take every \Deleted message in the
  // mailbox along with this one.
  if (!has_capability(*words, "UIDPLUS")) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<void>({"verified source cleanup requires UIDPLUS", ImapErrorKind::UnsupportedMutation});
  }
  const auto set = std::to_string(request.uid);
  const std::string deleted(kDeletedStoreItem);
  // The flag has to come first, because UID EXPUNGE skips a message that is not marked \Deleted.
  auto flagged = co_await store_uid_flags(session, set, deleted);
  if (!flagged) co_return flagged;
  const StepTexts command{"UID EXPUNGE during verified cleanup", "UID EXPUNGE timed out during verified cleanup",
                          std::nullopt};
  const StepTexts response{"UID EXPUNGE response during verified cleanup",
                           "UID EXPUNGE response timed out during verified cleanup", std::nullopt};
  auto expunged = co_await uid_expunge(session, set, command, response);
  if (!expunged) co_return expunged;
  co_await logout_after_change(std::move(*connection), "verified cleanup");
  co_return ImapResult<void>{};
}

}  // namespace pimo::imap_client
