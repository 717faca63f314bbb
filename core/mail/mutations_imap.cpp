// IMAP execution of a claimed durable mailbox change.
#include "core/db_spawn.h"
#include "core/mail/mutations_imap.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/account.h"
#include "core/logging.h"
#include "core/provider/imap_mailbox_names.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/sync_plan.h"
#include "core/sync_types.h"

namespace pimo::mail::mutations {

namespace {

using imap_client::ImapErrorKind;
using imap_client::ImapResult;

// IMAP errors carry no provider delay and no refresh flag, so the time of the next attempt comes
// from the queue's backoff alone.
MutationRemoteError remote_error(std::string kind, Disposition disposition) {
  return MutationRemoteError{std::nullopt, std::move(kind), false, disposition};
}

// A function that makes the awaitable, not the awaitable itself: run_imap_step calls it on another
// thread, so the function must own all that it uses.
template <class T>
using Step = std::function<boost::asio::awaitable<T>()>;


void log_step_failure(const imap_client::ImapError& error, std::string_view step) {
  logging::logger("pimo::mail_mutations").warn("IMAP mailbox change step failed step={} error={}", step, error.display());
}

std::unexpected<MutationRemoteError> interrupted() {
  return std::unexpected(remote_error("imap_task_interrupted", Disposition::Retryable));
}

// The result has two layers: an empty optional means the thread ended without an answer, an error
// inside it is what the IMAP step reported. The request is copied into the body because that runs
// on a blocking thread.
boost::asio::awaitable<std::expected<void, MutationRemoteError>> apply(const imap_client::MutationRequest& request,
                                                                       ImapStep step) {
  Step<ImapResult<void>> body = [request]() { return imap_client::apply_mutation(request); };
  auto done = co_await run_imap_step(body);
  if (!done) co_return interrupted();
  if (!*done) {
    log_step_failure(done->error(), "apply");
    co_return std::unexpected(imap_step_error(done->error().kind, step));
  }
  co_return std::expected<void, MutationRemoteError>{};
}

// The logical folder of the move and the mailbox names that may stand for it on the server, most
// preferred first.
struct MoveContext {
  std::string role;
  std::vector<std::string> candidates;
};

// IMAP defines UIDVALIDITY as an unsigned 32-bit number while the store holds a wider signed one.
// Unchecked, the later cast would turn 4,294,967,296 into 0 and the request would name another
// mailbox state.
bool uidvalidity_fits(const ImapMutationGroup& group) {
  return group.uidvalidity >= 0 && group.uidvalidity <= std::numeric_limits<std::uint32_t>::max();
}

// Whether a move of the group may be tried at all, checked before anything
// is sent for it.
std::expected<void, MutationRemoteError> move_allowed(const ClaimedMutation& mutation,
                                                      const std::vector<std::uint32_t>& uids,
                                                      const ImapMutationGroup& group) {
  // The hash is how the message is recognised in the destination when the server gives no new UID,
  // and it is part of the stored plan, so no move starts without it.
  if (!mutation.imap_identity_hash) {
    return std::unexpected(remote_error("imap_move_proof_context_missing", Disposition::Permanent));
  }
  // The plan and the reported place each hold a single UID. The caller has removed duplicates, so
  // {7, 7} arrives as {7} and passes, while {7, 9} and an empty list are refused.
  if (uids.size() != 1) return std::unexpected(remote_error("imap_move_target_unsafe", Disposition::Permanent));
  if (!uidvalidity_fits(group)) return std::unexpected(remote_error("imap_target_changed", Disposition::Conflicted));
  return {};
}

// The move of one mailbox group (already allowed): the plan is stored under
// the claimed revision before the MOVE goes out; the MOVE's COPYUID, or the
// message found by its identity in the destination, gives its new place.
boost::asio::awaitable<std::expected<ImapMutationDone, MutationRemoteError>> move_group(
    const ClaimedMutation& mutation, const imap_client::ImapConnectionRequest& connection, const ImapMutationGroup& group,
    const std::vector<std::uint32_t>& uids, const MoveContext& move) {
  using Out = std::expected<ImapMutationDone, MutationRemoteError>;
  // The cast keeps the value because move_allowed has checked the range; the unchecked use of
  // imap_identity_hash further down rests on the same call.
  const auto validity = static_cast<std::uint32_t>(group.uidvalidity);

  imap_client::MovePreparationRequest prepare{connection,         group.mailbox, move.candidates,
                                              move.role,          mutation.imap_identity_hash,
                                              validity,           uids.front()};
  Step<ImapResult<imap_client::MovePlan>> prepare_body = [prepare]() { return imap_client::prepare_move(prepare); };
  auto prepared = co_await run_imap_step(prepare_body);
  if (!prepared) co_return interrupted();
  if (!*prepared) {
    log_step_failure(prepared->error(), "prepare move");
    co_return Out(std::unexpected(imap_step_error(prepared->error().kind, ImapStep::PrepareMove)));
  }
  // Refers into `prepared`, which lives in the coroutine frame, so it stays valid over the awaits
  // that follow.
  const imap_client::MovePlan& chosen = **prepared;
  // Already in its destination (the undo of a move that had not reached
  // the server yet): its place is the one it has.
  if (chosen.already_there) co_return Out(ImapMovedPlace{chosen.destination, validity, uids.front(), move.role});

  // The destination's UIDVALIDITY and next UID are those from before the MOVE. IMAP gives new
  // messages UIDs from that number up, which lets a later proof tell the moved message from ones
  // that were already there.
  const ImapMovePlan plan{*mutation.imap_identity_hash, chosen.destination, chosen.destination_uidvalidity,
                          chosen.destination_uidnext};
  const std::int64_t now = now_ms();
  auto persist = [op_id = mutation.op_id, revision = mutation.revision, plan, now](db::Connection& conn) {
    return persist_imap_move_plan_in_connection(conn, op_id, revision, plan, now);
  };
  std::expected<bool, std::string> stored = std::unexpected(std::string());
  // A thrown failure becomes the same kind of error as a returned one. The MOVE goes out only
  // after the store has answered true, so an interrupted write also stops here.
  try {
    stored = co_await db::spawn_db(persist);
  } catch (...) {
    stored = std::unexpected(std::string("persist IMAP MOVE proof plan interrupted"));
  }
  if (!stored) co_return Out(std::unexpected(remote_error("local_db_unavailable", Disposition::Retryable)));
  // The plan was not taken for this op_id and revision, so nothing is sent. The failure is
  // recorded under the same revision and cannot touch a row that has moved on to another one.
  if (!*stored) co_return Out(std::unexpected(remote_error("mutation_superseded", Disposition::Retryable)));

  imap_client::LocatedMoveRequest request{connection, group.mailbox, *mutation.imap_identity_hash, chosen,
                                          move.role,  validity,      uids.front()};
  Step<ImapResult<std::optional<std::uint32_t>>> body = [request]() { return imap_client::move_and_locate(request); };
  auto done = co_await run_imap_step(body);
  if (!done) co_return interrupted();
  if (!*done) {
    log_step_failure(done->error(), "apply");
    // ApplyMove matters here: a lost connection after the MOVE was sent leaves its result open,
    // and imap_step_error then gives a conflict to be proven instead of a retry.
    co_return Out(std::unexpected(imap_step_error(done->error().kind, ImapStep::ApplyMove)));
  }
  // The MOVE succeeded but the new UID is not known. The change still counts as done; the empty
  // place tells the queue that the old location no longer holds.
  if (!**done) co_return Out(ImapMutationDone{});
  co_return Out(ImapMovedPlace{chosen.destination, chosen.destination_uidvalidity, ***done, move.role});
}

}  // namespace

// Only "UNREAD" and "STARRED" have a flag; other labels add nothing to the list. Adding "UNREAD"
// and removing "STARRED" gives MarkUnread, then Unstar. An empty list together with no destination
// makes execute_imap_mutation refuse the change.
std::vector<imap_client::MailboxMutation> imap_flag_changes(const LabelSet& adds, const LabelSet& removes) {
  std::vector<imap_client::MailboxMutation> out;
  if (adds.contains("UNREAD")) out.emplace_back(imap_client::MarkUnread{});
  if (removes.contains("UNREAD")) out.emplace_back(imap_client::MarkRead{});
  if (adds.contains("STARRED")) out.emplace_back(imap_client::Star{});
  if (removes.contains("STARRED")) out.emplace_back(imap_client::Unstar{});
  return out;
}

// With "Archive" preferred and the provider names "Archive" and "All Mail", the result is
// "Archive", "All Mail". "archive" in lower case would be kept as a third name. Without a
// preferred name the provider's order stands.
std::vector<std::string> imap_move_candidates(const std::optional<std::string>& preferred,
                                              std::span<const std::string_view> provider_names) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  if (preferred) add(*preferred);
  for (auto name : provider_names) add(name);
  return out;
}

