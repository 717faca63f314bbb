/*
 * Takes one base64 upload with its name and type, stores it and turns it into an invoice, or one
 * per member for a ZIP archive. import_documents checks the request and decodes it on the blocking
 * pool, then import_decoded sends the bytes to import_single or import_archive, which calls back
 * into import_decoded for its members. A single document passes its format checks and enters the
 * blob store before extraction, then is persisted and attached to its invoice. File and decoding
 * work runs through runtime::spawn_blocking and the statements here through db::spawn_db, so the
 * coroutine itself only waits.
 */
#include "core/invoice/manual_add.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/invoice/documents.h"
#include "core/invoice/extractor/registry.h"
#include "core/invoice/persist.h"
#include "core/invoice/pipeline.h"
#include "core/mail/attachment_bytes.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::invoice::manual_add {
namespace {

using nlohmann::json;
using errors::DomainCode;

// Nested archives are opened this deep at most.
constexpr int kMaxArchiveDepth = 2;

errors::ErrorEnvelope invalid_args(std::string message) {
  return errors::build_error(DomainCode::ValidationFailed, "INVALID_ARGS", 400, std::move(message));
}
errors::ErrorEnvelope invalid_input(std::string message) {
  return errors::build_error(DomainCode::ValidationFailed, "INVALID_INPUT", 400, std::move(message));
}
errors::ErrorEnvelope db_error(std::string message) {
  return errors::build_error(DomainCode::LocalDbBusy, "DB_ERROR", 500, std::move(message));
}

// A clock set before the epoch gives 0, so the stored times are never negative.
std::int64_t now_ms() { return std::max<std::int64_t>(environment::process_default()->wall_ms(), 0); }

// Changes only the bytes A to Z, so UTF-8 names keep their other bytes and the result does not
// depend on a locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Either sign is enough: "A.ZIP" sent as application/octet-stream is an archive, and so is a file
// without extension sent as application/zip. The bytes are not looked at here.
bool is_archive(std::string_view filename, std::string_view mime) {
  return ascii_lower(filename).ends_with(".zip") || ascii_lower(mime) == "application/zip";
}

// A string member, or `fallback` when absent or not a string.
std::string string_or(const json& params, std::string_view key, std::string_view fallback) {
  // An empty string that is present is returned as it is; only a missing or non-string member
  // takes the fallback.
  if (params.is_object()) {
    const auto it = params.find(key);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// The document after its checks, stored in the blob store.
struct StoredDocument {
  std::string sha256;
  std::string path;
  // Later stored as size_bytes of the document row.
  std::int64_t size = 0;
};

// Format, free space, declared format and the blob store: blocking.
std::expected<StoredDocument, errors::ErrorEnvelope> check_and_store(const std::string& bytes, std::string_view mime,
                                                                     std::string_view filename) {
  // The checks run before anything is written, so a refused file leaves no blob: first what the
  // bytes are, then whether there is room, then what the name and type claim.
  const auto detected = documents::format(bytes);
  if (!detected) return std::unexpected(invalid_input("file is not a supported original document"));
  const auto& ctx = blob_store::default_context();
  if (auto space = documents::reserve_space(ctx.root, bytes.size()); !space)
    return std::unexpected(invalid_input(space.error()));
  const auto declared = mail::attachments::expected_document_format(filename, mime);
  if (!declared) return std::unexpected(invalid_input("unsupported invoice document format"));
  // The claim must agree with the content: PDF bytes sent under a name and type that declare OFD
  // are refused here.
  if (mail::attachments::format_name(*declared) != *detected)
    return std::unexpected(invalid_input("file bytes do not match the declared invoice document format"));
  auto sha = blob_store::store(ctx, bytes);
  if (!sha) return std::unexpected(db_error("blob store failed: " + sha.error()));
  auto path = blob_store::path_for(ctx, *sha);
  if (!path) return std::unexpected(db_error("blob path_for failed: " + path.error()));
  return StoredDocument{*sha, path->string(), static_cast<std::int64_t>(bytes.size())};
}

// The draft used when the pipeline extracts nothing, so the document still becomes an invoice. It
// carries the fixed placeholder provider and confidence and marks the amount as missing.
extractor::ExtractionDraft placeholder(const std::string& sha256) {
  extractor::ExtractionDraft d;
  d.provider_kind = std::string(kPlaceholderProvider);
  d.confidence_bp = kPlaceholderConfidenceBp;
  d.amount_missing = true;
  d.blob_sha256 = sha256;
  return d;
}

// Spelled out as the return type of the database lambdas, which return both std::unexpected and a
// plain value and so cannot have their type deduced.
template <class T>
using StoreResult = std::expected<T, std::string>;

// Declared ahead because it and import_archive call each other.
boost::asio::awaitable<Reply> import_decoded(std::string scope, std::shared_ptr<const std::string> bytes,
                                             std::string mime, std::string filename,
                                             std::optional<std::string> forced, const json* only_filenames,
                                             int depth);

// Imports one document that is not an archive. The order matters: the blob is stored first because
// the pipeline reads it by path, and the document row is attached last because it needs the
// invoice id that persisting gives. Each failure before the review query ends the import with an
// error envelope.
boost::asio::awaitable<Reply> import_single(std::string scope, std::shared_ptr<const std::string> bytes,
                                            std::string mime, std::string filename,
                                            std::optional<std::string> forced) {
  // Holds its own reference to the bytes and copies of the texts, since it runs on another thread.
  auto store_work = [bytes, mime, filename]() { return check_and_store(*bytes, mime, filename); };
  auto stored = co_await runtime::spawn_blocking(std::move(store_work));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const auto doc = std::move(*stored);

  // Asked before persisting, because afterwards the invoice of this very upload would count as
  // holding the blob and each file would look like a duplicate.
  auto holds_op = [sha = doc.sha256, scope](db::Connection& c) { return scope_holds_blob(c, sha, scope); };
  auto held = co_await db::spawn_db(std::move(holds_op));
  if (!held) co_return std::unexpected(db_error(held.error()));
  const bool duplicate = *held;

  extractor::ExtractHints hints;
  hints.forced_provider = forced;
  hints.scope_id = scope;
  extractor::ExtractInput input;
  input.mime = mime;
  // `input` keeps only a pointer; `hints` lives in the coroutine frame and so stays valid across
  // the wait for the pipeline.
  input.hints = &hints;
  input.blob_path = doc.path;
  input.filename = filename;
  // The steady clock keeps the measured duration free of changes to the wall clock. Building the
  // registry is included in the time.
  const auto started = environment::process_default()->steady_now();
  const auto registry = extractor::registry::standard_registry();
  auto outcome = co_await pipeline::run_pipeline(input, registry);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           environment::process_default()->steady_now() - started)
                           .count();

  extractor::ExtractionDraft draft;
  persist::ExtractionRecord record;
  // Any outcome other than Extracted falls to the placeholder, and the probe scores then keep
  // their defaults.
  if (auto* got = std::get_if<pipeline::Extracted>(&outcome)) {
    draft = std::move(got->draft);
    record.probe_cheap_score = got->probe_cheap_score;
    record.probe_deep_score = got->probe_deep_score;
  } else {
    draft = placeholder(doc.sha256);
  }
  // A draft that names no blob is tied to the stored document; one that does keeps its own.
  if (!draft.blob_sha256) draft.blob_sha256 = doc.sha256;
  record.extractor = draft.provider_kind;
  record.scope_id = scope;
  record.duration_ms = elapsed;
  // Copied now because the draft is moved into persist_async below, while the reply still needs
  // both values.
  const auto provider_kind = draft.provider_kind;
  const std::int64_t confidence = draft.confidence_bp;

  InvoiceSourceRef source{ManualSource{"file://" + filename}};
  auto persisted = co_await persist::persist_async(std::move(draft), std::move(source), std::move(record));
  std::string invoice_id, outcome_text;
  if (auto* ins = std::get_if<persist::Inserted>(&persisted)) {
    invoice_id = ins->invoice_id;
    outcome_text = "inserted";
  } else if (auto* merged = std::get_if<persist::Merged>(&persisted)) {
    invoice_id = merged->invoice_id;
    // Merging means the invoice existed already. If the scope held these bytes before, nothing new
    // came in and it is "duplicate"; a new file for a known invoice, such as an OFD beside its
    // PDF, is "supplemented".
    outcome_text = duplicate ? "duplicate" : "supplemented";
  } else if (std::holds_alternative<persist::ThreadNotReady>(persisted)) {
    // This outcome has no meaning for a manual source, so it is answered as a database error.
    co_return std::unexpected(db_error("unexpected DeferredForThread from manual add"));
  } else {
    co_return std::unexpected(db_error("persist db error: " + std::get<persist::Failure>(persisted).error));
  }

  auto attach_op = [invoice_id, filename, mime, doc](db::Connection& c) -> StoreResult<bool> {
    if (auto r = attach_document(c, invoice_id, filename, mime, doc.sha256, doc.size); !r)
      return std::unexpected(r.error());
    return true;
  };
  if (auto attached = co_await db::spawn_db(std::move(attach_op)); !attached)
    co_return std::unexpected(db_error(attached.error()));
  // Sent only after the document is attached, so a listener that reloads finds the file too. An
  // archive sends one event for each document imported.
  events::emit_invoices_changed(scope, invoice_id, "manual");
  // By now the import has succeeded, so a failing query does not undo the reply: it only makes
  // needsReview true.
  auto review_op = [invoice_id](db::Connection& c) -> StoreResult<bool> { return needs_review(c, invoice_id); };
  auto review = co_await db::spawn_db(std::move(review_op));
  co_return json{{"confidenceBp", confidence},
                 {"invoiceId", invoice_id},
                 {"needsReview", review.value_or(true)},
                 {"outcome", outcome_text},
                 {"providerKind", provider_kind}};
}

// Gives an unpacked member the type its detected format implies, as a ZIP entry brings none of its
// own. Whatever is not PDF, OFD or XML is taken as an image, PNG by its first four bytes and JPEG
// otherwise.
std::string member_mime(std::string_view format, std::string_view bytes) {
  if (format == "pdf") return "application/pdf";
  if (format == "ofd") return "application/ofd";
  if (format == "xml") return "application/xml";
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\x89\x50\x4E\x47", 4)) return "image/png";
  return "image/jpeg";
}

// Imports the members one after another and gathers one result for each. A member that fails is
// recorded and does not stop the rest, so the reply can succeed with failed entries in it.
boost::asio::awaitable<Reply> import_archive(std::string scope, std::shared_ptr<const std::string> bytes,
                                             const json* only_filenames, int depth) {
  auto unpack_work = [bytes] { return documents::unpack_zip(*bytes); };
  auto members = co_await runtime::spawn_blocking(std::move(unpack_work));
  if (!members) co_return std::unexpected(invalid_input(members.error()));
  // None means every member is wanted, which an absent or null list gives. An empty list is
  // refused instead of selecting nothing.
  std::optional<std::set<std::string>> wanted;
  if (only_filenames && !only_filenames->is_null()) {
    const auto& list = *only_filenames;
    bool ok = list.is_array() && !list.empty() && list.size() <= kMaxOnlyFilenames;
    if (ok) {
      wanted.emplace();
      for (const auto& name : list) {
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
          ok = false;
          break;
        }
        wanted->insert(name.get<std::string>());
      }
    }
    if (!ok) co_return std::unexpected(invalid_args("onlyFilenames must name ZIP originals"));
  }
  json results = json::array();
  json invoice_ids = json::array();
  std::optional<json> first;
  for (auto& member : *members) {
    // Names in the list that match no member are passed over without a result.
    if (wanted && !wanted->contains(member.name)) continue;
    const auto mime = member_mime(member.format, member.bytes);
    // Moved only after member_mime has read the bytes.
    auto member_bytes = std::make_shared<const std::string>(std::move(member.bytes));
    // The name list applies to this archive's own members, so a nested archive is imported whole.
    // No forced provider is handed on either.
    auto reply = co_await import_decoded(scope, member_bytes, mime, member.name, std::nullopt, nullptr, depth + 1);
    if (!reply) {
      results.push_back(
          {{"errorCode", reply.error().provider_code.value_or("INVALID_INPUT")}, {"filename", member.name}, {"outcome", "failed"}});
      continue;
    }
    const auto& r = *reply;
    const auto id = r.value("invoiceId", json());
    results.push_back({{"filename", member.name},
                       {"invoiceId", id},
                       {"needsReview", r.contains("needsReview") && r["needsReview"] == true},
                       {"outcome", r.value("outcome", json())}});
    // The first reply that is not an error supplies the top-level fields. With a.pdf failing and
    // b.pdf inserted, they describe b.pdf while `results` lists both.
    if (!first) first = r;
    // Two files of one invoice, say its PDF and its XML, give the id once. The id is null when a
    // nested archive had no member imported, and is then left out.
    if (id.is_string() && std::find(invoice_ids.begin(), invoice_ids.end(), id) == invoice_ids.end())
      invoice_ids.push_back(id);
  }
  // Failed members have entries too, so this is reached only when no member was tried at all.
  if (results.empty()) co_return std::unexpected(invalid_input("ZIP contains no requested originals"));
  json out = first ? *first
                   : json{{"confidenceBp", 0},
                          {"invoiceId", nullptr},
                          {"needsReview", false},
                          {"outcome", "failed"},
                          {"providerKind", kPlaceholderProvider}};
  // Set after the copy of `first`, replacing the lists that a nested archive's reply brings with
  // it.
  out["invoiceIds"] = std::move(invoice_ids);
  out["results"] = std::move(results);
  co_return out;
}

boost::asio::awaitable<Reply> import_decoded(std::string scope, std::shared_ptr<const std::string> bytes,
                                             std::string mime, std::string filename,
                                             std::optional<std::string> forced, const json* only_filenames,
                                             int depth) {
  if (is_archive(filename, mime)) {
    // The upload has depth 0 and its members depth 1, so a ZIP inside the uploaded ZIP is still
    // opened and one inside that, at depth 2, is refused. This bounds the recursion.
    if (depth >= kMaxArchiveDepth) co_return std::unexpected(invalid_input("ZIP contains no supported originals"));
    co_return co_await import_archive(std::move(scope), std::move(bytes), only_filenames, depth);
  }
  co_return co_await import_single(std::move(scope), std::move(bytes), std::move(mime), std::move(filename),
                                   std::move(forced));
}

}  // namespace

