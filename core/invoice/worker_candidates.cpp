#include "core/invoice/worker_candidates.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "core/invoice/extractor/vendor_domains.h"
#include "core/text.h"

namespace pimo::invoice::worker {
namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

struct Lowered {
  std::string mime;
  std::string name;
};
Lowered lowered(const BestAttachment& a) { return {text::ascii_lower(a.mime_type), text::ascii_lower(a.filename)}; }

bool has_digit_run(std::string_view s, std::size_t length) {
  std::size_t run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= length) return true;
  }
  return false;
}

struct PauseTable {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::int64_t, std::less<>> until;
};
PauseTable& pauses() {
  static auto* table = new PauseTable();
  return *table;
}

}  // namespace

std::optional<std::string_view> BestAttachment::document_format() const {
  auto [m, f] = lowered(*this);
  if (m == "application/ofd" || f.ends_with(".ofd")) return "ofd";
  if (m == "application/pdf" || f.ends_with(".pdf")) return "pdf";
  if (m == "text/xml" || m == "application/xml") return "xml";
  if (f.ends_with(".xml")) return "xml";
  if (f.ends_with(".zip")) return "zip";
  if (m == "application/zip") return "zip";
  if (m.starts_with("image/")) return "image";
  return std::nullopt;
}

unsigned BestAttachment::display_score() const {
  auto f = document_format();
  if (!f) return 0;
  if (*f == "pdf") return 100;
  if (*f == "ofd") return 90;
  if (*f == "xml") return 80;
  if (*f == "image") return 70;
  return 0;
}

unsigned BestAttachment::extraction_score() const {
  auto [m, f] = lowered(*this);
  if (m == "text/xml" || m == "application/xml" || f.ends_with(".xml")) return 110;
  if (m == "application/ofd" || f.ends_with(".ofd")) return 100;
  if (m == "application/pdf" || f.ends_with(".pdf")) return 90;
  if (m.starts_with("image/")) return 10;
  return 0;
}

std::optional<BestAttachment> pick_best_attachment(const std::vector<BestAttachment>& candidates) {
  std::vector<BestAttachment> stored;
  for (const auto& c : candidates)
    if (c.blob_sha256) stored.push_back(c);
  std::stable_sort(stored.begin(), stored.end(), [](const BestAttachment& a, const BestAttachment& b) {
    if (a.extraction_score() != b.extraction_score()) return a.extraction_score() > b.extraction_score();
    return a.size_bytes > b.size_bytes;
  });
  if (stored.empty() || stored.front().extraction_score() == 0) return std::nullopt;
  return stored.front();
}

void sort_for_display(std::vector<BestAttachment>& documents) {
  std::stable_sort(documents.begin(), documents.end(), [](const BestAttachment& a, const BestAttachment& b) {
    if (a.display_score() != b.display_score()) return a.display_score() > b.display_score();
    return a.size_bytes > b.size_bytes;
  });
}

bool mentions_invoice_keyword(std::string_view text) {
  for (auto w : {"发票", "开票", "报销凭证", "电子凭证", "数电"})
    if (contains(text, w)) return true;
  auto lower = text::ascii_lower(text);
  for (auto w : {"invoice", "receipt", "tax invoice"})
    if (contains(lower, w)) return true;
  return false;
}

bool message_mentions_invoice(const CandidateMessage& m) {
  return (m.subject && mentions_invoice_keyword(*m.subject)) || (m.body_text && mentions_invoice_keyword(*m.body_text)) ||
         (m.body_html && mentions_invoice_keyword(*m.body_html));
}

std::vector<BestAttachment> select_original_documents(const std::vector<BestAttachment>& attachments,
                                                      const CandidateMessage& message, bool fallback) {
  const bool message_words = message_mentions_invoice(message);
  std::vector<BestAttachment> selected;
  for (const auto& a : attachments) {
    auto format = a.document_format();
    if (!format || a.size_bytes > kMaxDocumentBytes) continue;
    if (mentions_invoice_keyword(a.filename) || *format == "ofd" || *format == "xml" ||
        ((*format == "pdf" || *format == "zip") && message_words))
      selected.push_back(a);
  }
  sort_for_display(selected);
  if (!selected.empty() || !fallback) return selected;
  const BestAttachment* largest = nullptr;
  for (const auto& a : attachments) {
    if (a.document_format() != std::optional<std::string_view>("pdf") || a.size_bytes > kMaxDocumentBytes) continue;
    if (!largest || a.size_bytes >= largest->size_bytes) largest = &a;
  }
  if (largest) selected.push_back(*largest);
  return selected;
}

bool should_preserve_document_only(const CandidateMessage& message, std::size_t captured) {
  return captured > 0 && message_mentions_invoice(message);
}

std::optional<std::string> sender_domain(const std::optional<std::string>& sender_email) {
  if (!sender_email) return std::nullopt;
  auto at = sender_email->rfind('@');
  if (at == std::string::npos) return std::nullopt;
  return sender_email->substr(at + 1);
}

bool high_confidence_unresolved_candidate(const CandidateMessage& message) {
  const std::string_view s = message.subject ? std::string_view(*message.subject) : std::string_view();
  const bool subject_test = mentions_invoice_keyword(s) &&
                            (contains(s, "发票号") || contains(s, "发票号码") || contains(s, "发票代码")) &&
                            has_digit_run(s, 8);
  if (!message.sender_email) return subject_test;
  if (subject_test) return true;
  auto domain = sender_domain(message.sender_email);
  if (!domain) return false;
  auto lower = text::ascii_lower(*domain);
  namespace vd = extractor::vendor_domains;
  const bool platform = vd::sender_exactly_in(lower, vd::domains(vd::Platform::baiwang)) ||
                        vd::sender_exactly_in(lower, vd::domains(vd::Platform::piaotong));
  return platform && message_mentions_invoice(message);
}

extractor::ExtractionDraft document_only_draft(const CandidateMessage& message, const BestAttachment& primary,
                                               extractor::DraftSource source) {
  extractor::ExtractionDraft d;
  d.provider_kind = "invoice_document";
  d.locale = "zh-CN";
  d.issuer = message.sender_email;
  d.blob_sha256 = primary.blob_sha256;
  d.source = std::move(source);
  d.confidence_bp = 3000;
  d.amount_missing = true;
  return d;
}

void pause_original_fetch(std::string_view account_id, std::string_view message_id, std::int64_t now_ms) {
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  const std::int64_t until =
      now > std::numeric_limits<std::int64_t>::max() - kFetchPauseMs ? std::numeric_limits<std::int64_t>::max()
                                                                     : now + kFetchPauseMs;
  auto& t = pauses();
  std::lock_guard lock(t.mutex);
  t.until[{std::string(account_id), std::string(message_id)}] = until;
}

bool original_fetch_is_paused(std::string_view account_id, std::string_view message_id, std::int64_t now_ms) {
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  auto& t = pauses();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.until, [now](const auto& entry) { return entry.second <= now; });
  return t.until.contains(std::pair<std::string, std::string>(account_id, message_id));
}

void clear_original_fetch_backoff(std::string_view account_id, std::string_view message_id) {
  auto& t = pauses();
  std::lock_guard lock(t.mutex);
  t.until.erase(std::pair<std::string, std::string>(account_id, message_id));
}

}  // namespace pimo::invoice::worker