MutationRemoteError imap_step_error(ImapErrorKind kind, ImapStep step) {
  switch (kind) {
    case ImapErrorKind::Network:
      // For flags and for the preparation a lost connection is simply retried, since repeating
      // them does no harm. A MOVE may already have been carried out, so it is parked as
      // Conflicted.
      if (step == ImapStep::ApplyMove) return remote_error("imap_move_outcome_unknown", Disposition::Conflicted);
      return remote_error("imap_network", Disposition::Retryable);
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled: return remote_error("authentication_required", Disposition::Conflicted);
    case ImapErrorKind::IncompleteSnapshot: return remote_error("imap_network", Disposition::Retryable);
    case ImapErrorKind::Protocol: return remote_error("imap_protocol_conflict", Disposition::Conflicted);
    case ImapErrorKind::TargetChanged: return remote_error("imap_target_changed", Disposition::Conflicted);
    case ImapErrorKind::UnsupportedMutation: return remote_error("imap_move_not_supported", Disposition::Permanent);
    case ImapErrorKind::LocalStorage: return remote_error("imap_local_storage", Disposition::Retryable);
  }
  // Reached only by a value that is none of the enumerators. With no default in the switch, the
  // compiler can warn when a new kind is left without a case.
  return remote_error("imap_protocol_conflict", Disposition::Conflicted);
}

