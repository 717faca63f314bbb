// Persistence of one extracted document: it becomes a new invoice (with its
// line items, full-text row, extraction record, mail source and, for a
// voiding document, the void link), or it is merged into an invoice the
// library already holds (found by its document, its mail message, where
// another document of that message with the same number and total counts,
// or its Chinese invoice identity). This is the only writer of new `invoices` rows;
// the mail worker and manual addition both come here.
//
// Each call is one transaction: a failure anywhere leaves nothing of it
// behind, on the merge path too (the merged fields, the recomputed flags
// and the rebuilt full-text row are written together or not at all).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/invoice/extractor/interface.h"
#include "core/invoice/records.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::persist {

// What the extraction record (`invoice_extraction_runs`) keeps of the run.
struct ExtractionRecord {
  std::string extractor;   // the extractor id that produced the draft
  std::string scope_id;    // the scope the invoice is stored in
  std::int64_t duration_ms = 0;
  std::uint16_t probe_cheap_score = 0;
  std::optional<std::uint16_t> probe_deep_score;
  bool operator==(const ExtractionRecord&) const = default;
};

// An earlier export that listed the invoice a voiding document cancels.
struct AffectedExport {
  std::string export_id;
  std::vector<std::string> invoice_ids;
  bool operator==(const AffectedExport&) const = default;
};

// A new invoice was stored; `affected_exports` is usually empty.
struct Inserted {
  std::string invoice_id;
  std::vector<AffectedExport> affected_exports;
  bool operator==(const Inserted&) const = default;
};
// The document belongs to an invoice the library already holds.
struct Merged {
  std::string invoice_id;
  bool operator==(const Merged&) const = default;
};
// The mail thread the source names is not stored yet; nothing was written.
// (The worker records "thread_not_ready" for its job and tries again.)
struct ThreadNotReady {
  bool operator==(const ThreadNotReady&) const = default;
};
// A statement failed (the database's text, or the source reference could
// not be written as JSON); nothing was written. From `persist_async` also a
// connection that could not be had, or "spawn_blocking join: " + the cause.
struct Failure {
  std::string error;
  bool operator==(const Failure&) const = default;
};
using PersistOutcome = std::variant<Inserted, Merged, ThreadNotReady, Failure>;

// Stores `draft` from `source` on the blocking pool with a pooled
// connection (`run_persist`), then emits "invoices.exportAffectedByVoid" for
// each affected export of an insert. Emits nothing else: the caller emits
// "invoices.changed". Never throws.
boost::asio::awaitable<PersistOutcome> persist_async(extractor::ExtractionDraft draft, InvoiceSourceRef source,
                                                     ExtractionRecord record);

// The same on the calling (blocking) thread and `conn`; emits nothing.
PersistOutcome run_persist(db::Connection& conn, const extractor::ExtractionDraft& draft,
                           const InvoiceSourceRef& source, const ExtractionRecord& record);

// The steps of `run_persist`, inside its transaction; exposed for tests.
//
// Merges `draft` into the held invoice `invoice_id`: account, source and
// blob follow the new document; the extracted fields follow it only while
// the invoice is open to extraction ("inbox", not corrected by the user) and
// the new document wins: a structured one (XML, OFD) over a recognised one,
// else the higher confidence; the flags are recomputed and the full-text
// row rebuilt. A failure is the database's text.
std::expected<void, std::string> merge_into_existing(db::Connection& conn, std::string_view invoice_id,
                                                     const extractor::ExtractionDraft& draft,
                                                     const InvoiceSourceRef& source, std::int64_t now_ms);

// Records the mail message of a mail source in `invoice_sources` (an
// upsert on invoice, account and message); nothing for files and links.
std::expected<void, std::string> record_mail_source(db::Connection& conn, std::string_view invoice_id,
                                                    std::string_view provider_kind, const InvoiceSourceRef& source,
                                                    std::int64_t now_ms);

// Rewrites the invoice's full-text row from its stored issuer, buyer,
// number, notes and tags (after a correction). A failure is the database's
// text, or "invoice not found".
std::expected<void, std::string> refresh_fts_row(db::Connection& conn, std::string_view invoice_id);

}  // namespace pimo::invoice::persist
