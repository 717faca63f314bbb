// Adding a document the user chose to the invoice library of a scope
// ("invoices.manualAdd"): a PDF, OFD or XML e-invoice, a photo or scan of a
// receipt, or a ZIP of such files, sent as standard base64. The bytes are
// stored in the blob store, read by the extraction pipeline, persisted as a
// new invoice or as a further original of one already held, attached as a
// document of that invoice and announced with "invoices.changed". A document
// nothing could be read from is kept as a placeholder that asks for review.
// File and member names are stored as data only; no path is made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::manual_add {

// The padded base64 length of kMaxDecodedBytes, tested before decoding.
inline constexpr std::size_t kMaxBase64Chars = 27'962'028;
inline constexpr std::size_t kMaxDecodedBytes = 20'971'520;
inline constexpr std::size_t kMaxOnlyFilenames = 128;
// The placeholder of a document no extractor could read.
inline constexpr std::string_view kPlaceholderProvider = "invoice_document";
inline constexpr std::uint16_t kPlaceholderConfidenceBp = 3000;

// The reply object (invoiceId, outcome, providerKind, confidenceBp,
// needsReview; for an archive also invoiceIds and results) or the error.
using Reply = std::expected<nlohmann::json, errors::ErrorEnvelope>;

// The handler: reads the parameter object as the command gives it.
boost::asio::awaitable<Reply> import_documents(const nlohmann::json& params);

// The stored document format: "pdf", "ofd", "xml", "image" or "other", by
// the file name's suffix and the MIME type (ASCII case ignored).
std::string_view original_format(std::string_view filename, std::string_view mime);

// Store steps, run on the blocking pool with a pooled connection.
//
// Whether a live invoice of the scope has this blob or a document with it.
std::expected<bool, std::string> scope_holds_blob(db::Connection& conn, std::string_view sha256,
                                                  std::string_view scope_id);
// Writes the manual document row and the local import row and recomputes
// the primary document, in one transaction. A document already attached
// (same invoice and blob) takes the new name, type, size and format.
std::expected<void, std::string> attach_document(db::Connection& conn, std::string_view invoice_id,
                                                 std::string_view filename, std::string_view mime,
                                                 std::string_view sha256, std::int64_t size_bytes);
// Whether the invoice needs review; true also when it cannot be read.
bool needs_review(db::Connection& conn, std::string_view invoice_id);

}  // namespace pimo::invoice::manual_add
