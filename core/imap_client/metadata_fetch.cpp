#include "core/imap_client/metadata_fetch.h"

#include <algorithm>
#include <utility>

#include "core/events.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/selection.h"

namespace pimo::imap_client {
namespace {

using Messages = std::vector<FetchedMessage>;
constexpr std::chrono::milliseconds kFailureLogout{30'000};

// A command refused by the server (or not written at all) leaves the answers
// of the other commands in flight readable; a broken stream does not.
bool leaves_stream_in_step(const ClientFailure& failure) {
  using K = ClientFailure::Kind;
  return failure.kind == K::No || failure.kind == K::Bad || failure.kind == K::Validate;
}

std::string uid_set(const std::vector<std::uint32_t>& uids, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(',');
    out += std::to_string(uids[i]);
  }
  return out;
}

bool ends_recovery(ImapErrorKind kind) {
  return kind == ImapErrorKind::AuthDenied || kind == ImapErrorKind::TargetChanged ||
         kind == ImapErrorKind::ImapDisabled;
}

void sort_unique(std::vector<std::uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void finish_recovery(RecoveredMetadataFetch& state) {
  std::stable_sort(state.messages.begin(), state.messages.end(),
                   [](const FetchedMessage& a, const FetchedMessage& b) { return a.uid < b.uid; });
  state.messages.erase(std::unique(state.messages.begin(), state.messages.end(),
                                   [](const FetchedMessage& a, const FetchedMessage& b) { return a.uid == b.uid; }),
                       state.messages.end());
  sort_unique(state.fallback_uids);
  sort_unique(state.failed_singletons);
}

asio::awaitable<ImapResult<RecoveredMetadataFetch>> run_recovery(const MetadataRecoveryRequest& request,
                                                                 const RecoveryPageRunner& runner) {
  using Out = ImapResult<RecoveredMetadataFetch>;
  RecoveredMetadataFetch state;
  std::optional<ImapError> remembered;
  std::vector<std::vector<std::uint32_t>> stack{request.uids};
  std::uint32_t attempts = 0;

  auto page_request = [&request](const std::vector<std::uint32_t>& uids, const std::string& items) {
    MetadataRecoveryPageRequest page;
    page.connection = request.connection;
    page.mailbox = request.mailbox;
    page.expected_uid_validity = request.expected_uid_validity;
    page.uids = uids;
    page.items = items;
    page.fetch_deadline = request.page_deadline;
    if (request.form == RecoveryPageForm::WithProgress) page.progress = ProgressTarget{request.account_id, uids.size()};
    return page;
  };
  // The budget is spent with `current` still to do: defer or fail.
  auto spent = [&](const std::vector<std::uint32_t>& current) -> Out {
    if (request.allow_deferral && state.defer_remaining_prefix(current, stack)) {
      finish_recovery(state);
      return Out(std::move(state));
    }
    if (remembered) return Out(std::unexpected(*remembered));
    return Out(std::unexpected(ImapError::network("metadata UID FETCH recovery limit reached")));
  };

  while (!stack.empty()) {
    std::vector<std::uint32_t> list = std::move(stack.back());
    stack.pop_back();
    if (list.empty()) continue;
    if (attempts >= kMetadataRecoveryAttempts) co_return spent(list);
    ++attempts;
    auto first = page_request(list, request.items);
    auto fetched = co_await runner(std::move(first));
    if (fetched) {
      for (auto& m : *fetched) state.messages.push_back(std::move(m));
      continue;
    }
    remembered = fetched.error();
    if (ends_recovery(fetched.error().kind)) co_return Out(std::unexpected(fetched.error()));
    if (list.size() >= 2) {
      std::size_t half = list.size() / 2;
      stack.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(half), list.end());
      stack.emplace_back(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(half));
      continue;
    }
    std::string reduced = without_body_structure(request.items);
    if (reduced == request.items) {
      state.failed_singletons.push_back(list.front());
      continue;
    }
    if (attempts >= kMetadataRecoveryAttempts) co_return spent(list);
    ++attempts;
    auto second = page_request(list, reduced);
    auto retried = co_await runner(std::move(second));
    if (retried) {
      for (auto& m : *retried) state.messages.push_back(std::move(m));
      state.fallback_uids.push_back(list.front());
      continue;
    }
    remembered = retried.error();
    if (ends_recovery(retried.error().kind)) co_return Out(std::unexpected(retried.error()));
    state.failed_singletons.push_back(list.front());
  }
  finish_recovery(state);
  co_return Out(std::move(state));
}

}  // namespace

std::string without_body_structure(std::string_view items) {
  constexpr std::string_view needle = " BODYSTRUCTURE";
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto found = items.find(needle, at);
    if (found == std::string_view::npos) break;
    out.append(items.substr(at, found - at));
    at = found + needle.size();
  }
  out.append(items.substr(at));
  return out;
}

