#include "core/imap_draft_sync/inspection.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/imap_client/inspection.h"
#include "core/imap_draft_sync/transport.h"
#include "core/runtime.h"

namespace pimo::imap_draft_sync {

namespace {

namespace ic = imap_client;
using json = nlohmann::json;
using Bound = std::function<ic::InspectionAnswer()>;

constexpr std::string_view kOperations[] = {"draft-inspect",   "draft-scan-window", "draft-probe-message-id",
                                            "draft-probe-uid", "draft-append",      "draft-remove"};

json proof_value(const ic::ImapDraftRemote& p) {
  return {{"messageId", p.message_id ? json(*p.message_id) : json(nullptr)},
          {"rawHash", p.raw_hash},
          {"size", p.source.size()},
          {"uid", p.uid}};
}

json proofs_value(const std::vector<ic::ImapDraftRemote>& proofs) {
  json out = json::array();
  for (const auto& p : proofs) out.push_back(proof_value(p));
  return out;
}

template <class T, class F>
ic::InspectionAnswer read_answer(const DraftResult<T>& r, F&& value) {
  ic::InspectionAnswer a;
  a.ok = r.has_value();
  if (r) a.result = value(*r);
  else a.error = ic::inspection_error(r.error());
  return a;
}

ic::InspectionAnswer write_answer(const DraftWriteResult& r, bool with_source_absent) {
  ic::InspectionAnswer a;
  a.ok = r.has_value();
  if (r) {
    a.result = nullptr;
    return a;
  }
  a.error = ic::inspection_error(r.error().error);
  a.error["outcomeUnknown"] = r.error().outcome_unknown;
  if (with_source_absent) {
    a.error["sourceAbsent"] = r.error().source_absent;
    a.error["sourceChanged"] = r.error().source_changed;
  }
  return a;
}

template <class T>
T run(std::function<asio::awaitable<T>()> body) {
  return runtime::run_blocking_future<T>(std::move(body));
}

// The request bound to its transport call.
Bound bind_operation(std::string_view operation, const json& request, ImapDraftAccess access,
           std::shared_ptr<ProductionImapDraftTransport> transport) {
  using ic::inspection_u32;
  if (operation == "draft-inspect") {
    const bool writable = request.at("writable").get<bool>();
    return [=]() {
      using R = DraftResult<std::optional<DraftsMailboxInfo>>;
      auto r = run<R>([&]() { return transport->inspect(access, writable); });
      return read_answer(r, [](const std::optional<DraftsMailboxInfo>& info) {
        if (!info) return json(nullptr);
        return json{{"mailbox", info->mailbox},
                    {"uidNext", info->uid_next},
                    {"uidValidity", info->uid_validity},
                    {"uidplus", info->uidplus}};
      });
    };
  }
  const auto mailbox = request.at("mailbox").get<std::string>();
  const auto validity = inspection_u32(request.at("uidValidity"));
  if (operation == "draft-scan-window") {
    const auto first = inspection_u32(request.at("firstUid"));
    const auto last = inspection_u32(request.at("lastUid"));
    return [=]() {
      auto r = run<DraftResult<DraftScanWindow>>(
          [&]() { return transport->scan_window(access, mailbox, validity, first, last); });
      return read_answer(r, [](const DraftScanWindow& w) {
        return json{{"coveredThrough", w.covered_through}, {"proofs", proofs_value(w.proofs)}};
      });
    };
  }
  if (operation == "draft-probe-message-id") {
    const auto min_uid = inspection_u32(request.at("minUid"));
    const auto message_id = request.at("messageId").get<std::string>();
    return [=]() {
      auto r = run<DraftResult<std::vector<ic::ImapDraftRemote>>>(
          [&]() { return transport->probe_message_id(access, mailbox, validity, min_uid, message_id); });
      return read_answer(r, proofs_value);
    };
  }
  if (operation == "draft-probe-uid") {
    const auto uid = inspection_u32(request.at("uid"));
    return [=]() {
      auto r = run<DraftResult<std::optional<ic::ImapDraftRemote>>>(
          [&]() { return transport->probe_uid(access, mailbox, validity, uid); });
      return read_answer(r, [](const std::optional<ic::ImapDraftRemote>& p) {
        return p ? proof_value(*p) : json(nullptr);
      });
    };
  }
  const auto message_id = request.at("messageId").get<std::string>();
  const auto content_hash = request.at("contentHash").get<std::string>();
  if (operation == "draft-append") {
    const auto& b = request.at("blob");
    const blob_store::StoredBlob blob{b.at("sha256").get<std::string>(), b.at("size").get<std::uint64_t>()};
    return [=]() {
      auto r = run<DraftWriteResult>(
          [&]() { return transport->append(access, mailbox, validity, blob, message_id, content_hash); });
      return write_answer(r, false);
    };
  }
  const auto uid = inspection_u32(request.at("uid"));
  return [=]() {
    auto r = run<DraftWriteResult>(
        [&]() { return transport->remove(access, mailbox, validity, uid, message_id, content_hash); });
    return write_answer(r, true);
  };
}

}  // namespace

bool is_draft_operation(std::string_view operation) {
  return std::find(std::begin(kOperations), std::end(kOperations), operation) != std::end(kOperations);
}

std::optional<std::string> run_draft_inspection(std::string_view operation, std::string_view request_json,
                                                const std::filesystem::path& storage_root, std::string& usage_error) {
  if (!is_draft_operation(operation)) {
    usage_error = "unknown imap operation";
    return std::nullopt;
  }
  json request = json::parse(request_json, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    usage_error = "the request is not a JSON object";
    return std::nullopt;
  }
  auto connection = ic::read_inspection_connection(request, usage_error);
  if (!connection) return std::nullopt;
  auto transport =
      std::make_shared<ProductionImapDraftTransport>(blob_store::StoreContext{storage_root, {}, nullptr});
  Bound bound;
  try {
    bound = bind_operation(operation, request, ImapDraftAccess{std::move(*connection)}, std::move(transport));
  } catch (const std::exception& e) {
    usage_error = "invalid " + std::string(operation) + " request: " + e.what();
    return std::nullopt;
  }
  return ic::answer_inspection(bound);
}

}  // namespace pimo::imap_draft_sync
