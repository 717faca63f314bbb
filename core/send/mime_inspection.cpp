/*
 * Answers one JSON request with one JSON object by looking the operation up in a table of
 * functions and calling it once. The functions read the request field by field: an absent or
 * wrongly typed value becomes none, an empty list or a default in most places, and the real work
 * is left to the writer, the decoder and the parsers. A failure inside an operation comes back as
 * an answer with "error" or "errorKind", while an unknown operation or a request that is not an
 * object gives no answer and fills usage_error. Writing a message and reading a draft both use the
 * default blob store context.
 */
#include "core/send/mime_inspection.h"

#include <nlohmann/json.hpp>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/draft_mime.h"
#include "core/mime_transfer.h"
#include "core/send.h"
#include "core/send/message_writer.h"
#include "core/send/preparation.h"
#include "core/smtp_address.h"

namespace pimo::send {
namespace {

using json = nlohmann::json;

// A request field read leniently: the value when it has the wanted type.
std::optional<std::string> text_at(const json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Elements that are not strings are dropped without a word, so the result can be shorter than the
// array: ["a", 5, "b"] gives two texts.
std::vector<std::string> texts_at(const json& request, const char* key) {
  std::vector<std::string> out;
  auto it = request.find(key);
  if (it == request.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// Takes whole numbers from zero up, whichever integer form the JSON value is stored in. A negative
// number, a fraction or a numeric string gives none, and so does 1024.0, which is stored as
// floating point.
std::optional<std::uint64_t> size_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

composer_attachments::ComposerAttachment attachment_from(const json& value) {
  composer_attachments::ComposerAttachment attachment;
  // An element that is not an object still becomes an attachment with default fields, so the plan
  // keeps as many attachments as the request listed.
  if (!value.is_object()) return attachment;
  attachment.filename = text_at(value, "filename").value_or("");
  attachment.mime_type = text_at(value, "mimeType").value_or("");
  // is_number_integer also holds for unsigned values. Without a usable number the field keeps the
  // default of its type.
  if (auto it = value.find("sizeBytes"); it != value.end() && it->is_number_integer()) {
    attachment.size_bytes = it->get<std::int64_t>();
  }
  attachment.content_base64 = text_at(value, "contentBase64");
  attachment.blob_sha256 = text_at(value, "blobSha256");
  return attachment;
}

json write_message(const json& request) {
  MessagePlan plan;
  plan.sender_address = text_at(request, "from").value_or("");
  plan.sender_display_name = text_at(request, "displayName");
  plan.reply_to = text_at(request, "replyTo");
  plan.sender = text_at(request, "sender");
  plan.to = texts_at(request, "to");
  plan.cc = texts_at(request, "cc");
  plan.bcc = texts_at(request, "bcc");
  plan.subject = text_at(request, "subject").value_or("");
  plan.text_body = text_at(request, "body").value_or("");
  plan.html_body = text_at(request, "bodyHtml");
  if (auto it = request.find("attachments"); it != request.end() && it->is_array()) {
    for (const auto& element : *it) plan.attachments.push_back(attachment_from(element));
  }
  plan.in_reply_to = text_at(request, "inReplyTo");
  plan.references = text_at(request, "references");
  plan.message_id = text_at(request, "messageId").value_or("");
  plan.alternative_boundary = text_at(request, "altBoundary").value_or("alt_0");
  plan.mixed_boundary = text_at(request, "mixedBoundary").value_or("mixed_1");
  auto date = request.find("dateMs");
  // Without dateMs the current time goes into the message, so two runs of the same request can
  // store different bytes under different digests. Pass dateMs for a result that can be repeated.
  plan.date_ms = date != request.end() && date->is_number_integer() ? date->get<std::int64_t>() : now_millis();
  auto with_bcc = request.find("withBcc");
  plan.with_bcc = with_bcc != request.end() && with_bcc->is_boolean() && with_bcc->get<bool>();
  const auto& ctx = blob_store::default_context();
  auto written = write_outgoing_message(plan, ctx);
  if (!written) return {{"error", written.error()}};
  // The message is already stored here, so a path that cannot be worked out gives null in the
  // answer and not an error.
  auto path = blob_store::path_for(ctx, written->sha256);
  return {{"sha256", written->sha256},
          {"size", written->size_bytes},
          {"providerRawHash", written->provider_raw_hash},
          {"path", path ? json(path->string()) : json(nullptr)}};
}

json read_recipients(const json& request) {
  auto it = request.find("value");
  // A missing field is handed over as a null pointer, which keeps it apart from a field that is
  // present and holds JSON null.
  const auto entries = string_or_array(it == request.end() ? nullptr : &*it);
  auto addresses = normalize_recipient_list(entries);
  if (!addresses) return {{"error", addresses.error()}};
  return {{"addresses", *addresses}};
}

json read_address(const json& request) {
  auto address = smtp_client::normalize_mailbox_address(text_at(request, "text").value_or(""));
  return {{"address", address ? json(*address) : json(nullptr)}};
}

// Looks at "gmail" first, so a request with both keys has only its gmail size checked. Sizes
// within the limits are answered with "error" set to null, so the key is present in each answer
// and its value decides.
json check_sizes(const json& request) {
  std::expected<void, std::string> checked;
  if (auto gmail = request.find("gmail"); gmail != request.end()) {
    auto size = size_value(*gmail);
    if (!size) return {{"error", "gmail needs a size"}};
    checked = validate_gmail_message_size(*size);
  } else if (auto smtp = request.find("smtp"); smtp != request.end() && smtp->is_array() && smtp->size() == 2) {
    auto submission = size_value((*smtp)[0]);
    auto sent = size_value((*smtp)[1]);
    if (!submission || !sent) return {{"error", "smtp needs two sizes"}};
    checked = validate_smtp_message_sizes(*submission, *sent);
  } else {
    return {{"error", "the request needs \"gmail\" or \"smtp\""}};
  }
  return {{"error", checked ? json(nullptr) : json(checked.error())}};
}

// Each chunk is base64 of its own and is decoded before it goes to the transfer decoder. The chunk
// borders are thus the caller's choice, and a request can split an encoded group or line across
// two write_chunk calls.
json decode_chunks(const json& request) {
  mime_transfer::MimeTransferDecoder decoder(text_at(request, "encoding").value_or(""));
  std::string output;
  // Gathers the output in memory and reports success each time, so it never ends the decoding by
  // itself.
  const mime_transfer::ByteWriter collect = [&output](std::string_view bytes) -> std::expected<void, std::string> {
    output.append(bytes);
    return {};
  };
  auto failed = [](const mime_transfer::DecodeError& error) {
    return json{{"error", error.message}, {"io", error.kind == mime_transfer::DecodeFailureKind::Write}};
  };
  for (const auto& chunk : texts_at(request, "chunks")) {
    auto bytes = base64url::decode_standard(chunk);
    // Carries "io" as well, so that the failures of this operation have the same shape as those
    // built by failed.
    if (!bytes) return {{"error", "a chunk is not base64"}, {"io", false}};
    if (auto decoded = decoder.write_chunk(*bytes, collect); !decoded) return failed(decoded.error());
  }
  // Has to follow the last chunk: finish is given the writer too, as the end of the input can
  // still bring out bytes or a failure.
  if (auto finished = decoder.finish(collect); !finished) return failed(finished.error());
  return {{"bytes", base64url::encode_standard(output)}};
}

json read_draft_fields(const json& request) {
  auto raw = base64url::decode_standard(text_at(request, "raw").value_or(""));
  if (!raw) return {{"error", "raw is not base64"}};
  auto fields = draft_mime::parse_remote_draft_fields(blob_store::default_context(), *raw,
                                                      text_at(request, "fallbackId").value_or(""));
  // The kind is sent as the number of its enumerator, so reordering that enum changes the answers.
  if (!fields) return {{"errorKind", static_cast<int>(fields.error())}};
  auto optional = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
  return {{"providerRawHash", fields->provider_raw_hash},
          {"messageId", fields->message_id},
          {"from", optional(fields->from)},
          {"to", fields->to},
          {"cc", fields->cc},
          {"bcc", fields->bcc},
          {"subject", fields->subject},
          {"bodyText", fields->body_text},
          {"bodyHtml", fields->body_html},
          {"attachmentsJson", fields->attachments_json},
          {"inReplyTo", optional(fields->in_reply_to)}};
}

}  // namespace

std::optional<std::string> run_mime_inspection(std::string_view operation, std::string_view request_json,
                                               std::string& usage_error) {
  using Operation = json (*)(const json&);
  // The lambdas capture nothing, which lets them convert to the plain function pointer. They name
  // json as their return type because a braced list alone gives the compiler nothing to deduce
  // from.
  static constexpr std::pair<std::string_view, Operation> kOperations[] = {
      {"write", write_message},
      {"recipients", read_recipients},
      {"address", read_address},
      {"message-id",
       [](const json& r) -> json {
         return {{"messageId", outgoing_message_id(text_at(r, "queueId").value_or(""), text_at(r, "sender").value_or(""))}};
       }},
      {"payload-hash",
       [](const json& r) -> json {
         auto payload = r.find("payload");
         // An absent payload is hashed as JSON null, so it gives the same hash as a payload that
         // is null.
         return {{"hash", canonical_payload_hash(payload == r.end() ? json(nullptr) : *payload)}};
       }},
      {"sizes", check_sizes},
      {"decode", decode_chunks},
      {"draft-fields", read_draft_fields},
  };
  Operation run = nullptr;
  for (const auto& [name, op] : kOperations)
    if (name == operation) run = op;
  // Tested before the request is parsed, so a wrong operation name is reported even when the JSON
  // is broken too.
  if (run == nullptr) {
    usage_error = "unknown mime operation";
    return std::nullopt;
  }
  // The false turns off exceptions: broken JSON gives a discarded value, which is not an object,
  // and so ends in the same message as an array or a number.
  auto request = json::parse(request_json, nullptr, false);
  if (!request.is_object()) {
    usage_error = "the request must be a JSON object";
    return std::nullopt;
  }
  return run(request).dump();
}

}  // namespace pimo::send
