#include "core/invoice/remote_original/download.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/invoice/original_tasks.h"
#include "core/runtime.h"
#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::invoice::remote_original {

namespace asio = boost::asio;

namespace {

// By the file name's ending; anything else is an image.
std::string_view format_of_name(std::string_view name) {
  if (name.ends_with(".pdf")) return "pdf";
  if (name.ends_with(".ofd")) return "ofd";
  if (name.ends_with(".xml")) return "xml";
  return "image";
}

// The number of ":"-separated fields of an id and its third.
std::pair<std::size_t, std::string_view> third_field(std::string_view id) {
  std::size_t count = 1;
  std::string_view third;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= id.size(); ++i) {
    if (i < id.size() && id[i] != ':') continue;
    if (count == 3) third = id.substr(start, i - start);
    if (i < id.size()) ++count;
    start = i + 1;
  }
  return {count, third};
}

struct Collected {
  std::vector<DownloadedDocument> documents;
  std::optional<std::string> last_error;
  bool stopped_full = false;
};

constexpr std::string_view kEndedFailure = "request cancelled: the core is ending";

asio::awaitable<Collected> fetch_all(std::vector<RemoteCandidate> candidates, OriginalCache cache, EmailSource source) {
  Collected out;
  FetchBudget budget;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxCandidates; ++i) {
    // Once the core's end has begun no further request starts.
    if (runtime::shutdown_requested()) {
      out.last_error = std::string(kEndedFailure);
      break;
    }
    auto fetched = co_await fetch_candidate(candidates[i], cache, budget, source);
    if (!fetched) {
      out.last_error = fetched.error();
      continue;
    }
    for (auto& document : *fetched) {
      const bool known = std::ranges::any_of(
          out.documents, [&](const DownloadedDocument& d) { return d.blob_sha256 == document.blob_sha256; });
      if (!known) out.documents.push_back(std::move(document));
      if (out.documents.size() >= kMaxCollected) break;
    }
    if (out.documents.size() >= kMaxCollected) {
      out.stopped_full = true;
      break;
    }
  }
  co_return out;
}

std::chrono::milliseconds deadline() {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (auto value = storage_paths::process_env(kDeadlineOverride)) {
    long ms = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
    if (ec == std::errc() && end == value->data() + value->size() && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kDownloadDeadline;
}

asio::awaitable<void> wait_until_deadline() {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline());
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

std::int64_t now_ms() { return environment::process_default()->wall_ms(); }

asio::awaitable<std::expected<void, std::string>> record_outcome(EmailSource source, bool saved,
                                                                 std::optional<std::string> error_class,
                                                                 std::int64_t retry_delay_ms = original_tasks::kRetryDelayMs) {
  const std::int64_t now = now_ms();
  auto op = [source, saved, error_class, now, retry_delay_ms](db::Connection& conn) {
    return original_tasks::record(conn, source.account_id, source.message_id, original_tasks::kRemoteTask, saved,
                                  error_class, now, retry_delay_ms);
  };
  co_return co_await db::spawn_db(std::move(op));
}

// The platform's own wait ("retry after N s" in the failure), in ms.
std::int64_t retry_delay_of(std::string_view failure) {
  constexpr std::string_view kMark = "(retry after ";
  const auto at = failure.rfind(kMark);
  if (at == std::string_view::npos) return original_tasks::kRetryDelayMs;
  std::int64_t seconds = 0;
  const auto* first = failure.data() + at + kMark.size();
  const auto [end, ec] = std::from_chars(first, failure.data() + failure.size(), seconds);
  if (ec != std::errc() || end == first) return original_tasks::kRetryDelayMs;
  return std::max(seconds * 1000, original_tasks::kRetryDelayMs);
}

// Whether the message's download task waits for its retry time: a queued
// task not yet due.
asio::awaitable<std::expected<bool, std::string>> task_not_due(EmailSource source) {
  const std::int64_t now = now_ms();
  auto op = [source, now](db::Connection& conn) -> std::expected<bool, std::string> {
    auto stmt = conn.prepare_cached(
        "SELECT 1 FROM invoice_original_tasks WHERE account_id = ?1 AND message_id = ?2 AND attachment_id = ?3 "
        "AND state = 'queued' AND next_attempt_at_ms > ?4");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(source.account_id, source.message_id, original_tasks::kRemoteTask, now);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    const bool waiting = *row;
    stmt->reset();
    return waiting;
  };
  co_return co_await db::spawn_db(std::move(op));
}

// The claim on a message's download: one at a time per message in this
// process, so the "remoteDownload" command and the invoice worker never
// fetch the same links side by side; the later one, once it holds the
// claim, finds the earlier one's files in the cache. An entry lives while a
// download holds or waits for it.
std::shared_ptr<runtime::AsyncSemaphore> message_claim(const EmailSource& source) {
  using Key = std::pair<std::string, std::string>;
  static auto* mutex = new std::mutex;
  static auto* claims = new std::map<Key, std::weak_ptr<runtime::AsyncSemaphore>>;
  std::lock_guard lock(*mutex);
  std::erase_if(*claims, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = (*claims)[Key{source.account_id, source.message_id}];
  auto claim = slot.lock();
  if (!claim) {
    claim = runtime::AsyncSemaphore::create(1);
    slot = claim;
  }
  return claim;
}

}  // namespace

const std::shared_ptr<runtime::AsyncSemaphore>& remote_gate() {
  static const auto gate = runtime::AsyncSemaphore::create(kRemotePermits);
  return gate;
}

std::string_view error_class_for(std::string_view failure) {
  auto has = [&](std::string_view needle) { return failure.find(needle) != std::string_view::npos; };
  if (has("HTTP 404") || has("HTTP 410") || has("HTTP 403")) return "LINK_EXPIRED";
  if (has("HTTP 429")) return "RATE_LIMITED";
  if (has("did not expose") || has("invalid invoice")) return "INVALID_ORIGINAL";
  return "PROVIDER_UNAVAILABLE";
}

std::string download_text(const std::optional<std::string>& body_html, const std::optional<std::string>& body_text) {
  std::string joined;
  for (const auto* body : {&body_html, &body_text}) {
    if (!*body || text::trim_unicode(**body).empty()) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += **body;
  }
  return joined;
}

std::expected<OriginalCache, std::string> load_original_cache(db::Connection& conn, const EmailSource& source) {
  auto stmt = conn.prepare(
      "SELECT attachment_id, filename, mime_type, size_bytes, blob_sha256 FROM mail_attachments "
      "WHERE account_id = ?1 AND message_id = ?2 AND substr(attachment_id, 1, 7) = 'remote:' "
      "AND blob_sha256 IS NOT NULL");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, source.account_id).bind(2, source.message_id);
  OriginalCache cache;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    // "remote:", the message, the URL key and the digest: exactly four
    // fields, the key the third.
    const std::string id = stmt->text_at(0);
    const auto [fields, key] = third_field(id);
    if (fields != 4) continue;
    DownloadedDocument d;
    d.url_key = std::string(key);
    d.filename = stmt->text_at(1);
    d.mime_type = stmt->text_at(2);
    d.size_bytes = stmt->int64_at(3);
    d.blob_sha256 = stmt->text_at(4);
    // Offered again only while its file is whole.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(d.size_bytes, 0));
    auto file = blob_store::open_referenced_blob(d.blob_sha256, size, kDocumentLimit);
    if (!file || !blob_store::verify_referenced_blob(std::move(*file), d.blob_sha256, size)) continue;
    d.format = format_of_name(d.filename);
    cache.insert_or_assign(d.url_key, std::move(d));
  }
  return cache;
}

