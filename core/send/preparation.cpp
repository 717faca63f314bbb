/*
 * Turns a send or a stored draft into messages in the blob store. `frame_for` checks the identity
 * and reads the clock, `plan_for` merges that frame with the content, and `write_outgoing_message`
 * writes the plan; nothing is written before the identity has passed. A draft first has its
 * recipients and attachments decoded, then takes the same path as a send that does not use SMTP.
 * The first failed check ends the work with its text. The size limits are separate functions that
 * the preparation itself does not call.
 */
#include "core/send/preparation.h"

#include "core/account.h"
#include "core/drafts.h"
#include "core/send.h"
#include "core/smtp_address.h"
#include "core/text.h"

namespace pimo::send {
namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Trims before testing for emptiness, so a piece made of blanks alone is dropped as well.
void push_trimmed(std::vector<std::string>& out, std::string_view piece) {
  piece = text::trim_unicode(piece);
  if (!piece.empty()) out.emplace_back(piece);
}

// Spelled out as ranges so that the answer does not depend on the locale and no byte above 0x7F
// counts as a letter.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// What the writer needs beyond the content: the checked identity, the
// optional Sender, the clock's boundaries and date.
struct Frame {
  std::string from;
  std::optional<std::string> display_name;
  std::optional<std::string> reply_to;
  // Set only for SMTP, and only when the account's own address differs from `from`.
  std::optional<std::string> sender;
  std::int64_t now_ms = 0;
};

std::expected<Frame, std::string> frame_for(std::string_view account_id, bool via_smtp, const SendIdentity& identity) {
  // Tested before any address is parsed, because these texts go into header lines, where a line
  // break would begin a new header.
  const bool safe = header_value_is_safe(identity.address) &&
                    (!identity.display_name || header_value_is_safe(*identity.display_name)) &&
                    (!identity.reply_to || header_value_is_safe(*identity.reply_to));
  if (!safe) return fail("The sending identity contains unsupported header characters");
  auto from = smtp_client::normalize_mailbox_address(identity.address);
  if (!from) return fail("The sending identity has an invalid email address");
  // The Reply-To only has to parse; the frame keeps it as the identity gives it, whereas `from` is
  // replaced by its normalized form.
  if (identity.reply_to && !smtp_client::normalize_mailbox_address(*identity.reply_to)) {
    return fail("The Reply-To identity is invalid");
  }
  Frame frame{std::move(*from), identity.display_name, identity.reply_to, std::nullopt, 0};
  if (via_smtp) {
    auto account = account::lookup_account(account_id);
    if (!account) return std::unexpected("account " + std::string(account_id) + " not found");
    auto own = smtp_client::normalize_mailbox_address(account->identity);
    if (!own) return fail("The authenticated sender address is invalid");
    // The comparison ignores ASCII case, so a difference in letter case alone adds no Sender.
    if (!text::ascii_iequals(*own, frame.from)) frame.sender = std::move(*own);
  }
  // A clock before the epoch becomes 0, which keeps a minus sign out of the boundaries. It is read
  // once per frame, so both messages of an SMTP send share date and boundaries.
  frame.now_ms = std::max<std::int64_t>(0, now_millis());
  return frame;
}

MessagePlan plan_for(const Frame& frame, const SendContent& content, bool with_bcc) {
  MessagePlan plan;
  plan.sender_address = frame.from;
  plan.sender_display_name = frame.display_name;
  plan.reply_to = frame.reply_to;
  plan.sender = frame.sender;
  plan.to = content.to;
  plan.cc = content.cc;
  plan.bcc = content.bcc;
  plan.subject = content.subject;
  plan.text_body = content.text_body;
  plan.html_body = content.html_body;
  plan.attachments = content.attachments;
  plan.in_reply_to = content.in_reply_to;
  // Filtered here, so a thread id that is not a Message-ID leaves the slot empty instead of
  // failing the send.
  plan.references = references_message_id(content.references);
  plan.message_id = content.message_id;
  // At 1000 ms the boundaries are `alt_1000` and `mixed_1001`; prefix and number both differ, so
  // the two parts of one message cannot share a boundary.
  plan.alternative_boundary = "alt_" + std::to_string(frame.now_ms);
  plan.mixed_boundary = "mixed_" + std::to_string(frame.now_ms + 1);
  plan.date_ms = frame.now_ms;
  // The Bcc list is in the plan either way. This flag is the only difference between the two plans
  // of an SMTP send.
  plan.with_bcc = with_bcc;
  return plan;
}

// A JSON array of attachment references and nothing else (white space
// around it allowed).
std::optional<std::vector<composer_attachments::ComposerAttachment>> draft_attachments(std::string_view text) {
  // The last argument turns exceptions off: malformed or empty text comes back as a discarded
  // value.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  auto list = composer_attachments::read_attachment_list(value);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

std::vector<std::string> string_or_array(const nlohmann::json* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    std::size_t start = 0;
    // The piece after the last comma is pushed before the loop ends, so a text without commas
    // gives one entry. "a, ,b" gives "a" and "b".
    for (;;) {
      const std::size_t comma = text.find(',', start);
      push_trimmed(out, std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (value->is_array()) {
    // Array elements are trimmed but not split: ["a,b"] stays a single entry.
    for (const auto& element : *value)
      if (element.is_string()) push_trimmed(out, element.get_ref<const std::string&>());
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> normalize_recipient_list(std::span<const std::string> entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    // Runs on the raw entry before the parse, so an entry with control characters reports that and
    // not a bad address. Duplicates are kept, and an empty list succeeds with an empty result.
    if (!header_value_is_safe(entry)) return fail("Recipient contains unsupported control characters");
    auto address = smtp_client::normalize_mailbox_address(entry);
    if (!address) return fail("Recipient address is invalid");
    out.push_back(std::move(*address));
  }
  return out;
}

std::string outgoing_message_id(std::string_view queue_id, std::string_view sender_address) {
  std::string local;
  // Underscores fall away: `sq_1000_7_0` gives the local part `pimo.sq100070`. The result depends
  // on the arguments alone, so the same item and sender get the same Message-ID again.
  for (char c : queue_id)
    if (is_ascii_alnum(c) || c == '-') local += c;
  if (local.empty()) local = "message";
  std::string domain;
  // Searches from the end because a quoted local part may itself contain an "@".
  if (const std::size_t at = sender_address.rfind('@'); at != std::string_view::npos) {
    domain = text::ascii_lower(text::trim_unicode(sender_address.substr(at + 1)));
  }
  // `all_of` is true for an empty range, so emptiness needs its own test; without it the id could
  // end at the "@".
  const bool usable = !domain.empty() && std::ranges::all_of(domain, [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.';
  });
  return "pimo." + local + "@" + (usable ? domain : std::string("pimo.local"));
}

std::string canonical_payload_hash(const nlohmann::json& payload) {
  std::string text;
  write_canonical_json(payload, text);
  // The tag is hashed along with the text, so changing either the tag or the canonical form makes
  // an unchanged payload hash differently from what was stored under its idempotency key.
  return blob_store::tagged_digest_hex(kPayloadHashTag, {text});
}

std::optional<std::string> references_message_id(std::optional<std::string_view> references) {
  if (!references) return std::nullopt;
  std::string_view id = text::trim_unicode(*references);
  // One outer pair of brackets is removed for the test only. The length test keeps `front` and
  // `back` off an empty view. Two ids in a row still fail, because brackets and a blank remain
  // inside.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  std::size_t ats = 0;
  for (char c : id) {
    // Where `char` is signed, bytes from 0x80 up are negative and caught by the first comparison;
    // where it is unsigned, the 0x7F test catches them.
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return std::nullopt;
    if (c == '@') ++ats;
  }
  if (ats != 1) return std::nullopt;
  // Returns the trimmed input and not `id`, so brackets that were given stay in the value.
  return std::string(text::trim_unicode(*references));
}

std::expected<PreparedBlobs, std::string> prepare_provider_mime_blobs(std::string_view account_id, bool via_smtp,
                                                                      const SendIdentity& identity,
                                                                      const SendContent& content,
                                                                      const blob_store::StoreContext& ctx) {
  auto frame = frame_for(account_id, via_smtp, identity);
  if (!frame) return std::unexpected(std::move(frame.error()));
  auto sent_copy = write_outgoing_message(plan_for(*frame, content, true), ctx);
  if (!sent_copy) return std::unexpected(std::move(sent_copy.error()));
  // Without SMTP one write serves both roles, so both fields describe the same stored message.
  if (!via_smtp) return PreparedBlobs{*sent_copy, *sent_copy};
  // The envelope carries the Bcc recipients; the submitted bytes do not.
  auto submission = write_outgoing_message(plan_for(*frame, content, false), ctx);
  if (!submission) return std::unexpected(std::move(submission.error()));
  return PreparedBlobs{std::move(*submission), std::move(*sent_copy)};
}

std::expected<PreparedBlobs, std::string> prepare_provider_mime_blobs(std::string_view account_id, bool via_smtp,
                                                                      const SendIdentity& identity,
                                                                      const SendContent& content) {
  return prepare_provider_mime_blobs(account_id, via_smtp, identity, content, blob_store::default_context());
}

std::expected<PreparedMessage, std::string> prepare_provider_draft_mime_blob(const drafts::DraftRecord& draft,
                                                                             const SendIdentity& identity,
                                                                             const blob_store::StoreContext& ctx) {
  // Both optionals are dereferenced further down, so a missing one has to stop here; a blank text
  // counts as missing.
  if (!draft.account_id || text::trim_unicode(*draft.account_id).empty()) return fail("Draft has no selected account");
  if (!draft.rfc_message_id || text::trim_unicode(*draft.rfc_message_id).empty()) {
    return fail("Draft has no stable RFC Message-ID");
  }
  SendContent content;
  // Pairs each stored list with its target so that all three follow the same rules. A draft with
  // no recipients yet passes this step.
  for (auto [list, out] : {std::pair{&draft.recipients_to, &content.to}, std::pair{&draft.recipients_cc, &content.cc},
                           std::pair{&draft.recipients_bcc, &content.bcc}}) {
    auto normalized = normalize_recipient_list(*list);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    *out = std::move(*normalized);
  }
  auto attachments = draft_attachments(draft.attachments_json);
  if (!attachments) return fail("Draft attachments could not be decoded");
  content.subject = draft.subject;
  content.text_body = draft.body_text;
  if (!draft.body_html.empty()) content.html_body = draft.body_html;
  content.attachments = std::move(*attachments);
  content.in_reply_to = draft.in_reply_to_rfc_message_id;
  // `content.references` stays unset, so a draft's message is planned without a References value.
  content.message_id = *draft.rfc_message_id;
  // `false` selects the route without SMTP: no account lookup, no Sender, and a single message
  // that keeps its Bcc header.
  auto prepared = prepare_provider_mime_blobs(*draft.account_id, false, identity, content, ctx);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return std::move(prepared->sent_copy);
}

std::expected<PreparedMessage, std::string> prepare_provider_draft_mime_blob(const drafts::DraftRecord& draft,
                                                                             const SendIdentity& identity) {
  return prepare_provider_draft_mime_blob(draft, identity, blob_store::default_context());
}

std::expected<void, std::string> validate_gmail_message_size(std::uint64_t size_bytes) {
  // The limit itself is allowed: 26214400 bytes pass, 26214401 fail.
  if (size_bytes <= kGmailMessageLimit) return {};
  return std::unexpected("Encoded message size " + std::to_string(size_bytes) + " bytes exceeds Gmail limit of " +
                         std::to_string(kGmailMessageLimit) + " bytes");
}

std::expected<void, std::string> validate_smtp_message_sizes(std::uint64_t submission_bytes,
                                                             std::uint64_t sent_copy_bytes) {
  // Zero is tested first to give an empty message its own text. Both sizes count because the Sent
  // copy carries the Bcc header and can pass the limit when the submission does not.
  if (submission_bytes == 0 || sent_copy_bytes == 0) return fail("Prepared SMTP message is empty");
  if (submission_bytes > kSmtpMessageLimit || sent_copy_bytes > kSmtpMessageLimit) {
    return std::unexpected("Encoded message exceeds Pimo's bounded SMTP limit of " + std::to_string(kSmtpMessageLimit) +
                           " bytes");
  }
  return {};
}

}  // namespace pimo::send
