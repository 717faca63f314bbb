/*
 * Turns a request's text into one encoded result document with an exit code. The text is read into
 * a record, checked in a fixed order where the first broken rule decides the refusal code, and
 * reshaped into a variant holding just the chosen operation with its defaults filled in. An
 * accepted request runs inside a failure capture, whose content joins the document whether the run
 * finished or failed. A refused request returns before the capture starts and has no diagnostics.
 */
#include "core/provider_acceptance/front.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "core/logging.h"
#include "core/provider_acceptance/run.h"
#include "core/sync_runtime_diagnostics.h"
#include "core/text.h"

namespace pimo::provider_acceptance {

namespace capture = sync_runtime_diagnostics::acceptance_capture;
using nlohmann::json;

const record::Schema<PrivateRequest>& record_schema(record::Tag<PrivateRequest>) {
  using R = PrivateRequest;
  // Allocated once and never freed, so the reference stays valid even for code that runs while
  // statics are being destroyed.
  static const auto& schema = *new record::Schema<R>{
      "PrivateRequest",
      {record::required("schemaVersion", &R::schema_version), record::optional("accountId", &R::account_id),
       record::optional("accountProvider", &R::account_provider), record::optional("operation", &R::operation),
       record::optional("folder", &R::folder), record::optional("maxMessages", &R::max_messages),
       record::optional("sampleLimit", &R::sample_limit), record::optional("refreshFirst", &R::refresh_first),
       record::optional("searchQuery", &R::search_query), record::optional("pageLimit", &R::page_limit),
       record::optional("maxPages", &R::max_pages),
       record::optional("expectedVisibleThreadCount", &R::expected_visible_thread_count),
       record::optional("minimumVisibleThreadCount", &R::minimum_visible_thread_count),
       record::optional("requireNewProjection", &R::require_new_projection),
       record::optional("soakPolicy", &R::soak_policy)},
      record::strict};
  return schema;
}

namespace {

// The request is an object and its soakPolicy, when given, an object or null.
bool object_shaped(std::string_view text) {
  // Walks the top-level members without building anything, because the record reader alone would
  // also take an array. For {"soakPolicy":[1]} the peek sees an array and the answer is false
  // before the value is parsed.
  record::Reader r(text);
  if (r.peek() != record::Kind::object || !r.begin_object()) return false;
  std::string_view key;
  bool more = false;
  while (r.next_key(key, more) && more) {
    if (key == "soakPolicy") {
      const auto kind = r.peek();
      if (kind != record::Kind::object && kind != record::Kind::null) return false;
    }
    if (!r.skip_value()) return false;
  }
  return !r.failed();
}

std::unexpected<AuditFailure> refuse(std::string_view code) { return std::unexpected(failure(code)); }

bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

// Present and not blank after trimming.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t(text::trim_unicode(*value));
  // Blank text becomes absent here, so an accountId of two spaces next to a valid accountProvider
  // counts as one selector, not two.
  if (t.empty()) return std::nullopt;
  return t;
}

std::expected<AuditOperation, AuditFailure> validate_search(const PrivateRequest& r) {
  // These tests ask whether a member was given, not what it holds, so a refreshFirst of false is
  // refused here just like true.
  if (r.folder || r.max_messages || r.sample_limit || r.refresh_first || r.soak_policy)
    return refuse("SEARCH_FIELDS_INVALID");
  if (!r.search_query || blank(*r.search_query)) return refuse("SEARCH_QUERY_REQUIRED");
  Search s;
  s.query = std::string(text::trim_unicode(*r.search_query));
  // The limit counts bytes after trimming, not characters. The explicit length 3 keeps the leading
  // NUL in the set; built from the bare literal, the view would end at that NUL and be empty.
  if (s.query.size() > 4096 || s.query.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return refuse("SEARCH_QUERY_INVALID");
  s.page_limit = r.page_limit.value_or(50);
  if (s.page_limit < 1 || s.page_limit > 100) return refuse("SEARCH_PAGE_LIMIT_INVALID");
  s.max_pages = r.max_pages.value_or(100);
  if (s.max_pages < 1 || s.max_pages > 1000) return refuse("SEARCH_MAX_PAGES_INVALID");
  const auto& exact = r.expected_visible_thread_count;
  const auto& minimum = r.minimum_visible_thread_count;
  // Equal presence means both or neither was given, and exactly one is required. An exact count of
  // 0 is allowed, while a minimum starts at 1 because a minimum of 0 would hold for any result.
  if (exact.has_value() == minimum.has_value() || (exact && *exact > 250'000) ||
      (minimum && (*minimum < 1 || *minimum > 250'000)))
    return refuse("SEARCH_EXPECTATION_INVALID");
  s.expected_visible_thread_count = exact;
  s.minimum_visible_thread_count = minimum;
  s.require_new_projection = r.require_new_projection.value_or(false);
  return s;
}

std::expected<AuditOperation, AuditFailure> validate_manifest(const PrivateRequest& r) {
  if (r.search_query || r.soak_policy || r.page_limit || r.max_pages || r.expected_visible_thread_count ||
      r.minimum_visible_thread_count || r.require_new_projection)
    return refuse("MANIFEST_FIELDS_INVALID");
  Manifest m;
  // Only an absent folder falls back to inbox. " Drafts " becomes "drafts" and passes, but a blank
  // folder becomes empty text, which is not in the list, and ends in FOLDER_INVALID.
  m.folder = text::ascii_lower(text::trim_unicode(r.folder.value_or("inbox")));
  static constexpr std::array<std::string_view, 5> kFolders = {"inbox", "sent", "spam", "trash", "drafts"};
  if (std::find(kFolders.begin(), kFolders.end(), m.folder) == kFolders.end()) return refuse("FOLDER_INVALID");
  m.max_messages = r.max_messages.value_or(100'000);
  if (m.max_messages < 1 || m.max_messages > 100'000) return refuse("MAX_MESSAGES_INVALID");
  m.sample_limit = r.sample_limit.value_or(25);
  if (m.sample_limit < 1 || m.sample_limit > 100) return refuse("SAMPLE_LIMIT_INVALID");
  m.refresh_first = r.refresh_first.value_or(false);
  return m;
}

// Any member of the manifest, search or soak operations.
bool has_operation_fields(const PrivateRequest& r) {
  // refreshFirst is left out because the census accepts it; the capabilities check adds it on its
  // own. requireNewProjection counts when present, even as false.
  return r.folder || r.max_messages || r.sample_limit || r.search_query || r.page_limit || r.max_pages ||
         r.expected_visible_thread_count || r.minimum_visible_thread_count || r.require_new_projection ||
         r.soak_policy;
}

std::expected<AuditOperation, AuditFailure> validate_soak(const PrivateRequest& r) {
  if (r.folder || r.max_messages || r.sample_limit || r.refresh_first || r.search_query || r.page_limit ||
      r.max_pages || r.expected_visible_thread_count || r.minimum_visible_thread_count || r.require_new_projection)
    return refuse("SOAK_FIELDS_INVALID");
  if (!r.soak_policy) return refuse("SOAK_POLICY_REQUIRED");
  const SoakPolicyRequest& p = *r.soak_policy;
  const auto& exact = p.expected_account_count;
  const auto& minimum = p.minimum_account_count;
  if (exact.has_value() == minimum.has_value() || (exact && *exact > 1000) ||
      (minimum && (*minimum < 1 || *minimum > 1000)))
    return refuse("SOAK_ACCOUNT_EXPECTATION_INVALID");
  if (p.max_sync_age_seconds < 60 || p.max_sync_age_seconds > 604'800) return refuse("SOAK_SYNC_AGE_INVALID");
  if (p.max_runtime_diagnostics_age_seconds < 60 || p.max_runtime_diagnostics_age_seconds > 3600)
    return refuse("SOAK_RUNTIME_DIAGNOSTICS_AGE_INVALID");
  // These thresholds share one ceiling and one code, so a single loop can check them. A new
  // maximum has to be added here, with the array's size, or it goes unchecked. Zero is accepted.
  const std::array<std::uint64_t, 16> maxima = {
      p.maximum_stale_sync_account_count,       p.maximum_sync_error_account_count,
      p.maximum_draft_sync_error_account_count, p.maximum_pending_modify_count,
      p.maximum_conflicted_modify_count,        p.maximum_failed_modify_count,
      p.maximum_pending_draft_count,            p.maximum_conflicted_draft_count,
      p.maximum_failed_draft_count,             p.maximum_mailbox_sync_failure_count,
      p.maximum_pending_receive_failure_count,  p.maximum_blocked_receive_failure_count,
      p.maximum_overdue_send_count,             p.maximum_delivery_unknown_count,
      p.maximum_sent_copy_pending_count,        p.maximum_stale_provider_submitting_count};
  for (std::uint64_t m : maxima)
    if (m > 1'000'000) return refuse("SOAK_THRESHOLD_INVALID");
  return SoakHealth{p};
}

// Only the audit's own lines, on standard error: standard output carries the
// document.
class AuditLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // The base class calls this with its mutex held, so no lock is taken here. The raw payload is
  // used, which bypasses the sink's formatter.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The sink is registered with the shared logging and not with one logger, so records of other
    // loggers are dropped by name.
    if (msg.logger_name != std::string_view("pimo::provider_acceptance")) return;
    std::string line = "pimo::provider_acceptance: ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

spdlog::logger& audit_log() {
  // The initialiser runs once, even with concurrent first calls. Registering a sink on each call
  // would repeat every line.
  static spdlog::logger& lg = []() -> spdlog::logger& {
    auto sink = std::make_shared<AuditLogSink>();
    sink->set_level(spdlog::level::info);
    logging::add_sink(sink);
    return logging::logger("pimo::provider_acceptance");
  }();
  return lg;
}

std::string_view operation_word(const AuditOperation& op) {
  // Indexed by the variant's position, so the words must follow the order of the alternatives in
  // AuditOperation: index 0 is SoakHealth, index 3 MailboxCensus. A new alternative needs its word
  // at the same place.
  static constexpr std::array<std::string_view, 5> kWords = {"soakhealth", "manifest", "search", "mailboxcensus",
                                                             "imapsynccapabilities"};
  return kWords[op.index()];
}

}  // namespace

std::optional<PrivateRequest> read_private_request(std::string_view text) {
  if (!object_shaped(text)) return std::nullopt;
  auto request = record::read<PrivateRequest>(text);
  if (!request) return std::nullopt;
  return *request;
}

std::expected<AuditRequest, AuditFailure> validate_request(std::string_view storage_root, std::string_view text) {
  if (blank(storage_root)) return refuse("STORAGE_ROOT_REQUIRED");
  const auto parsed = read_private_request(text);
  if (!parsed) return refuse("REQUEST_JSON_INVALID");
  const PrivateRequest& r = *parsed;
  if (r.schema_version != 1) return refuse("REQUEST_SCHEMA_UNSUPPORTED");
  // A blank operation counts as absent and means manifest. An unknown word is kept until the
  // selector and provider checks are done, and only then gives OPERATION_INVALID.
  const std::string operation =
      text::ascii_lower(r.operation && !blank(*r.operation) ? text::trim_unicode(*r.operation) : "manifest");
  // SoakHealth is only a placeholder until the validated operation replaces it at the end; no
  // refusal path returns this object.
  AuditRequest request{SoakHealth{}, trimmed(r.account_id), std::nullopt};
  std::optional<std::string> provider_text;
  if (auto t = trimmed(r.account_provider)) provider_text = text::ascii_lower(*t);

  if (operation == "soakhealth") {
    // This tests the raw members, so even a blank accountId is refused for a soak. The branch
    // below uses the trimmed values: a blank one counts as absent, and having both or neither
    // fails.
    if (r.account_id || r.account_provider) return refuse("SOAK_ACCOUNT_SELECTOR_INVALID");
  } else if (request.account_id.has_value() == provider_text.has_value()) {
    return refuse("ACCOUNT_SELECTOR_INVALID");
  }
  if (provider_text) {
    request.provider = provider::from_wire(*provider_text);
    if (!request.provider) return refuse("ACCOUNT_PROVIDER_INVALID");
  }

  std::expected<AuditOperation, AuditFailure> op = refuse("OPERATION_INVALID");
  if (operation == "search") {
    op = validate_search(r);
  } else if (operation == "manifest") {
    op = validate_manifest(r);
  } else if (operation == "mailboxcensus") {
    op = has_operation_fields(r) ? refuse("MAILBOX_CENSUS_FIELDS_INVALID")
                                 : std::expected<AuditOperation, AuditFailure>(MailboxCensus{r.refresh_first.value_or(false)});
  } else if (operation == "imapsynccapabilities") {
    op = has_operation_fields(r) || r.refresh_first ? refuse("IMAP_SYNC_CAPABILITIES_FIELDS_INVALID")
                                                    : std::expected<AuditOperation, AuditFailure>(ImapSyncCapabilities{});
  } else if (operation == "soakhealth") {
    op = validate_soak(r);
  }
  if (!op) return std::unexpected(op.error());
  request.operation = std::move(*op);
  return request;
}

json diagnostics_value(const capture::CapturedFailures& captured) {
  return to_json_object(AcceptanceFailureCapture{"currentInvocation", captured.discarded_failures, captured.failures,
                                                 captured.discarded_authentications, captured.authentications});
}

Execution execute_private_request_json(std::string_view storage_root, std::string_view request_text) {
  auto request = validate_request(storage_root, request_text);
  if (!request) {
    audit_log().info("audit request refused code={}", request.error().code);
    return {encode_output(error_output(request.error())), 64};
  }
  // The capture brackets the run alone. It is finished before the outcome is looked at, so a
  // failed run delivers its captured failures just like a finished one.
  auto invocation = capture::begin_invocation();
  AuditOutcome outcome = run_audit(storage_root, *request);
  const auto captured = capture::finish_invocation(std::move(invocation));

  Execution execution;
  json document;
  if (const auto* done = std::get_if<AuditDocument>(&outcome)) {
    document = done->document;
    execution.exit_code = done->passed ? 0 : 2;
  } else {
    const auto& failed = std::get<AuditFailure>(outcome);
    document = error_output(failed);
    execution.exit_code = 1;
    audit_log().info("audit run failed operation={} code={} retryable={}", operation_word(request->operation),
                     failed.code, failed.retryable);
  }
  document["diagnostics"] = diagnostics_value(captured);
  execution.output_json = encode_output(document);
  audit_log().info("audit finished operation={} exit={} failures={} authentications={}",
                   operation_word(request->operation), execution.exit_code, captured.failures.size(),
                   captured.authentications.size());
  return execution;
}

std::string bridge_reply(std::uint8_t exit_code, std::string_view output_json) {
  try {
    // Written by hand: the two members stay in this order.
    std::string reply = R"({"exitCode":)" + std::to_string(exit_code) + R"(,"outputJson":)";
    // The document travels as a JSON string, so its quotes and line breaks are escaped once more:
    // {"ok":true} becomes "{\"ok\":true}". Text that is not UTF-8 throws in the strict mode.
    reply += json(output_json).dump(-1, ' ', false, json::error_handler_t::strict);
    reply += '}';
    return reply;
  } catch (const std::exception&) {
    // The fallback has exitCode 1 built in, so the exit code passed in is not reported when
    // encoding fails.
    return std::string(kEncodeFailedReply);
  }
}

std::string execute_private_request_bridge(std::string_view storage_root, std::string_view request) {
  const Execution execution = execute_private_request_json(storage_root, request);
  return bridge_reply(execution.exit_code, execution.output_json);
}

}  // namespace pimo::provider_acceptance
