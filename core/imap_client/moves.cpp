#include "core/imap_client/moves.h"

#include <algorithm>
#include <limits>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/identity.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/mutations.h"
#include "core/imap_client/names.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/step_commands.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

ImapError target_changed(std::string m) { return {std::move(m), ImapErrorKind::TargetChanged}; }

std::optional<std::string> identity_of(const FetchedMessage& m) {
  return immutable_message_identity_hash(m.raw, m.rfc822_size);
}

// STATUS (MESSAGES UIDNEXT UIDVALIDITY) of the destination.
asio::awaitable<ImapResult<StatusData>> destination_status(Session& session, std::string mailbox) {
  using Out = ImapResult<StatusData>;
  StatusData status;
  auto reader = [&status](Response& r) {
    if (auto* d = std::get_if<StatusData>(&r)) {
      status = std::move(*d);
      return true;
    }
    return false;
  };
  CommandLine line("STATUS");
  line.string(mailbox).raw("(MESSAGES UIDNEXT UIDVALIDITY)");
  const StepTexts texts{"STATUS destination before MOVE", "STATUS destination timed out before MOVE", std::nullopt};
  const Session::DataReader take = reader;
  auto done = co_await run_step(session, std::move(line), take, CommandLimits::standard(), texts);
  if (!done) co_return fail<StatusData>(done.error());
  co_return Out(std::move(status));
}

asio::awaitable<ImapResult<std::vector<std::uint32_t>>> search_from(Session& session, std::uint32_t uid_next) {
  using Out = ImapResult<std::vector<std::uint32_t>>;
  std::vector<std::uint32_t> found;
  auto reader = [&found](Response& r) {
    if (auto* d = std::get_if<SearchData>(&r)) {
      found.insert(found.end(), d->numbers.begin(), d->numbers.end());
      return true;
    }
    return false;
  };
  CommandLine line("UID");
  line.atom("SEARCH").raw("UID " + std::to_string(uid_next) + ":*");
  const StepTexts texts{"destination UID SEARCH during MOVE proof", "destination UID SEARCH timed out during MOVE proof",
                        std::nullopt};
  const Session::DataReader take = reader;
  auto done = co_await run_step(session, std::move(line), take, CommandLimits::with_literal(64 * 1024, kSearchLineCap),
                                texts);
  if (!done) co_return fail<std::vector<std::uint32_t>>(done.error());
  co_return Out(std::move(found));
}

}  // namespace

asio::awaitable<ImapResult<std::vector<FetchedMessage>>> fetch_identity_headers(Session& session,
                                                                               std::vector<std::uint32_t> uids) {
  using Out = ImapResult<std::vector<FetchedMessage>>;
  if (uids.empty()) co_return Out(std::vector<FetchedMessage>{});
  auto* s = &session;
  auto op = [s, &uids]() -> asio::awaitable<Out> {
    std::vector<FetchedMessage> out;
    for (std::size_t start = 0; start < uids.size(); start += kIdentityFetchChunk) {
      auto end = std::min(uids.size(), start + kIdentityFetchChunk);
      std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                       uids.begin() + static_cast<std::ptrdiff_t>(end));
      CommandLine line("UID");
      line.atom("FETCH").raw(uid_set_text(chunk)).raw(kIdentityFetchItems);
      auto tag = co_await s->send(line);
      if (!tag) co_return Out(std::unexpected(classify_fetch_error("UID FETCH", tag.error())));
      auto reader = [&out](Response& r) {
        auto* f = std::get_if<FetchData>(&r);
        if (!f) return false;
        if (auto m = build_fetched_message(*f)) out.push_back(std::move(*m));
        return true;
      };
      auto done = co_await s->complete(*tag, reader, ParseLimits{kHeaderLiteralCap, 1024 * 1024});
      if (!done) co_return Out(std::unexpected(classify_fetch_error("UID FETCH stream", done.error())));
    }
    co_return Out(std::move(out));
  };
  auto done = co_await deadlines::with_deadline<Out>(Step::MetadataFetch, op());
  if (!done.completed()) co_return fail<std::vector<FetchedMessage>>(ImapError::network("UID FETCH timed out"));
  co_return std::move(*done.value);
}

