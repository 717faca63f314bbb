// Messages that may carry an invoice, found in one mailbox from header
// fields and BODYSTRUCTURE alone: the invoice keyword test, the candidate
// tests, the metadata-only candidate message, one page of candidates newest
// first by UID, and the mailbox that carries a special-use role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/parser.h"

namespace pimo::imap_client {

// The header fields, structure and size of a candidate page; never a body.
inline constexpr std::string_view kInvoiceCandidateItems =
    "(UID INTERNALDATE FLAGS BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID REFERENCES IN-REPLY-TO TO CC "
    "DELIVERED-TO X-ORIGINAL-TO ENVELOPE-TO LIST-UNSUBSCRIBE LIST-ID AUTHENTICATION-RESULTS)] BODYSTRUCTURE "
    "RFC822.SIZE)";

// The bytes of a candidate whose answer carried a BODYSTRUCTURE but no
// header the message builder could use.
inline constexpr std::string_view kMetadataFallbackBytes = "X-Pimo-Metadata-Fallback: 1\r\n\r\n";

struct InvoiceCandidateRequest {
  ImapConnectionRequest connection;
  std::string mailbox;
  std::string criteria;                 // UID SEARCH criteria of the window
  std::optional<std::uint32_t> cursor;  // the highest UID to consider; 0 means none
  std::size_t page_size = 1;            // 0 counts as 1
};

struct InvoiceCandidatePage {
  std::vector<FetchedMessage> candidates;
  bool has_more = false;
  // The lowest UID of the page minus one, when more matched and it is not 0.
  std::optional<std::uint32_t> next_cursor;
  std::uint64_t scanned = 0;  // UIDs the page fetched
  std::uint32_t uidvalidity = 0;  // 0 when SELECT reported none
};

// Invoice, receipt and billing words as plain substrings: the Chinese words
// in the text as it is, the English ones with A-Z folded to a-z.
bool subject_has_invoice_keyword(std::string_view text);

// The keyword test over the whole header block (invalid UTF-8 replaced),
// then over its decoded Subject; false for unparsable headers or no Subject.
bool invoice_candidate_header(std::string_view header_bytes);

// A PDF, OFD or XML document by content type or by file name extension
// (disposition "filename", else content-type "name", encoded words
// decoded), anywhere in the tree.
bool body_structure_has_invoice_document(const BodyStructure& node);

// The same tests on a message already built: its header bytes, or an
// attachment whose type or file name names a document.
bool fetched_message_is_invoice_candidate(const FetchedMessage& message);

// The message of build_fetched_message; without one, a message with the
// fallback bytes when the item carries a BODYSTRUCTURE; else none.
std::optional<FetchedMessage> build_invoice_candidate_message(const FetchData& item);

// SELECT, UID SEARCH of the criteria (bounded by the cursor), one UID FETCH
// of the newest page-size UIDs and the candidate test of each answer; a
// broken answer is fetched again by the bounded metadata recovery. Texts
// ending in "cursor withheld" mean the caller must not move past the page.
asio::awaitable<ImapResult<InvoiceCandidatePage>> fetch_mailbox_invoice_candidates(InvoiceCandidateRequest request);

// "INBOX" for the role inbox in any letter case, without a session;
// otherwise the first listed mailbox with a special-use attribute of the
// role, or none.
asio::awaitable<ImapResult<std::optional<std::string>>> list_invoice_mailboxes(ImapConnectionRequest request,
                                                                                std::string role);

}  // namespace pimo::imap_client