// Names the format stored with a document, which attach_document ranks by. The tests run in order
// and the first hit wins: "a.xml" sent as application/pdf is "pdf", and image/svg+xml is "xml"
// before the image test is reached. Images are known by type alone, so "scan.png" sent as
// application/octet-stream is "other".
std::string_view original_format(std::string_view filename, std::string_view mime) {
  const auto name = ascii_lower(filename);
  const auto type = ascii_lower(mime);
  const bool named = name.size() > 3;
  if ((named && name.ends_with(".pdf")) || type.find("pdf") != std::string::npos) return "pdf";
  if ((named && name.ends_with(".ofd")) || type.find("ofd") != std::string::npos) return "ofd";
  if (named && name.ends_with(".xml")) return "xml";
  if (type.find("xml") != std::string::npos) return "xml";
  if (type.starts_with("image/")) return "image";
  return "other";
}

// Whether a live invoice of the scope has this blob, either as its own or among its attached
// documents. Deleted invoices do not count.
std::expected<bool, std::string> scope_holds_blob(db::Connection& conn, std::string_view sha256,
                                                  std::string_view scope_id) {
  // In SQLite a unary + keeps a column from being used for an index, and CROSS JOIN fixes the join
  // order, so both halves start from the blob digest instead of walking the scope's invoices.
  auto n = conn.query_int64(
      "SELECT EXISTS (SELECT 1 FROM invoices WHERE blob_sha256 = ?1 AND +scope_id = ?2 AND +deleted_at_ms IS NULL) "
      "OR EXISTS (SELECT 1 FROM invoice_documents d CROSS JOIN invoices i ON i.invoice_id = d.invoice_id "
      "WHERE d.blob_sha256 = ?1 AND i.scope_id = ?2 AND i.deleted_at_ms IS NULL)",
      sha256, scope_id);
  if (!n) return std::unexpected(n.error().text());
  return *n != 0;
}