asio::awaitable<std::expected<std::int64_t, DownloadFailure>> download(std::string account_id, std::string message_id,
                                                                      std::string text, Timing timing) {
  if (!detect_candidate(text)) co_return 0;
  // A download the core's end cut short is no attempt of the message: its
  // task stays as it was, and none starts once the end has begun.
  const DownloadFailure ended{"CANCELLED", std::string(kEndedFailure)};
  if (runtime::shutdown_requested()) co_return std::unexpected(ended);
  const EmailSource source{std::move(account_id), std::move(message_id)};
  // Held to the outcome's record: a second download of the message reads
  // the cache only after the first stored its files and recorded its task.
  const auto claim = message_claim(source);
  auto claimed = co_await claim->acquire();
  // A rate-limited or failing platform is not asked again before the
  // task's retry time, also when the message came back meanwhile (the
  // download before this one, which this one waited for, may have set it).
  if (timing == Timing::WhenDue) {
    auto waiting = co_await task_not_due(source);
    if (!waiting) co_return std::unexpected(DownloadFailure{waiting.error(), {}});
    if (*waiting) co_return 0;
  }

  std::optional<std::string> failure;
  Collected collected;
  {
    auto permit = co_await remote_gate()->acquire();
    auto load = [source](db::Connection& conn) { return load_original_cache(conn, source); };
    auto cache = co_await db::spawn_db(std::move(load));
    if (!cache) co_return std::unexpected(DownloadFailure{cache.error(), {}});
    auto candidates = detect_candidates(text);
    if (candidates.empty()) {
      failure = "no trusted invoice download link was found in the source email";
    } else {
      using namespace asio::experimental::awaitable_operators;
      auto fetching = fetch_all(std::move(candidates), std::move(*cache), source);
      auto deadline = wait_until_deadline();
      auto raced = co_await (std::move(fetching) || std::move(deadline));
      if (raced.index() == 1) {
        failure = "invoice provider request timed out";
      } else {
        collected = std::move(std::get<0>(raced));
        if (collected.documents.empty())
          failure = collected.last_error.value_or("the provider page did not expose a downloadable PDF, OFD, or XML file");
      }
    }
  }
  if (runtime::shutdown_requested()) co_return std::unexpected(ended);
  if (failure) {
    const std::string error_class(error_class_for(*failure));
    const std::int64_t retry_delay = retry_delay_of(*failure);
    auto recorded = co_await record_outcome(source, false, error_class, retry_delay);
    if (!recorded) co_return std::unexpected(DownloadFailure{recorded.error(), *failure});
    co_return std::unexpected(DownloadFailure{error_class, *failure});
  }
  if (collected.last_error && !collected.stopped_full)
    for (auto& d : collected.documents) d.incomplete = true;
  const bool incomplete = std::ranges::any_of(collected.documents, [](const auto& d) { return d.incomplete; });
  const auto stored = static_cast<std::int64_t>(collected.documents.size());
  if (auto projected = co_await store_downloaded_blobs(source, std::move(collected.documents)); !projected)
    co_return std::unexpected(DownloadFailure{projected.error(), {}});
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  std::optional<std::string> error_class;
  if (incomplete) error_class = "PROVIDER_UNAVAILABLE";
  auto recorded = co_await record_outcome(source, !incomplete, error_class);
  if (!recorded) co_return std::unexpected(DownloadFailure{recorded.error(), {}});
  co_return stored;
}

}  // namespace pimo::invoice::remote_original
