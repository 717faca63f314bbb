/*
 * Proves and performs Gmail sends. The lookup lists candidates in Sent by Message-ID, reads each
 * one's metadata and counts those whose own header matches in canonical form; the delivery uploads
 * a stored message and reads the ids from the answer. Both begin with the account's access token
 * and share one forced refresh, made at most once per call. Answers are read strictly: a needed
 * field of the wrong type makes the lookup fail instead of reporting that nothing was found, which
 * would look like proof that the message is not in Sent.
 */
#include "core/send/gmail_delivery.h"

#include "core/account_oauth.h"
#include "core/endpoints.h"
#include "core/gmail_upload.h"
#include "core/imap_client/message_ids.h"
#include "core/text.h"

namespace pimo::send {

namespace asio = boost::asio;
using errors::DomainCode;
using nlohmann::json;

GmailSentProbeApi GmailSentProbeApi::gmail() {
  return GmailSentProbeApi{endpoints::gmail_api_origin() + "/gmail/v1", &http_client::google()};
}

std::string GmailSentProbeApi::url(std::string_view path) const { return base + "/" + std::string(path); }

namespace {

// Bodies of the lookup's answers are small: ids and one header.
constexpr std::size_t kSentLookupBodyLimit = 1'048'576;

GmailSentLookupFailure lookup_failure(std::string message, std::optional<long> status = std::nullopt) {
  return GmailSentLookupFailure{std::move(message), status};
}

// The ids of the listed candidates; none when the answer is not a JSON
// object with an optional "messages" list of objects with a text "id".
std::optional<std::vector<std::string>> listed_candidates(std::string_view body) {
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  std::vector<std::string> ids;
  auto messages = answer.find("messages");
  // An object without "messages" is a valid empty result, kept apart from nullopt, which the
  // caller turns into a lookup failure.
  if (messages == answer.end()) return ids;
  if (!messages->is_array()) return std::nullopt;
  for (const auto& m : *messages) {
    if (!m.is_object()) return std::nullopt;
    auto id = m.find("id");
    if (id == m.end() || !id->is_string()) return std::nullopt;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

// A metadata resource read as the lookup needs it; none when unreadable.
struct SentMetadata {
  std::string id;
  std::optional<std::string> thread_id;
  bool exact = false;
};

// Reads the labels and headers in full before judging them, so a wrongly typed entry makes the
// resource unreadable even after SENT or a Message-ID was seen. Missing labels or headers are no
// error; they leave exact false.
std::optional<SentMetadata> read_sent_metadata(const json& resource, std::string_view canonical_id) {
  if (!resource.is_object()) return std::nullopt;
  auto id = resource.find("id");
  if (id == resource.end() || !id->is_string()) return std::nullopt;
  SentMetadata out{id->get<std::string>(), std::nullopt, false};
  if (auto thread = resource.find("threadId"); thread != resource.end()) {
    if (!thread->is_string()) return std::nullopt;
    out.thread_id = thread->get<std::string>();
  }
  bool sent = false;
  if (auto labels = resource.find("labelIds"); labels != resource.end()) {
    if (!labels->is_array()) return std::nullopt;
    for (const auto& label : *labels) {
      if (!label.is_string()) return std::nullopt;
      if (text::ascii_iequals(label.get_ref<const std::string&>(), "SENT")) sent = true;
    }
  }
  std::optional<std::string> first_message_id;
  if (auto payload = resource.find("payload"); payload != resource.end()) {
    if (!payload->is_object()) return std::nullopt;
    if (auto headers = payload->find("headers"); headers != payload->end()) {
      if (!headers->is_array()) return std::nullopt;
      for (const auto& header : *headers) {
        if (!header.is_object()) return std::nullopt;
        auto name = header.find("name");
        auto value = header.find("value");
        if (name == header.end() || !name->is_string() || value == header.end() || !value->is_string())
          return std::nullopt;
        // Later Message-ID headers are ignored, so a message carrying A and then B can match A but
        // not B.
        if (!first_message_id && text::ascii_iequals(name->get_ref<const std::string&>(), "Message-ID"))
          first_message_id = value->get<std::string>();
      }
    }
  }
  if (sent && first_message_id) {
    const std::string canonical = imap_client::canonical_rfc_message_id(*first_message_id);
    // The empty check keeps a header without a canonical form from matching an equally empty
    // canonical_id.
    out.exact = !canonical.empty() && canonical == canonical_id;
  }
  return out;
}

http_client::Request authorized_get(std::string url, const std::string& token) {
  http_client::Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + token});
  request.max_body_bytes = kSentLookupBodyLimit;
  return request;
}

// Takes its arguments by reference, so the caller has to keep them alive until the result is
// there. One bad answer, for the list or for a candidate, fails the whole lookup, since a partial
// count would mislead.
asio::awaitable<GmailSentLookup> lookup_with_token(const GmailSentProbeApi& api, const std::string& token,
                                                   const std::string& canonical_id) {
  // The search merely proposes candidates; whether one matches is decided from its own header
  // below.
  const std::string query = "in:sent rfc822msgid:<" + canonical_id + ">";
  auto listed = co_await api.client->perform(authorized_get(
      api.url("users/me/messages") + "?q=" + http_client::percent_encode(query) + "&maxResults=" +
          std::to_string(kGmailSentCandidates),
      token));
  if (!listed) co_return std::unexpected(lookup_failure("Gmail Sent lookup did not return a response"));
  if (!listed->success())
    co_return std::unexpected(
        lookup_failure("Gmail Sent lookup returned HTTP " + std::to_string(listed->status), listed->status));
  auto candidates = listed->body_over_limit ? std::nullopt : listed_candidates(listed->body);
  if (!candidates) co_return std::unexpected(lookup_failure("Gmail Sent lookup returned invalid metadata"));

  std::optional<GmailSentFound> found;
  for (const auto& candidate : *candidates) {
    auto answer = co_await api.client->perform(authorized_get(
        api.url("users/me/messages/" + http_client::path_segment(candidate)) +
            "?format=metadata&metadataHeaders=Message-ID",
        token));
    if (!answer) co_return std::unexpected(lookup_failure("Gmail Sent metadata lookup did not return a response"));
    if (!answer->success())
      co_return std::unexpected(lookup_failure(
          "Gmail Sent metadata lookup returned HTTP " + std::to_string(answer->status), answer->status));
    // json() is null, which read_sent_metadata refuses as a non-object, so an oversized body ends
    // in the same failure as a malformed one.
    const json resource = answer->body_over_limit ? json() : json::parse(answer->body, nullptr, false);
    auto metadata = read_sent_metadata(resource, canonical_id);
    if (!metadata) co_return std::unexpected(lookup_failure("Gmail Sent metadata response was invalid"));
    if (!metadata->exact) continue;
    // The ids come from the first exact match and later ones just raise the count: with candidates
    // X, Y and Z, where Y and Z match, the result holds Y's ids and a count of 2. No match leaves
    // found empty, which is still a successful answer.
    if (!found) found = GmailSentFound{metadata->id, metadata->thread_id, 0};
    ++found->exact_match_count;
  }
  co_return found;
}

}  // namespace

bool gmail_sent_exact_match(const json& metadata, std::string_view canonical_id) {
  auto read = read_sent_metadata(metadata, canonical_id);
  return read && read->exact;
}

asio::awaitable<std::expected<std::string, std::string>> refresh_gmail_token_after_refusal(std::string account_id,
                                                                                           std::string rejected) {
  auto fresh = co_await account::refresh_gmail_access_token(std::move(account_id), std::move(rejected));
  if (!fresh) co_return std::unexpected(std::string(kGmailTokenUnavailableAfterRefresh));
  co_return std::move(*fresh);
}

asio::awaitable<GmailSentLookup> find_gmail_sent_copy(std::string account_id, std::string rfc_message_id) {
  co_return co_await find_gmail_sent_copy(GmailSentProbeApi::gmail(), std::move(account_id),
                                          std::move(rfc_message_id));
}

asio::awaitable<GmailSentLookup> find_gmail_sent_copy(GmailSentProbeApi api, std::string account_id,
                                                      std::string rfc_message_id) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  // A missing token is reported with status 401 although the Sent lookup was not asked, so callers
  // see it like a refused token.
  if (!token) co_return std::unexpected(lookup_failure("Unable to resolve Gmail access token", 401));
  std::string access = std::move(*token);
  const std::string canonical = imap_client::canonical_rfc_message_id(rfc_message_id);
  auto result = co_await lookup_with_token(api, access, canonical);
  // A failure without a status, such as no response or invalid metadata, also differs from 401 and
  // is returned as it is. After a 401, even one for a later candidate, the lookup restarts from
  // the list with the fresh token, and a second 401 is final.
  if (result || result.error().status != 401) co_return result;
  auto fresh = co_await refresh_gmail_token_after_refusal(account_id, access);
  if (!fresh) co_return std::unexpected(lookup_failure("Unable to refresh Gmail access token", 401));
  co_return co_await lookup_with_token(api, *fresh, canonical);
}