// Records the file as a document of the invoice and as a local import, then chooses the primary
// document again, all in one transaction. Repeating it with the same invoice and blob updates the
// rows instead of adding more.
std::expected<void, std::string> attach_document(db::Connection& conn, std::string_view invoice_id,
                                                 std::string_view filename, std::string_view mime,
                                                 std::string_view sha256, std::int64_t size_bytes) {
  // Immediate takes the write lock at the start, so no other writer can come between the inserts
  // and the choice of the primary.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  // The mail columns are NULL because the file came from no message. On a conflict the row keeps
  // its document id, creation time and primary flag, and takes the new name, type, size and
  // format.
  if (auto r = conn.execute(
          "INSERT INTO invoice_documents (document_id, invoice_id, account_id, message_id, attachment_id, filename, "
          "mime_type, size_bytes, blob_sha256, format, is_primary, created_at_ms) VALUES (?1, ?2, NULL, NULL, NULL, "
          "?3, ?4, ?5, ?6, ?7, 0, ?8) ON CONFLICT (invoice_id, blob_sha256) DO UPDATE SET filename = "
          "excluded.filename, mime_type = excluded.mime_type, size_bytes = excluded.size_bytes, format = "
          "excluded.format",
          manual_document_id(invoice_id, sha256), invoice_id, filename, mime, size_bytes, sha256,
          original_format(filename, mime), now_ms());
      !r)
    return std::unexpected(r.error().text());
  if (auto r = conn.execute(
          "INSERT INTO invoice_local_imports (invoice_id, blob_sha256, filename, imported_at_ms) VALUES (?1, ?2, ?3, "
          "?4) ON CONFLICT (invoice_id, blob_sha256) DO UPDATE SET filename = excluded.filename, imported_at_ms = "
          "excluded.imported_at_ms",
          invoice_id, sha256, filename, now_ms());
      !r)
    return std::unexpected(r.error().text());
  // PDF goes before OFD, then images, then the rest, XML included. Within a rank the present
  // primary stays, else the oldest document wins, and the id settles ties. Adding a PDF to an
  // invoice whose primary is an image therefore makes the PDF primary.
  auto primary = conn.query_optional_text(
      "SELECT document_id FROM invoice_documents WHERE invoice_id = ?1 ORDER BY CASE format WHEN 'pdf' THEN 0 WHEN "
      "'ofd' THEN 1 WHEN 'image' THEN 2 ELSE 3 END, is_primary DESC, created_at_ms ASC, document_id ASC LIMIT 1",
      invoice_id);
  if (!primary) return std::unexpected(primary.error().text());
  if (*primary) {
    // One statement sets the flag on the chosen row and clears it on the invoice's others.
    if (auto r = conn.execute("UPDATE invoice_documents SET is_primary = (document_id = ?2) WHERE invoice_id = ?1",
                              invoice_id, **primary);
        !r)
      return std::unexpected(r.error().text());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(db::commit_error_text(c.error()));
  return {};
}

// A failed read counts as needing review, so an unknown state is shown to the user and not hidden.
bool needs_review(db::Connection& conn, std::string_view invoice_id) {
  auto flags = conn.query_int64("SELECT system_flags FROM invoices WHERE invoice_id = ?1", invoice_id);
  return !flags || system_flags::needs_review(*flags);
}

// Keeps pointers and a view into `params` across its waits, so the caller must keep the object
// alive and unchanged until the coroutine has finished.
boost::asio::awaitable<Reply> import_documents(const nlohmann::json& params) {
  const json* scope_field = params.is_object() && params.contains("scopeId") ? &params["scopeId"] : nullptr;
  std::string scope = "personal";
  // A scopeId that is null or not a string falls back to "personal"; only an empty string is
  // refused.
  if (scope_field && scope_field->is_string()) {
    scope = scope_field->get<std::string>();
    if (scope.empty()) co_return std::unexpected(invalid_args("scopeId must be non-empty"));
  }
  const json* file = params.is_object() && params.contains("fileB64") ? &params["fileB64"] : nullptr;
  if (!file || !file->is_string() || file->get_ref<const std::string&>().empty())
    co_return std::unexpected(invalid_args("fileB64 is required"));
  const std::string_view b64 = file->get_ref<const std::string&>();
  // Bounds the text by its length before any work is spent on its content.
  if (b64.size() > kMaxBase64Chars) co_return std::unexpected(invalid_args("file too large"));
  auto mime = string_or(params, "mime", "application/octet-stream");
  auto filename = string_or(params, "filename", "upload");
  std::optional<std::string> forced;
  // Calling find is valid because `params` is known to be an object here: without one, the fileB64
  // check has already returned.
  if (const auto hint = params.find("hintJson"); hint != params.end() && hint->is_object()) {
    if (const auto fp = hint->find("forcedProvider"); fp != hint->end() && fp->is_string()) forced = fp->get<std::string>();
  }
  const json* only = params.contains("onlyFilenames") ? &params["onlyFilenames"] : nullptr;

  // Decoding runs on the blocking pool; the parameters outlive the wait.
  auto decode_work = [b64]() -> std::expected<std::shared_ptr<const std::string>, errors::ErrorEnvelope> {
    auto not_base64 = [](const std::string& why) { return invalid_args("fileB64 is not valid base64: " + why); };
    // Only the padding can bring a text this long within the limit: it is
    // checked as decoding would check it, and refused past the limit
    // without being decoded.
    if (b64.size() / 4 * 3 > kMaxDecodedBytes) {
      // The test above ignores padding: four characters count as 3 bytes, yet "QQ==" decodes to 1.
      // The exact size decides.
      const auto size = base64url::check_standard(b64);
      if (!size) return std::unexpected(not_base64(size.error()));
      if (*size > kMaxDecodedBytes)
        return std::unexpected(invalid_args("file too large: " + std::to_string(*size) + " bytes (max " +
                                            std::to_string(kMaxDecodedBytes) + ")"));
    }
    auto decoded = base64url::decode_standard_checked(b64);
    if (!decoded) return std::unexpected(not_base64(decoded.error()));
    if (decoded->empty()) return std::unexpected(invalid_args("fileB64 decoded to empty bytes"));
    return std::make_shared<const std::string>(std::move(*decoded));
  };
  auto bytes = co_await runtime::spawn_blocking(std::move(decode_work));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return co_await import_decoded(std::move(scope), std::move(*bytes), std::move(mime), std::move(filename),
                                    std::move(forced), only, 0);
}

}  // namespace pimo::invoice::manual_add