asio::awaitable<ImapResult<Messages>> fetch_metadata_chunks(Session& session, const std::vector<std::uint32_t>& uids,
                                                            const std::string& items, std::chrono::milliseconds limit,
                                                            const std::optional<ProgressTarget>& progress) {
  using Out = ImapResult<Messages>;
  using Done = ImapResult<void>;
  Messages out;
  if (uids.empty()) co_return Out(std::move(out));
  out.reserve(uids.size());
  // The first failure stays the result even when the deadline passes while
  // the commands still in flight are read off.
  std::optional<ImapError> failure;
  auto* s = &session;
  auto* o = &out;
  auto* f = &failure;
  const auto* u = &uids;
  const auto* it = &items;
  const auto* p = &progress;
  auto work = [s, o, f, u, it, p]() -> asio::awaitable<Done> {
    std::uint64_t processed = 0;
    auto limits = CommandLimits::with_literal(kHeaderLiteralCap);
    auto reader = [o, p, &processed](Response& r) {
      auto* data = std::get_if<FetchData>(&r);
      if (!data) return false;
      if (auto m = build_fetched_message(std::move(*data))) {
        ++processed;
        if (*p) events::emit_sync_progress((*p)->account_id, processed, (*p)->total);
        o->push_back(std::move(*m));
      }
      return true;
    };
    // The commands of the next chunks are sent before the answers of the
    // earlier ones end, so that the server goes on while those are parsed.
    // Answers of all chunks go to one reader in the order they arrive.
    std::vector<std::string> in_flight;
    in_flight.reserve(kMetadataChunksInFlight);
    std::size_t from = 0;
    while (true) {
      while (in_flight.size() < kMetadataChunksInFlight && from < u->size()) {
        std::size_t to = std::min(u->size(), from + kMetadataChunkUids);
        CommandLine line("UID");
        line.atom("FETCH").raw(uid_set(*u, from, to)).raw(*it);
        auto tag = co_await s->send(line, limits.parse);
        if (!tag) {
          *f = classify_fetch_error("UID FETCH", tag.error());
          if (!leaves_stream_in_step(tag.error())) co_return Done(std::unexpected(**f));
          break;
        }
        in_flight.push_back(std::move(*tag));
        from = to;
      }
      if (f->has_value() || in_flight.empty()) break;
      auto ended = co_await s->complete_any(in_flight, reader, limits.parse);
      if (!ended) co_return Done(std::unexpected(classify_fetch_error("UID FETCH stream", ended.error())));
      in_flight.erase(in_flight.begin() + static_cast<std::ptrdiff_t>(ended->index));
      if (!ended->status) {
        *f = classify_fetch_error("UID FETCH stream", ended->status.error());
        break;
      }
    }
    if (!f->has_value()) co_return Done{};
    // A chunk failed with the stream still in step: the commands still in
    // flight are read off to their tagged lines (their messages dropped), so
    // the session stands between commands as after any failed command.
    auto drop = [](Response& r) { return std::holds_alternative<FetchData>(r); };
    while (!in_flight.empty()) {
      auto ended = co_await s->complete_any(in_flight, drop, limits.parse);
      if (!ended) break;
      in_flight.erase(in_flight.begin() + static_cast<std::ptrdiff_t>(ended->index));
    }
    co_return Done(std::unexpected(**f));
  };
  auto done = co_await deadlines::with_deadline<Done>(std::optional(limit), work());
  if (!done.completed()) {
    if (failure) co_return Out(std::unexpected(*failure));
    co_return Out(std::unexpected(ImapError::network("UID FETCH timed out")));
  }
  if (!*done.value) co_return Out(std::unexpected(done.value->error()));
  co_return Out(std::move(out));
}

asio::awaitable<ImapResult<Messages>> fetch_metadata_recovery_page(MetadataRecoveryPageRequest request) {
  using Out = ImapResult<Messages>;
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return Out(std::unexpected(connection.error()));
  const std::string select_timeout = "SELECT metadata recovery mailbox timed out";
  const std::string select_step = "SELECT metadata recovery mailbox";
  auto selected =
      co_await select_mailbox_as(*connection->session, request.mailbox, false, select_timeout, select_step);
  if (!selected) co_return Out(std::unexpected(selected.error()));
  if (selected->uid_validity.value_or(0) != request.expected_uid_validity) {
    (void)co_await logout_with_timeout(*connection, kFailureLogout);
    co_return Out(std::unexpected(
        ImapError{"metadata recovery mailbox changed UIDVALIDITY", ImapErrorKind::TargetChanged}));
  }
  auto fetched = co_await fetch_metadata_chunks(*connection->session, request.uids, request.items,
                                                request.fetch_deadline, request.progress);
  if (!fetched) {
    (void)co_await logout_with_timeout(*connection, kFailureLogout);
    co_return Out(std::unexpected(fetched.error()));
  }
  if (auto covered = ensure_fetch_covered(request.uids, *fetched, "metadata recovery page"); !covered) {
    (void)co_await logout_with_timeout(*connection, kFailureLogout);
    co_return Out(std::unexpected(covered.error()));
  }
  auto closed = co_await finish_read_only_stream(std::move(*connection));
  if (!closed) co_return Out(std::unexpected(closed.error()));
  co_return std::move(fetched);
}

MetadataRecoveryRequest in_place_recovery(const ImapConnectionRequest& connection, std::string mailbox,
                                          std::uint32_t uid_validity, std::vector<std::uint32_t> uids,
                                          std::string items) {
  MetadataRecoveryRequest recovery;
  recovery.connection = connection;
  recovery.mailbox = std::move(mailbox);
  recovery.expected_uid_validity = uid_validity;
  recovery.uids = std::move(uids);
  recovery.items = std::move(items);
  recovery.form = RecoveryPageForm::InPlace;
  recovery.allow_deferral = false;
  return recovery;
}

asio::awaitable<ImapResult<RecoveredMetadataFetch>> recover_metadata_uid_fetches(MetadataRecoveryRequest request,
                                                                                 RecoveryPageRunner runner) {
  using Out = ImapResult<RecoveredMetadataFetch>;
  if (!runner) runner = [](MetadataRecoveryPageRequest page) { return fetch_metadata_recovery_page(std::move(page)); };
  const auto* req = &request;
  const auto* run = &runner;
  auto work = [req, run]() -> asio::awaitable<Out> { co_return co_await run_recovery(*req, *run); };
  if (!request.overall) co_return co_await work();
  auto done = co_await deadlines::with_deadline<Out>(std::optional(request.overall->limit), work());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(request.overall->timeout_text)));
  co_return std::move(*done.value);
}

}  // namespace pimo::imap_client
