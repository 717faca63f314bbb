/*
 * Turns a JSON request into a function that runs one mailbox operation and answers in JSON. The
 * work has two stages: change_operation reads and converts the fields at once, and the function it
 * returns later blocks on the matching coroutine. Malformed requests therefore surface as
 * usage_error before any operation starts, while IMAP failures surface as the error of the answer.
 * The returned functions own copies of their inputs, so the request object need not outlive the
 * call.
 */
#include "core/imap_client/change_inspection.h"

#include "core/blob_store.h"
#include "core/imap_client/draft_sent.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/mutations.h"
#include "core/runtime.h"

namespace pimo::imap_client {
namespace {

using json = nlohmann::json;

// These names must stay in step with the branches of change_operation: a name without a branch
// ends as an unknown operation, and a branch without a name is not recognised by
// is_change_operation.
constexpr std::string_view kOperations[] = {"mutate",      "prepare-move", "prove-move",   "empty-trash",
                                            "expunge-uid", "append-sent",  "draft-sources"};

json error_value(const ImapError& e) {
  return {{"display", e.display()}, {"kind", std::string(kind_name(e.kind))}, {"message", e.message}};
}

// When T is void the value callback is discarded at compile time and never called, so callers pass
// an empty lambda and a success carries a null result.
template <class T>
InspectionAnswer answer_of(const ImapResult<T>& r, auto&& value) {
  InspectionAnswer a;
  if (r) {
    a.ok = true;
    if constexpr (std::is_void_v<T>) a.result = nullptr;
    else a.result = value(*r);
  } else {
    a.error = error_value(r.error());
  }
  return a;
}

// T has to be named by the caller, because it cannot be deduced from a lambda. The bodies passed
// in capture by reference, so they rely on this call not returning before the coroutine has
// finished.
template <class T>
T run_async(std::function<asio::awaitable<T>()> body) {
  return runtime::run_blocking_future<T>(std::move(body));
}

// One element that fails to convert throws and so rejects the whole request; an empty array gives
// an empty list.
std::vector<std::uint32_t> uid_list(const json& v) {
  std::vector<std::uint32_t> out;
  for (const auto& u : v) out.push_back(inspection_u32(u));
  return out;
}

// Accepts two shapes: a plain word such as "star", or an object such as {"moveTo": {"candidates":
// ["Trash"], "role": "trash"}}. Anything else throws, and change_operation turns that into a usage
// error.
MailboxMutation read_mutation(const json& v) {
  if (v.is_string()) {
    auto word = v.get<std::string>();
    if (word == "markRead") return MarkRead{};
    if (word == "markUnread") return MarkUnread{};
    if (word == "star") return Star{};
    if (word == "unstar") return Unstar{};
    throw std::invalid_argument("unknown mutation " + word);
  }
  const auto& m = v.at("moveTo");
  return MoveTo{m.at("candidates").get<std::vector<std::string>>(), m.at("role").get<std::string>()};
}

json plan_value(const MovePlan& p) {
  json v = {{"destination", p.destination},
            {"destinationUidnext", p.destination_uidnext},
            {"destinationUidvalidity", p.destination_uidvalidity},
            {"sourceIdentity", p.source_identity}};
  // Written only when true, so a missing key means false.
  if (p.already_there) v["alreadyThere"] = true;
  return v;
}

// Reads back the keys that plan_value writes, apart from alreadyThere. The values are positional:
// the two strings and the two numbers sit side by side, so swapping a pair would still compile.
MovePlan read_plan(const json& v) {
  return {v.at("sourceIdentity").get<std::string>(), v.at("destination").get<std::string>(),
          inspection_u32(v.at("destinationUidvalidity")), inspection_u32(v.at("destinationUidnext"))};
}

// What is reported about a draft: the message bytes are represented by their hash and length only.
struct DraftSourceView {
  std::optional<std::string> message_id;
  std::string raw_hash;
  std::size_t size = 0;
  std::uint32_t uid = 0;
};

// The parameters are taken by value because the coroutine can be suspended and must own what it
// uses after resuming.
asio::awaitable<ImapResult<std::vector<DraftSourceView>>> draft_sources(ImapConnectionRequest request,
                                                                        std::string mailbox,
                                                                        std::uint32_t uid_validity,
                                                                        std::vector<std::uint32_t> uids,
                                                                        blob_store::StoreContext store) {
  using Out = ImapResult<std::vector<DraftSourceView>>;
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return Out(std::unexpected(connection.error()));
  auto selected = co_await select_draft_mailbox(*connection->session, mailbox, "Draft proof", uid_validity, true);
  if (!selected) co_return Out(std::unexpected(selected.error()));
  auto remotes = co_await fetch_draft_source(*connection->session, uids, store);
  if (!remotes) co_return Out(std::unexpected(remotes.error()));
  std::vector<DraftSourceView> out;
  // One view is made for each source that came back, in that order, and not for each requested
  // UID.
  for (const auto& r : *remotes) out.push_back({r.message_id, r.raw_hash, r.source.size(), r.uid});
  co_await logout_best_effort(std::move(*connection));
  co_return Out(std::move(out));
}

// Only the root is supplied; the other members are left empty or null. It is called when an
// operation runs, not when the request is read.
blob_store::StoreContext store_at(const std::filesystem::path& root) { return {root, {}, nullptr}; }

}  // namespace

// The match is exact and case-sensitive.
bool is_change_operation(std::string_view operation) {
  return std::find(std::begin(kOperations), std::end(kOperations), operation) != std::end(kOperations);
}

std::optional<std::function<InspectionAnswer()>> change_operation(std::string_view operation,
                                                                  const nlohmann::json& request,
                                                                  ImapConnectionRequest connection,
                                                                  std::filesystem::path storage_root,
                                                                  std::string& usage_error) {
  // The handler covers only the reading of fields. The returned functions run after this scope has
  // been left, so an exception thrown while they run is not turned into a usage error here.
  try {
    if (operation == "mutate") {
      // Braced initialisers are evaluated from left to right, so with several bad fields the first
      // one in this order is the one reported.
      MutationRequest r{connection, request.at("mailbox").get<std::string>(), inspection_u32(request.at("uidValidity")),
                        uid_list(request.at("uids")), read_mutation(request.at("mutation"))};
      // The function keeps its own copy of the request, and the inner lambda refers to that copy.
      // Each call starts the operation afresh.
      return [r]() {
        auto out = run_async<ImapResult<void>>([&r]() { return apply_mutation(r); });
        return answer_of(out, [] {});
      };
    }
    if (operation == "prepare-move") {
      // The empty optional holds the place of the expected identity, so that the values after it
      // land in the right members.
      MovePreparationRequest r{connection,
                               request.at("mailbox").get<std::string>(),
                               request.at("candidates").get<std::vector<std::string>>(),
                               request.at("role").get<std::string>(),
                               std::nullopt,
                               inspection_u32(request.at("uidValidity")),
                               inspection_u32(request.at("uid"))};
      // A missing key and an explicit null both mean that no identity is expected; a value of
      // another type still throws.
      if (auto it = request.find("expectedIdentity"); it != request.end() && !it->is_null())
        r.expected_identity = it->get<std::string>();
      return [r]() {
        auto out = run_async<ImapResult<MovePlan>>([&r]() { return prepare_move(r); });
        return answer_of(out, plan_value);
      };
    }
    if (operation == "prove-move") {
      // The "plan" field has the form that prepare-move returns as its result, so that result can
      // be passed back unchanged.
      MoveProofRequest r{connection,
                         request.at("mailbox").get<std::string>(),
                         request.at("expectedIdentity").get<std::string>(),
                         read_plan(request.at("plan")),
                         inspection_u32(request.at("uidValidity")),
                         inspection_u32(request.at("uid"))};
      return [r]() {
        auto out = run_async<ImapResult<MoveProof>>([&r]() { return prove_move(r); });
        // A successful answer means that the checks ran, not that they held; the caller has to
        // look at each flag.
        return answer_of(out, [](const MoveProof& p) {
          return json{{"destinationMatches", p.destination_matches},
                      {"destinationUidvalidityMatches", p.destination_uidvalidity_matches},
                      {"sourceIdentityMatches", p.source_identity_matches},
                      {"sourcePresent", p.source_present},
                      {"sourceUidvalidityMatches", p.source_uidvalidity_matches}};
        });
      };
    }
    if (operation == "empty-trash") {
      EmptyTrashRequest r{connection, request.at("mailbox").get<std::string>(), std::nullopt};
      // Optional, as the identity is in prepare-move: missing or null leaves it unset.
      if (auto it = request.find("uidValidity"); it != request.end() && !it->is_null()) r.uid_validity = inspection_u32(*it);
      return [r]() {
        auto out = run_async<ImapResult<std::uint64_t>>([&r]() { return empty_trash(r); });
        return answer_of(out, [](std::uint64_t n) { return json(n); });
      };
    }
    if (operation == "expunge-uid") {
      // Unlike in prepare-move, the expected identity is required here, and a request without it
      // is refused.
      VerifiedCleanupRequest r{connection, request.at("mailbox").get<std::string>(),
                               request.at("expectedIdentity").get<std::string>(), inspection_u32(request.at("uidValidity")),
                               inspection_u32(request.at("uid"))};
      return [r]() {
        auto out = run_async<ImapResult<void>>([&r]() { return expunge_uid_safely(r); });
        return answer_of(out, [] {});
      };
    }
    if (operation == "append-sent") {
      // The message is named by its hash and size and is not part of the request; its content is
      // looked up under storage_root when the function runs.
      const auto& b = request.at("blob");
      blob_store::StoredBlob blob{b.at("sha256").get<std::string>(), b.at("size").get<std::uint64_t>()};
      return [connection, blob, storage_root]() {
        auto out = run_async<ImapResult<void>>(
            [&]() { return append_sent_message(connection, blob, store_at(storage_root)); });
        return answer_of(out, [] {});
      };
    }
    if (operation == "draft-sources") {
      auto mailbox = request.at("mailbox").get<std::string>();
      auto validity = inspection_u32(request.at("uidValidity"));
      auto uids = uid_list(request.at("uids"));
      return [connection, mailbox, validity, uids, storage_root]() {
        auto out = run_async<ImapResult<std::vector<DraftSourceView>>>(
            [&]() { return draft_sources(connection, mailbox, validity, uids, store_at(storage_root)); });
        return answer_of(out, [](const std::vector<DraftSourceView>& list) {
          // Starting from an explicit array makes an empty list come out as [] and not as null.
          json arr = json::array();
          for (const auto& v : list)
            arr.push_back({{"messageId", v.message_id ? json(*v.message_id) : json(nullptr)},
                           {"rawHash", v.raw_hash},
                           {"size", v.size},
                           {"uid", v.uid}});
          return arr;
        });
      };
    }
  } catch (const std::exception& e) {
    // A mutation word "pin", for example, gives "invalid mutate request: unknown mutation pin".
    usage_error = std::string("invalid ") + std::string(operation) + " request: " + e.what();
    return std::nullopt;
  }
  // Reached only when no branch matched, since each branch either returns or throws.
  usage_error = "unknown imap operation";
  return std::nullopt;
}

}  // namespace pimo::imap_client
