#include "core/draft_sync_support.h"

#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/account_oauth.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/draft_sync_queue.h"
#include "core/gmail_drafts.h"
#include "core/gmail_upload.h"
#include "core/runtime.h"

namespace pimo::draft_sync {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

// The largest source the tool stores for an upload.
constexpr std::uint64_t kSupportSourceLimit = 512ULL * 1024 * 1024;

// Request members: a text, an optional text (absent or null is none), an
// integer, a flag. False when present with the wrong type.
bool support_text(const json& r, const char* key, std::string& out) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool support_optional_text(const json& r, const char* key, std::optional<std::string>& out) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool support_integer(const json& r, const char* key, std::int64_t& out) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

bool support_optional_integer(const json& r, const char* key, std::optional<std::int64_t>& out) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

json text_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
template <class I>
json number_or_null(const std::optional<I>& value) {
  return value ? json(*value) : json(nullptr);
}

json op_json(const DraftProviderOp& op) {
  return json{{"opId", op.op_id},
              {"draftId", op.draft_id},
              {"accountId", op.account_id},
              {"action", as_word(op.action)},
              {"desiredLocalRevision", op.desired_local_revision},
              {"contentHash", text_or_null(op.content_hash)},
              {"targetRawHash", text_or_null(op.target_raw_hash)},
              {"targetThreadId", text_or_null(op.target_thread_id)},
              {"expectedRemoteHash", text_or_null(op.expected_remote_hash)},
              {"providerDraftId", text_or_null(op.provider_draft_id)},
              {"providerMessageId", text_or_null(op.provider_message_id)},
              {"rfcMessageId", op.rfc_message_id},
              {"hasRawMessage", op.raw_message.has_value()},
              {"rawMessageBlobSha256", text_or_null(op.raw_message_blob_sha256)},
              {"rawMessageSizeBytes", number_or_null(op.raw_message_size_bytes)},
              {"stage", op.stage},
              {"attemptCount", op.attempt_count},
              {"providerKind", provider::as_wire(op.provider_kind)}};
}

std::string store_failure(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

template <class T>
T run_async(std::function<asio::awaitable<T>()> body) {
  return runtime::run_blocking_future<T>(std::move(body));
}

json draft_failure_json(const gmail_drafts::GmailDraftFailure& f) {
  return json{{"code", f.code},
              {"status", number_or_null(f.status)},
              {"class", static_cast<int>(f.failure_class)},
              {"retryable", f.retryable}};
}

json upload_failure_json(const gmail_upload::GmailUploadFailure& f) {
  return json{{"code", f.code},
              {"status", number_or_null(f.status)},
              {"class", static_cast<int>(f.failure_class)},
              {"afterUpload", f.after_upload}};
}

std::string failed_call(json failure) { return json{{"ok", false}, {"failure", std::move(failure)}}.dump(); }

std::optional<std::string> access_token_for(const std::string& account_id, std::string& failure) {
  std::function<asio::awaitable<account::OAuthResult<std::string>>()> body = [account_id] {
    return account::ensure_gmail_access_token(account_id);
  };
  auto token = run_async(body);
  if (!token) {
    failure = json{{"ok", false},
                   {"error", "access token: " + token.error().domain_code + " " +
                                 token.error().provider_code.value_or("")}}
                  .dump();
    return std::nullopt;
  }
  return *token;
}

std::optional<std::string> upload_operation(const json& request, const std::string& token, std::string& usage_error) {
  std::string target_word;
  std::optional<std::string> draft_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> source_path;
  std::optional<std::string> blob_sha256;
  std::optional<std::int64_t> size_bytes;
  if (!support_text(request, "target", target_word) || !support_optional_text(request, "draftId", draft_id) ||
      !support_optional_text(request, "threadId", thread_id) ||
      !support_optional_text(request, "sourcePath", source_path) ||
      !support_optional_text(request, "blobSha256", blob_sha256) ||
      !support_optional_integer(request, "sizeBytes", size_bytes) ||
      (!source_path && (!blob_sha256 || !size_bytes || *size_bytes < 0)) ||
      (target_word == "update" && !draft_id)) {
    usage_error =
        R"(upload needs {"accountId","target":"create"|"update"|"send","draftId"?,"threadId"?, and "sourcePath" or "blobSha256"+"sizeBytes"})";
    return std::nullopt;
  }
  gmail_upload::UploadResult<gmail_upload::GmailResumableUpload> target =
      std::unexpected(gmail_upload::GmailUploadFailure{});
  json metadata;
  if (target_word == "create") {
    target = gmail_upload::GmailResumableUpload::draft_create();
    metadata = gmail_drafts::GmailDraftApi::draft_upload_metadata(thread_id);
  } else if (target_word == "update") {
    target = gmail_upload::GmailResumableUpload::draft_update(*draft_id);
    metadata = gmail_drafts::GmailDraftApi::draft_upload_metadata(thread_id);
  } else if (target_word == "send") {
    target = gmail_upload::GmailResumableUpload::message_send();
    metadata = json::object();
    if (thread_id) metadata["threadId"] = *thread_id;
  } else {
    usage_error = R"(the upload target is "create", "update" or "send")";
    return std::nullopt;
  }
  if (!target) return failed_call(upload_failure_json(target.error()));
  std::string sha;
  std::uint64_t size = 0;
  if (source_path) {
    auto stored = blob_store::store_file(*source_path, kSupportSourceLimit);
    if (!stored) return store_failure("store the upload source: " + stored.error());
    sha = stored->sha256;
    size = stored->size_bytes;
  } else {
    sha = *blob_sha256;
    size = static_cast<std::uint64_t>(*size_bytes);
  }
  std::function<asio::awaitable<gmail_upload::UploadResult<json>>()> body = [t = *target, token, metadata, sha, size] {
    return gmail_upload::upload_message(t, token, metadata, sha, size);
  };
  auto uploaded = run_async(body);
  if (!uploaded) {
    auto out = json{{"ok", false}, {"blobSha256", sha}, {"failure", upload_failure_json(uploaded.error())}};
    return out.dump();
  }
  return json{{"ok", true}, {"blobSha256", sha}, {"result", std::move(*uploaded)}}.dump();
}

}  // namespace

std::optional<std::string> run_gmail_drafts_operation(std::string_view operation, std::string_view request_json,
                                                      std::string& usage_error) {
  auto request = json::parse(request_json, nullptr, false);
  std::string account_id;
  if (!request.is_object() || !support_text(request, "accountId", account_id)) {
    usage_error = R"(the request is a JSON object with "accountId")";
    return std::nullopt;
  }
  const auto api = gmail_drafts::GmailDraftApi::gmail();
  if (operation == "list") {
    std::int64_t page_size = 0;
    std::optional<std::string> page_token;
    std::optional<std::string> query;
    if (!support_integer(request, "pageSize", page_size) || !support_optional_text(request, "pageToken", page_token) ||
        !support_optional_text(request, "query", query)) {
      usage_error = R"(list needs {"accountId","pageSize","pageToken"?,"query"?})";
      return std::nullopt;
    }
    std::string failure;
    auto token = access_token_for(account_id, failure);
    if (!token) return failure;
    const auto size = static_cast<std::uint16_t>(std::clamp<std::int64_t>(page_size, 0, 65'535));
    std::function<asio::awaitable<gmail_drafts::GmailDraftResult<gmail_drafts::GmailDraftListPage>>()> body =
        [api, t = *token, page_token, query, size] { return gmail_drafts::list_drafts(api, t, page_token, query, size); };
    auto page = run_async(body);
    if (!page) return failed_call(draft_failure_json(page.error()));
    return json{{"ok", true}, {"page", record::to_value(*page)}}.dump();
  }
  if (operation == "get" || operation == "delete") {
    std::string draft_id;
    if (!support_text(request, "draftId", draft_id)) {
      usage_error = std::string(operation) + R"( needs {"accountId","draftId"})";
      return std::nullopt;
    }
    std::string failure;
    auto token = access_token_for(account_id, failure);
    if (!token) return failure;
    if (operation == "get") {
      std::function<asio::awaitable<gmail_drafts::GmailDraftResult<gmail_drafts::GmailDraftResource>>()> body =
          [api, t = *token, draft_id] { return gmail_drafts::get_draft(api, t, draft_id); };
      auto draft = run_async(body);
      if (!draft) return failed_call(draft_failure_json(draft.error()));
      return json{{"ok", true}, {"draft", record::to_value(*draft)}}.dump();
    }
    std::function<asio::awaitable<gmail_drafts::GmailDraftResult<void>>()> body = [api, t = *token, draft_id] {
      return gmail_drafts::delete_draft(api, t, draft_id);
    };
    auto deleted = run_async(body);
    if (!deleted) return failed_call(draft_failure_json(deleted.error()));
    return json{{"ok", true}}.dump();
  }
  if (operation == "upload") {
    std::string failure;
    auto token = access_token_for(account_id, failure);
    if (!token) return failure;
    return upload_operation(request, *token, usage_error);
  }
  usage_error = "unknown gmail-drafts operation";
  return std::nullopt;
}

namespace {

using QueueAnswer = std::expected<json, std::string>;

// Runs one blocking store step on a pooled connection.
QueueAnswer on_connection(const std::function<QueueAnswer(db::Connection&)>& step) {
  auto pooled = db::conn();
  if (!pooled) return std::unexpected(pooled.error());
  return step(pooled->get());
}

template <class T>
QueueAnswer awaited(std::function<asio::awaitable<std::expected<T, std::string>>()> body,
                    const std::function<json(const T&)>& shown) {
  auto done = run_async(body);
  if (!done) return std::unexpected(std::move(done.error()));
  return shown(*done);
}

QueueAnswer awaited_void(std::function<asio::awaitable<std::expected<void, std::string>>()> body) {
  auto done = run_async(body);
  if (!done) return std::unexpected(std::move(done.error()));
  return json{{"ok", true}};
}

json count_json(const std::int64_t& n) { return json{{"ok", true}, {"count", n}}; }

std::optional<QueueAnswer> plan_queue(std::string_view operation, const json& r, std::string& usage_error) {
  auto usage = [&usage_error](const char* text) -> std::optional<QueueAnswer> {
    usage_error = text;
    return std::nullopt;
  };
  if (operation == "claim") {
    std::string account_id;
    std::int64_t now = 0;
    if (!support_text(r, "accountId", account_id) || !support_integer(r, "nowMs", now)) {
      return usage(R"(claim needs {"accountId","nowMs"})");
    }
    std::function<asio::awaitable<std::expected<std::optional<DraftProviderOp>, std::string>>()> body =
        [account_id, now] { return claim_draft_provider_operation(account_id, now); };
    std::function<json(const std::optional<DraftProviderOp>&)> shown = [](const std::optional<DraftProviderOp>& op) {
      return json{{"ok", true}, {"op", op ? op_json(*op) : json(nullptr)}};
    };
    return awaited(body, shown);
  }
  if (operation == "prepared") {
    std::string op_id;
    PreparedSnapshot s;
    if (!support_text(r, "opId", op_id) || !support_optional_text(r, "blobSha256", s.blob_sha256) ||
        !support_optional_integer(r, "sizeBytes", s.size_bytes) ||
        !support_optional_text(r, "targetRawHash", s.target_raw_hash) ||
        !support_optional_text(r, "targetThreadId", s.target_thread_id) ||
        !support_optional_text(r, "expectedRemoteHash", s.expected_remote_hash) ||
        !support_optional_text(r, "providerDraftId", s.provider_draft_id) ||
        !support_optional_text(r, "providerMessageId", s.provider_message_id)) {
      return usage(R"(prepared needs {"opId","blobSha256"?,"sizeBytes"?,"targetRawHash"?,...})");
    }
    return awaited_void([op_id, s] { return persist_prepared_draft_provider_snapshot(op_id, s); });
  }
  if (operation == "stage") {
    std::string op_id;
    std::string stage;
    std::int64_t delay = 0;
    std::optional<std::string> code;
    auto terminal = r.find("terminal");
    if (!support_text(r, "opId", op_id) || !support_text(r, "stage", stage) || !support_integer(r, "delayMs", delay) ||
        !support_optional_text(r, "code", code) || terminal == r.end() || !terminal->is_boolean()) {
      return usage(R"(stage needs {"opId","stage","delayMs","code","terminal"})");
    }
    const bool is_terminal = terminal->get<bool>();
    return awaited_void(
        [op_id, stage, delay, code, is_terminal] { return update_draft_provider_stage(op_id, stage, delay, code, is_terminal); });
  }
  if (operation == "submit") {
    std::string op_id;
    if (!support_text(r, "opId", op_id)) return usage(R"(submit needs {"opId"})");
    return awaited_void([op_id] { return mark_draft_provider_submission(op_id); });
  }
  if (operation == "migrate") {
    std::string op_id;
    std::string sha;
    std::int64_t size = 0;
    if (!support_text(r, "opId", op_id) || !support_text(r, "blobSha256", sha) || !support_integer(r, "sizeBytes", size)) {
      return usage(R"(migrate needs {"opId","blobSha256","sizeBytes"})");
    }
    return awaited_void([op_id, sha, size] { return migrate_legacy_draft_mime_evidence(op_id, sha, size); });
  }
  if (operation == "snapshot") {
    std::string draft_id;
    if (!support_text(r, "draftId", draft_id)) return usage(R"(snapshot needs {"draftId"})");
    std::function<asio::awaitable<std::expected<std::optional<drafts::DraftRecord>, std::string>>()> body =
        [draft_id] { return load_draft_provider_snapshot(draft_id); };
    std::function<json(const std::optional<drafts::DraftRecord>&)> shown =
        [](const std::optional<drafts::DraftRecord>& d) {
          return json{{"ok", true}, {"draft", d ? drafts::to_json_object(*d) : json(nullptr)}};
        };
    return awaited(body, shown);
  }
  if (operation == "sync-state") {
    std::string draft_id;
    std::string state;
    if (!support_text(r, "draftId", draft_id) || !support_text(r, "syncState", state)) {
      return usage(R"(sync-state needs {"draftId","syncState"})");
    }
    return awaited_void([draft_id, state] { return update_draft_sync_state(draft_id, state); });
  }
  if (operation == "complete-upsert") {
    std::string op_id;
    std::string draft_id;
    std::string message_id;
    std::int64_t now = 0;
    if (!support_text(r, "opId", op_id) || !support_text(r, "providerDraftId", draft_id) ||
        !support_text(r, "providerMessageId", message_id) || !support_integer(r, "nowMs", now)) {
      return usage(R"(complete-upsert needs {"opId","providerDraftId","providerMessageId","nowMs"})");
    }
    return on_connection([&](db::Connection& conn) -> QueueAnswer {
      auto op = load_op_in_connection(conn, op_id);
      if (!op) return std::unexpected("load draft provider operation: " + op.error());
      if (!*op) return std::unexpected(std::string("draft provider operation disappeared before completion"));
      auto done = complete_upsert_in_connection(conn, **op, draft_id, message_id, now);
      if (!done) return std::unexpected(std::move(done.error()));
      return json{{"ok", true}};
    });
  }
  if (operation == "complete-delete") {
    std::string draft_id;
    if (!support_text(r, "draftId", draft_id)) return usage(R"(complete-delete needs {"draftId"})");
    return on_connection([&](db::Connection& conn) -> QueueAnswer {
      auto done = complete_delete_in_connection(conn, draft_id);
      if (!done) return std::unexpected(std::move(done.error()));
      return json{{"ok", true}};
    });
  }
  if (operation == "access-recovery" || operation == "resume") {
    std::string account_id;
    std::string kind;
    std::int64_t now = 0;
    if (!support_text(r, "accountId", account_id) || !support_text(r, "kind", kind) ||
        !support_integer(r, "nowMs", now)) {
      return usage(R"(access-recovery and resume need {"accountId","kind","nowMs"})");
    }
    const bool recovery = operation == "access-recovery";
    return on_connection([&](db::Connection& conn) -> QueueAnswer {
      auto n = recovery ? claim_draft_access_recovery_in_connection(conn, account_id, kind,
                                                                    saturating_add(now, kAccessVerificationWindowMs), now)
                        : resume_drafts_after_verified_access_in_connection(conn, account_id, kind, now);
      if (!n) return std::unexpected(std::move(n.error()));
      return count_json(*n);
    });
  }
  usage_error = "unknown draft-queue operation";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_draft_queue_operation(std::string_view operation, std::string_view request_json,
                                                     std::string& usage_error) {
  auto request = json::parse(request_json, nullptr, false);
  if (!request.is_object()) {
    usage_error = "the request is not a JSON object";
    return std::nullopt;
  }
  auto answer = plan_queue(operation, request, usage_error);
  if (!answer) return std::nullopt;
  if (!*answer) return store_failure(answer->error());
  return (*answer)->dump();
}

}  // namespace pimo::draft_sync