std::optional<GmailDelivery> read_gmail_send_receipt(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto id = answer.find("id");
  if (id == answer.end() || !id->is_string()) return std::nullopt;
  GmailDelivery out{id->get<std::string>(), std::nullopt};
  if (auto thread = answer.find("threadId"); thread != answer.end()) {
    if (!thread->is_string()) return std::nullopt;
    out.provider_thread_id = thread->get<std::string>();
  }
  return out;
}

namespace {

DeliveryFailure upload_delivery_failure(const gmail_upload::GmailUploadFailure& failure) {
  return gmail_upload_failure(GmailUploadFailureKind{failure.failure_class, failure.after_upload});
}

// This test and the next both demand that after_upload be false: repeating an upload that Gmail
// may already have taken could send the message twice.
bool refused_token_at_initiation(const gmail_upload::GmailUploadFailure& failure) {
  return failure.failure_class == gmail_upload::kClassAuthentication && !failure.after_upload &&
         failure.status == 401;
}

bool unavailable_at_initiation(const gmail_upload::GmailUploadFailure& failure) {
  return failure.failure_class == gmail_upload::kClassUnavailableBeforeUpload && !failure.after_upload;
}

}  // namespace

asio::awaitable<std::expected<GmailDelivery, DeliveryFailure>> send_via_gmail(std::string account_id,
                                                                             PreparedMessage submission,
                                                                             std::optional<std::string> thread_id) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token)
    co_return std::unexpected(
        DeliveryFailure{"Gmail access authorization is unavailable", false, DomainCode::AuthTokenExpired});
  auto target = gmail_upload::GmailResumableUpload::message_send();
  if (!target) co_return std::unexpected(gmail_upload_failure(GmailUploadFailureKind{}));
  json metadata = json::object();
  if (thread_id) metadata["threadId"] = *thread_id;
  std::string access = std::move(*token);
  // The content is named by digest and size instead of being handed over, so the second upload
  // below can start again from the same stored message.
  auto uploaded =
      co_await gmail_upload::upload_message(*target, access, metadata, submission.sha256, submission.size_bytes);
  if (!uploaded) {
    // The first failure is sorted three ways: a refused token is replaced, an unavailable service
    // is tried again with the same token by falling through, and anything else ends the send here.
    const auto first = uploaded.error();
    if (refused_token_at_initiation(first)) {
      auto fresh = co_await refresh_gmail_token_after_refusal(account_id, access);
      if (!fresh)
        co_return std::unexpected(DeliveryFailure{"Gmail access authorization could not be refreshed", false,
                                                  DomainCode::AuthTokenExpired});
      access = std::move(*fresh);
    } else if (!unavailable_at_initiation(first)) {
      co_return std::unexpected(upload_delivery_failure(first));
    }
    // The second result is final whatever it is: a 503 followed by a 401 at initiation gets no
    // token refresh, and a 401 followed by a 503 gets no third upload.
    uploaded =
        co_await gmail_upload::upload_message(*target, access, metadata, submission.sha256, submission.size_bytes);
    if (!uploaded) co_return std::unexpected(upload_delivery_failure(uploaded.error()));
  }
  auto receipt = read_gmail_send_receipt(*uploaded);
  // The upload has succeeded by now, so the message may well be on its way. The failure carries
  // true where the authorization failures carry false, and no further upload follows, as that
  // could deliver a second copy.
  if (!receipt)
    co_return std::unexpected(DeliveryFailure{"Gmail accepted the HTTP response but its delivery receipt was invalid",
                                              true, DomainCode::NetworkTimeout});
  co_return std::move(*receipt);
}

}  // namespace pimo::send
