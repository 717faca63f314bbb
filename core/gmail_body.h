// What the store keeps of a Gmail message in the full format: the first
// plain-text and HTML bodies of its part tree, the list of its attachments
// with a display name for each, and the bytes of a part's body data. Pure:
// no store, no network, no failure (malformed input gives empty values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/body_store.h"
#include "core/gmail_read.h"

namespace pimo::mail {

// Largest size of an unnamed image part that counts as a small inline image
// (never listed as an attachment).
inline constexpr std::int64_t kSmallInlineImageMaxBytes = 24'575;

// Walks the part and then its children, depth first: the first non-blank
// "text/plain" part fills `plain` and the first non-blank "text/html" part
// fills `html` (the MIME type is compared case-sensitively on its start).
// Both start empty for a message; neither is replaced once filled.
void collect_gmail_body_text(const GmailPayload& part, std::string& plain, std::string& html);
// The same for a tree read only to be stored: the body data of each part it
// decodes is taken out of the part (left empty) and decoded where it lies.
void collect_gmail_body_text(GmailPayload&& part, std::string& plain, std::string& html);

// Appends the attachments of the part tree, children before their parent:
// named by the part's file name, else by its Content-Disposition, else (for
// a part with an attachment id that is neither text nor a small inline
// image) "attachment-<n><ext>" with `counter` advanced before each use.
void collect_gmail_attachments(const GmailPayload& part, std::vector<FetchedAttachment>& out,
                               std::uint64_t& counter);

// The bytes of body data: the trimmed text in either base64 alphabet, with
// its padding, part of it or none (base64url::decode_any_alphabet_in_place);
// nothing when it does not decode or the text is blank.
std::optional<std::string> decode_gmail_body_data_bytes(std::string_view data);

}  // namespace pimo::mail