namespace {

// The destination's UIDs from the plan's UIDNEXT whose identity is
// `identity`, with the destination selected; none when its UIDVALIDITY is
// not the plan's. IncompleteSnapshot leaves the session usable.
asio::awaitable<ImapResult<std::optional<std::vector<std::uint32_t>>>> matches_in_destination(
    Session& session, const MovePlan& plan, const std::string& identity, std::string_view during) {
  using Found = std::optional<std::vector<std::uint32_t>>;
  using Out = ImapResult<Found>;
  const std::string when(during);
  const StepTexts destination_texts{"SELECT destination during " + when,
                                    "SELECT destination timed out during " + when, std::nullopt};
  auto destination = co_await select_for_step(session, plan.destination, false, destination_texts);
  if (!destination) co_return fail<Found>(destination.error());
  if (destination->uid_validity.value_or(0) != plan.destination_uidvalidity) co_return Out(Found{});
  auto found = co_await search_from(session, plan.destination_uidnext);
  if (!found) co_return fail<Found>(found.error());
  std::vector<std::uint32_t> uids;
  for (auto uid : *found)
    if (uid >= plan.destination_uidnext) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  if (uids.size() > kMoveProofWindow) {
    co_return fail<Found>({"destination " + when + " window exceeded the bounded metadata limit",
                           ImapErrorKind::IncompleteSnapshot});
  }
  std::vector<std::uint32_t> matches;
  for (std::size_t start = 0; start < uids.size(); start += kMoveProofPage) {
    auto end = std::min(uids.size(), start + kMoveProofPage);
    std::vector<std::uint32_t> page(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                    uids.begin() + static_cast<std::ptrdiff_t>(end));
    auto fetched = co_await fetch_identity_headers(session, page);
    if (!fetched) co_return fail<Found>(fetched.error());
    std::vector<std::uint32_t> answered;
    for (const auto& m : *fetched) answered.push_back(m.uid);
    if (!uid_snapshot_covers(page, answered)) {
      co_return fail<Found>({"destination " + when + " omitted a requested UID", ImapErrorKind::IncompleteSnapshot});
    }
    for (const auto& m : *fetched) {
      auto found_identity = identity_of(m);
      if (found_identity && *found_identity == identity) matches.push_back(m.uid);
    }
  }
  co_return Out(Found(std::move(matches)));
}

}  // namespace

asio::awaitable<ImapResult<std::string>> ensure_destination_mailbox(Session& session, std::vector<std::string> candidates,
                                                                    std::string role) {
  using Out = ImapResult<std::string>;
  auto listed = co_await list_mailboxes(session, candidates, role);
  if (!listed) co_return fail<std::string>(listed.error());
  if (*listed) co_return Out(std::move(**listed));
  const auto lowered = text::ascii_lower(role);
  if (lowered != "drafts" && lowered != "archive" && lowered != "sent") {
    std::string names;
    for (const auto& c : candidates) names += (names.empty() ? "" : ", ") + c;
    co_return fail<std::string>(ImapError::protocol("none of the configured destination mailboxes exist (" + names + ")"));
  }
  if (candidates.empty()) co_return fail<std::string>(ImapError::protocol("no destination mailbox name available"));
  auto chosen = std::find_if(candidates.begin(), candidates.end(),
                             [&](const std::string& c) { return text::ascii_lower(c) == lowered; });
  const std::string& name = chosen != candidates.end() ? *chosen : candidates.front();
  auto wire = imap_mailbox_wire_name(name);
  CommandLine line("CREATE");
  line.string(wire);
  const StepTexts texts{"CREATE destination mailbox", "CREATE destination mailbox timed out",
                        "CREATE destination mailbox failed: "};
  const Session::DataReader none;
  auto created = co_await run_step(session, std::move(line), none, CommandLimits::standard(), texts);
  if (!created) co_return fail<std::string>(created.error());
  co_return Out(std::move(wire));
}

asio::awaitable<ImapResult<MovePlan>> prepare_move(MovePreparationRequest request) {
  using Out = ImapResult<MovePlan>;
  if (request.uid == 0) co_return fail<MovePlan>(target_changed("IMAP MOVE source UID is invalid"));
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return fail<MovePlan>(connection.error());
  auto& session = *connection->session;
  const StepTexts select_texts{"SELECT source mailbox before MOVE", "SELECT source mailbox timed out before MOVE",
                               std::nullopt};
  auto selected = co_await select_for_step(session, request.mailbox, false, select_texts);
  if (!selected) co_return fail<MovePlan>(selected.error());
  if (selected->uid_validity.value_or(0) != request.uid_validity) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<MovePlan>(target_changed("source UIDVALIDITY changed before IMAP MOVE"));
  }
  auto fetched = co_await fetch_identity_headers(session, single_uid(request.uid));
  if (!fetched) co_return fail<MovePlan>(fetched.error());
  std::optional<std::string> identity;
  if (!fetched->empty()) identity = identity_of(fetched->front());
  if (!identity) co_return fail<MovePlan>(target_changed("source UID vanished before IMAP MOVE"));
  if (request.expected_identity && *request.expected_identity != *identity) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<MovePlan>(target_changed("source UID identity changed before IMAP MOVE"));
  }
  auto destination = co_await ensure_destination_mailbox(session, request.candidates, request.role);
  if (!destination) co_return fail<MovePlan>(destination.error());
  if (text::ascii_lower(*destination) == text::ascii_lower(request.mailbox)) {
    co_await logout_ignoring(std::move(*connection));
    co_return Out(MovePlan{*identity, request.mailbox, request.uid_validity, 0, true});
  }
  auto status = co_await destination_status(session, *destination);
  if (!status) co_return fail<MovePlan>(status.error());
  const auto validity = status->uid_validity.value_or(0);
  const auto next = status->uid_next.value_or(0);
  if (validity == 0 || next == 0) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<MovePlan>(ImapError::protocol("destination omitted UIDVALIDITY or UIDNEXT before MOVE"));
  }
  auto ended = co_await logout_session(std::move(*connection));
  if (!ended) co_return fail<MovePlan>(ended.error());
  co_return Out(MovePlan{std::move(*identity), std::move(*destination), validity, next});
}