// Nothing has been sent when this applies, so even a network failure is an ordinary retry here,
// unlike one during a MOVE.
MutationRemoteError imap_credentials_error(const sync_types::SyncError& error) {
  using Kind = sync_types::SyncError::Kind;
  switch (error.kind()) {
    case Kind::Network:
    case Kind::RateLimited:
    case Kind::Db: return remote_error("provider_temporarily_unavailable", Disposition::Retryable);
    case Kind::AuthDenied: return remote_error("authentication_required", Disposition::Conflicted);
    case Kind::HistoryGone: return remote_error("provider_target_changed", Disposition::Conflicted);
    case Kind::Cancelled: return remote_error("operation_cancelled", Disposition::Retryable);
    case Kind::Parse:
    case Kind::Other: return remote_error("provider_configuration_invalid", Disposition::Permanent);
  }
  return remote_error("provider_configuration_invalid", Disposition::Permanent);
}

// Local checks come first, then the credentials, then the server. Groups are worked one after
// another and the first error ends the run; what earlier groups changed on the server stays, and a
// retry starts again from the first group.
boost::asio::awaitable<std::expected<ImapMutationDone, MutationRemoteError>> execute_imap_mutation(
    ClaimedMutation mutation) {
  using Out = std::expected<ImapMutationDone, MutationRemoteError>;
  // The mailbox groups below are looked up by one message id, so a change aimed at a thread has
  // nothing to resolve to.
  if (mutation.target_kind != "message") {
    co_return Out(std::unexpected(remote_error("imap_mutation_target_unsafe", Disposition::Permanent)));
  }
  const std::string account_id = mutation.account_id;
  auto find = [account_id]() { return account::lookup_account(account_id); };
  auto account = co_await runtime::spawn_blocking(find);
  std::optional<provider::ProviderKind> kind;
  // A missing account and an unknown provider name both leave `kind` empty and end in the same
  // permanent error.
  if (account) kind = provider::from_wire(account->provider);
  if (!kind || !provider::is_imap_kind(*kind)) {
    co_return Out(std::unexpected(remote_error("provider_configuration_invalid", Disposition::Permanent)));
  }

  // Every flag delta of the merged sets is applied; a move stores them in
  // the source mailbox first, so that they travel with the message.
  const auto flags = imap_flag_changes(mutation.add_label_ids, mutation.remove_label_ids);
  std::optional<MoveContext> move;
  if (auto destination = logical_destination_for_labels(mutation.add_label_ids, mutation.remove_label_ids)) {
    auto read_preferred = [account_id, folder = *destination]() {
      return sync_imap::read_preferred_mailbox_from_state(account_id, folder);
    };
    auto preferred = co_await runtime::spawn_blocking(read_preferred);
    move = MoveContext{*destination, imap_move_candidates(preferred, provider::imap_mailbox_names::imap_mailbox_candidates(
                                                                           *kind, *destination))};
  } else if (flags.empty()) {
    // Labels that name neither a flag nor a folder give nothing to send. Reporting success instead
    // would delete the queue row without any effect on the server.
    co_return Out(std::unexpected(remote_error("imap_mutation_not_supported", Disposition::Permanent)));
  }

  auto load = [account_id, message_id = mutation.message_id](db::Connection& conn) {
    return imap_mutation_groups_for_message(conn, account_id, message_id);
  };
  std::expected<std::vector<ImapMutationGroup>, std::string> groups = std::unexpected(std::string());
  try {
    groups = co_await db::spawn_db(load);
  } catch (...) {
    groups = std::unexpected(std::string("load IMAP mutation groups interrupted"));
  }
  if (!groups) co_return Out(std::unexpected(remote_error("local_db_unavailable", Disposition::Retryable)));
  // No known mailbox holds the message. That is a conflict and not a retry, because waiting alone
  // does not supply a location.
  if (groups->empty()) co_return Out(std::unexpected(remote_error("imap_target_changed", Disposition::Conflicted)));

  auto resolve = [account_id]() { return sync_imap::resolve_credentials(account_id); };
  auto credentials = co_await runtime::spawn_blocking(resolve);
  if (!credentials) co_return Out(std::unexpected(imap_credentials_error(credentials.error())));
  const auto connection = sync_imap::connection_request(*credentials);

  ImapMutationDone placed;
  for (const auto& group : *groups) {
    // Sorted first because std::unique only drops equal neighbours: {9, 7, 9} becomes {7, 9}. The
    // size test in move_allowed then counts distinct UIDs.
    std::vector<std::uint32_t> uids = group.uids;
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // Checked before this group's flags go out, so a move that is refused leaves the flags of the
    // group as they were.
    if (move) {
      if (auto allowed = move_allowed(mutation, uids, group); !allowed)
        co_return Out(std::unexpected(std::move(allowed.error())));
    }
    if (!flags.empty()) {
      // A move has had this check in move_allowed; here it covers changes that consist of flags
      // only, before the cast below.
      if (!uidvalidity_fits(group)) {
        co_return Out(std::unexpected(remote_error("imap_target_changed", Disposition::Conflicted)));
      }
      for (const auto& flag : flags) {
        imap_client::MutationRequest request{connection, group.mailbox, static_cast<std::uint32_t>(group.uidvalidity),
                                             uids, flag};
        auto applied = co_await apply(request, ImapStep::ApplyFlags);
        if (!applied) co_return Out(std::unexpected(std::move(applied.error())));
      }
    }
    if (move) {
      // A message held in more than one place has no single new place.
      auto moved = co_await move_group(mutation, connection, group, uids, *move);
      if (!moved) co_return moved;
      // With one group the place is passed on; with two, each message is moved but the result is
      // empty, so the queue forgets the old location instead of recording one of the two.
      placed = groups->size() == 1 ? std::move(*moved) : ImapMutationDone{};
    }
  }
  co_return Out(std::move(placed));
}

}  // namespace pimo::mail::mutations
