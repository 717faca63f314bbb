// The candidate documents of a message as the invoice worker sees them: the
// attachment record with its format and its two orders (for extraction and
// for keeping as the invoice's own files), the selection rules, the invoice
// word tests on the message, the documents-only draft and the per-message
// pause of attachment fetches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::worker {

// Documents above this size are never selected, read or fetched.
inline constexpr std::int64_t kMaxDocumentBytes = 20'971'520;
inline constexpr std::int64_t kFetchPauseMs = 60'000;

// The message as the worker reads it.
struct CandidateMessage {
  std::string account_id;
  std::string message_id;
  std::string thread_id;
  std::optional<std::string> sender_email{};
  std::optional<std::string> subject{};
  std::optional<std::string> body_text{};
  std::optional<std::string> body_html{};
  // Stored over IMAP with neither body yet.
  bool needs_body_fetch = false;
  bool operator==(const CandidateMessage&) const = default;
};

// One attachment of a message.
struct BestAttachment {
  std::string attachment_id;
  std::string filename;
  std::string mime_type;
  // Absent while the bytes are not stored.
  std::optional<std::string> blob_sha256;
  std::int64_t size_bytes = 0;
  bool operator==(const BestAttachment&) const = default;

  // "ofd", "pdf", "xml", "zip", "image" or none, by MIME type and name.
  std::optional<std::string_view> document_format() const;
  // pdf 100, ofd 90, xml 80, image 70, others 0.
  unsigned display_score() const;
  // xml 110, ofd 100, pdf 90, image 10, others 0.
  unsigned extraction_score() const;
};

// Stored candidates by extraction score (then size, larger first; stable);
// the first scoring above 0.
std::optional<BestAttachment> pick_best_attachment(const std::vector<BestAttachment>& candidates);
// By display score, then size, larger first (stable): the first is primary.
void sort_for_display(std::vector<BestAttachment>& documents);

// "发票", "开票", "报销凭证", "电子凭证", "数电", or (ASCII letters in any
// case) "invoice", "receipt", "tax invoice".
bool mentions_invoice_keyword(std::string_view text);
// The subject or either body mentions an invoice word.
bool message_mentions_invoice(const CandidateMessage& message);

// The message's documents worth keeping, in display order; with `fallback`
// and nothing selected, the largest PDF within the size limit.
std::vector<BestAttachment> select_original_documents(const std::vector<BestAttachment>& attachments,
                                                      const CandidateMessage& message, bool fallback);

// At least one captured document and an invoice word in the message.
bool should_preserve_document_only(const CandidateMessage& message, std::size_t captured);
// A subject that names an invoice number, or an issuer platform's mail that
// speaks of an invoice.
bool high_confidence_unresolved_candidate(const CandidateMessage& message);

// The draft of an invoice made of its documents alone.
extractor::ExtractionDraft document_only_draft(const CandidateMessage& message, const BestAttachment& primary,
                                               extractor::DraftSource source);

// The part of an address after its last at sign.
std::optional<std::string> sender_domain(const std::optional<std::string>& sender_email);

// The per-message fetch pause, shared by every task of the process.
void pause_original_fetch(std::string_view account_id, std::string_view message_id, std::int64_t now_ms);
bool original_fetch_is_paused(std::string_view account_id, std::string_view message_id, std::int64_t now_ms);
void clear_original_fetch_backoff(std::string_view account_id, std::string_view message_id);

}  // namespace pimo::invoice::worker
