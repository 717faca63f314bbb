#include "core/invoice/fetch_original.h"

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/remote_original/download.h"
#include "core/invoice/worker.h"

namespace pimo::invoice::fetch_original {
namespace {

using errors::DomainCode;
using handler_support::CoreResponseEnvelope;

CoreResponseEnvelope unavailable(std::string message) {
  return handler_support::failure(DomainCode::ValidationFailed, "REMOTE_ORIGINAL_UNAVAILABLE", 400, std::move(message));
}

CoreResponseEnvelope store_failed() {
  return handler_support::failure(DomainCode::Internal, "REMOTE_ORIGINAL_STORE_FAILED", 500,
                                  "Originals were retained; extraction will retry automatically.");
}

CoreResponseEnvelope without_code(DomainCode code, std::string provider_code, std::string message) {
  return handler_support::failure(errors::build_error(code, std::move(provider_code), std::nullopt, std::move(message)));
}

}  // namespace

std::expected<std::optional<OriginalSource>, std::string> original_source(db::Connection& c,
                                                                          std::string_view invoice_id) {
  auto stmt = c.prepare_cached(
      "SELECT scope_id, source_ref FROM invoices WHERE invoice_id = ?1 AND deleted_at_ms IS NULL LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(invoice_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::optional<OriginalSource>{};
  OriginalSource out;
  out.scope_id = stmt->text_at(0);
  const auto source_ref = stmt->optional_text_at(1);
  stmt->reset();
  auto link = remote_original::source_with_link(c, invoice_id, source_ref);
  if (!link) return std::unexpected(link.error());
  if (!*link) return std::unexpected(std::string(kNoLink));
  out.link = std::move(**link);
  auto message = worker::load_message_with_connection(c, out.link.source.account_id, out.link.source.message_id);
  if (!message) return std::unexpected(message.error());
  if (*message) out.text = remote_original::download_text((*message)->body_html, (*message)->body_text);
  return std::optional<OriginalSource>(std::move(out));
}

std::expected<std::vector<std::string>, std::string> document_formats(db::Connection& c, std::string_view account_id,
                                                                      std::string_view message_id) {
  auto stmt = c.prepare_cached(
      "SELECT DISTINCT format FROM invoice_documents WHERE account_id = ?1 AND message_id = ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(account_id, message_id);
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    out.push_back(stmt->text_at(0));
  }
  return out;
}

CoreResponseEnvelope download_failure(std::string_view code) {
  if (code == "INVALID_ORIGINAL")
    return without_code(DomainCode::ValidationFailed, "INVOICE_INVALID_ORIGINAL",
                        "The provider did not return a valid original. Open the source email or import the original "
                        "file.");
  if (code == "LINK_EXPIRED")
    return without_code(DomainCode::NotFound, "INVOICE_LINK_EXPIRED",
                        "The invoice link expired or requires provider access. Open the source email to request a "
                        "fresh original.");
  if (code == "RATE_LIMITED")
    return without_code(DomainCode::RateLimited, "INVOICE_RATE_LIMITED",
                        "The invoice provider is busy. Pimo will automatically retry later.");
  const auto domain = code.find("TIMEOUT") != std::string_view::npos ? DomainCode::NetworkTimeout
                                                                       : DomainCode::NetworkTlsFail;
  return without_code(domain, "REMOTE_ORIGINAL_FETCH_FAILED",
                      "The invoice provider is temporarily unavailable. Pimo will automatically retry.");
}

boost::asio::awaitable<CoreResponseEnvelope> handle_fetch_original(const nlohmann::json& params) {
  // 1. The id.
  const auto* given = handler_support::field(params, "invoiceId");
  if (!given || !given->is_string()) co_return unavailable("invoiceId is required");
  const std::string invoice_id = given->get<std::string>();
  if (invoice_id.empty()) co_return unavailable("invoiceId must be non-empty");

  // 2-3. The source mail and its link.
  auto find = [invoice_id](db::Connection& c) { return original_source(c, invoice_id); };
  auto found = co_await db::spawn_db(std::move(find));
  if (!found) co_return unavailable(std::move(found.error()));
  if (!*found) co_return unavailable("invoice was not found");
  OriginalSource source = std::move(**found);
  const auto& mail = source.link.source;

  // 4. The download, through the downloader's own limits.
  auto downloaded = co_await remote_original::download(mail.account_id, mail.message_id, source.text);
  if (!downloaded) co_return download_failure(downloaded.error().error);

  // 5-6. The job first, then its processing at once behind the gate.
  auto ctx = worker::standard_context();
  const ExtractDraftJob job{mail.account_id, mail.message_id, std::nullopt};
  const std::int64_t now = commands::now_ms();
  auto queued = co_await ctx.queue->enqueue(job, now + kJobDelayMs);
  if (!queued) co_return store_failed();
  {
    auto permit = co_await worker::process_gate()->acquire();
    auto processed = co_await worker::handle_within_budget(ctx, PickedJob{*queued, 1, job}, commands::now_ms());
    if (!processed) co_return store_failed();
  }

  // 7-9. The formats now stored (an empty list when they cannot be read),
  // the event and the answer.
  auto list = [a = mail.account_id, m = mail.message_id](db::Connection& c) { return document_formats(c, a, m); };
  auto formats = co_await db::spawn_db(std::move(list));
  events::emit_invoices_changed(source.scope_id, invoice_id, "remote_original_captured");
  co_return handler_support::success(nlohmann::json{
      {"invoiceId", invoice_id},
      {"downloadedCount", *downloaded},
      {"formats", formats ? *formats : std::vector<std::string>{}},
  });
}

}  // namespace pimo::invoice::fetch_original