asio::awaitable<ImapResult<MoveProof>> prove_move(MoveProofRequest request) {
  using Out = ImapResult<MoveProof>;
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return fail<MoveProof>(connection.error());
  auto& session = *connection->session;
  MoveProof proof;
  const StepTexts source_texts{"SELECT source mailbox during MOVE proof",
                               "SELECT source mailbox timed out during MOVE proof", std::nullopt};
  auto source = co_await select_for_step(session, request.mailbox, false, source_texts);
  if (!source) co_return fail<MoveProof>(source.error());
  proof.source_uidvalidity_matches = source->uid_validity.value_or(0) == request.uid_validity;
  if (proof.source_uidvalidity_matches) {
    auto fetched = co_await fetch_identity_headers(session, single_uid(request.uid));
    if (!fetched) co_return fail<MoveProof>(fetched.error());
    if (!fetched->empty()) {
      proof.source_present = true;
      auto identity = identity_of(fetched->front());
      proof.source_identity_matches = identity && *identity == request.expected_identity;
    }
  }
  auto found = co_await matches_in_destination(session, request.plan, request.expected_identity, "MOVE proof");
  if (!found) {
    if (found.error().kind == ImapErrorKind::IncompleteSnapshot) co_await logout_ignoring(std::move(*connection));
    co_return fail<MoveProof>(found.error());
  }
  proof.destination_uidvalidity_matches = found->has_value();
  if (*found) {
    proof.destination_matches = (*found)->size();
    if ((*found)->size() == 1) proof.destination_uid = (*found)->front();
  }
  auto ended = co_await logout_session(std::move(*connection));
  if (!ended) co_return fail<MoveProof>(ended.error());
  co_return Out(proof);
}

std::optional<std::uint32_t> copied_uid(const ResponseCode& code, std::uint32_t destination_uidvalidity,
                                        std::uint32_t source_uid) {
  if (code.name != "COPYUID" || code.number != destination_uidvalidity || source_uid == 0) return std::nullopt;
  if (code.uid_set != std::to_string(source_uid)) return std::nullopt;
  const std::string& set = code.uid_set2;
  if (set.empty() || set.size() > 10 || set.front() == '0' ||
      !std::all_of(set.begin(), set.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto uid = std::stoull(set);
  if (uid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(uid);
}

asio::awaitable<ImapResult<std::optional<std::uint32_t>>> move_and_locate(LocatedMoveRequest request) {
  using Place = std::optional<std::uint32_t>;
  using Out = ImapResult<Place>;
  if (request.uid == 0) co_return fail<Place>(target_changed("IMAP MOVE source UID is invalid"));
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return fail<Place>(connection.error());
  auto& session = *connection->session;
  auto selected = co_await select_mailbox(session, request.mailbox, false);
  if (!selected) co_return fail<Place>(selected.error());  // dropped without LOGOUT
  const auto server = selected->uid_validity.value_or(0);
  if (server != request.uid_validity) {
    co_await logout_ignoring(std::move(*connection));
    co_return fail<Place>(uid_validity_mismatch(server, request.uid_validity));
  }
  MoveTo move;
  move.candidates.push_back(request.plan.destination);
  move.role = request.role;
  auto moved = co_await move_selected(session, std::to_string(request.uid), std::move(move));
  if (!moved) {
    if (moved.error().kind != ImapErrorKind::Network) co_await logout_ignoring(std::move(*connection));
    co_return fail<Place>(moved.error());
  }
  if (moved->copyuid) {
    if (auto uid = copied_uid(*moved->copyuid, request.plan.destination_uidvalidity, request.uid)) {
      co_await logout_after_change(std::move(*connection), "mailbox change");
      co_return Out(*uid);
    }
  }
  // The move stands whatever this search finds; a failed search only leaves
  // the new place unknown.
  auto found = co_await matches_in_destination(session, request.plan, request.expected_identity, "MOVE proof");
  if (!found) {
    logging::logger("pimo::sync").warn("IMAP move applied; its destination UID is unknown ({})",
                                       kind_name(found.error().kind));
    if (found.error().kind != ImapErrorKind::Network) co_await logout_ignoring(std::move(*connection));
    co_return Out(Place{});
  }
  co_await logout_after_change(std::move(*connection), "mailbox change");
  if (*found && (*found)->size() == 1) co_return Out((*found)->front());
  co_return Out(Place{});
}

}  // namespace pimo::imap_client
