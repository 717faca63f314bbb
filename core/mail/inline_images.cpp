/*
 * Finds the image that a mail refers to by content id and returns its bytes. get_inline_image
 * checks the account, takes the decoded message from a short-lived cache or from a fetch shared by
 * concurrent callers, searches its part tree, and then decodes the part's own data or streams the
 * attachment through the blob store. The cache, the running fetches and the fetch slots are
 * process-wide, each under its own lock, and none of these locks is held during a network request.
 * Slots bound the full-message fetches, not the attachment downloads.
 */
#include "core/mail/inline_images.h"

#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <span>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/account.h"
#include "core/account_oauth.h"
#include "core/endpoints.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/gmail_body.h"
#include "core/gmail_message_response.h"
#include "core/gmail_status.h"
#include "core/http_client.h"
#include "core/mail/gmail_data_stream.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_gmail/api.h"
#include "core/sync_types.h"
#include "core/text.h"

namespace pimo::mail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A wait that a wake from another thread ends; the deadline is a backstop.
constexpr auto kRecheck = std::chrono::milliseconds(250);

// Tests fixed ASCII characters, so the result does not depend on the locale and bytes above 127
// are never taken for space.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Cache ages are measured with the environment's clock, while the wait deadlines below use
// Clock::now() directly.
Clock::time_point steady_now() { return environment::process_default()->steady_now(); }

// "404 Not Found", or "599 <unknown status code>".
std::string status_display(long status) {
  const std::string_view phrase = sync_gmail::http_reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Used for a failed token as well as a failed authorized request, so both reach the caller as
// plain text in the same form.
std::string credential_failure_text(errors::ErrorEnvelope envelope) {
  return sync_types::SyncError::from_credential_envelope(std::move(envelope)).debug_message();
}

using FetchResult = std::expected<SharedMessage, std::string>;

// The cache of decoded messages, by key.
struct CacheEntry {
  // Set when the entry is stored and not renewed by a hit, so both expiry and eviction go by age,
  // not by last use.
  Clock::time_point inserted;
  SharedMessage message;
};
// Created on first use and never destroyed, so a detached fetch or late caller still finds it
// valid while the process exits. The other process-wide objects below are built the same way.
std::shared_ptr<runtime::AsyncMutex>& cache_lock() {
  static auto* lock = new std::shared_ptr<runtime::AsyncMutex>(runtime::AsyncMutex::create());
  return *lock;
}
std::map<std::string, CacheEntry>& cache() {
  static auto* entries = new std::map<std::string, CacheEntry>();
  return *entries;
}

// A linear scan for the earliest insertion time; on a tie the entry with the smaller key goes. An
// empty map is left as it is.
void remove_oldest(std::map<std::string, CacheEntry>& entries) {
  auto oldest = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->second.inserted < oldest->second.inserted) oldest = it;
  }
  if (oldest != entries.end()) entries.erase(oldest);
}

// One running or finished full-message fetch that every waiter of its key
// shares.
struct SharedFetch {
  // Guards result and waiters together. A waiter must see either the finished result or a list
  // that it can still join.
  std::mutex mutex;
  std::optional<FetchResult> result;
  std::vector<runtime::WakeSignal> waiters;

  // Stores the result before waking anyone, so a woken waiter finds it on its next check. The list
  // is cleared because a wake is needed once per waiter.
  void complete(FetchResult value) {
    std::lock_guard lock(mutex);
    result = std::move(value);
    for (const auto& w : waiters) w.wake();
    waiters.clear();
  }

  asio::awaitable<FetchResult> wait() {
    const runtime::WakeSignal signal;
    const runtime::CancellationToken never;
    bool registered = false;
    for (;;) {
      {
        // Checking the result and registering happen under one lock, so complete cannot run
        // between them and miss this waiter. The lock's scope ends before the await, and a caller
        // that arrives after completion returns at once.
        std::lock_guard lock(mutex);
        if (result) co_return *result;
        if (!registered) {
          waiters.push_back(signal);
          registered = true;
        }
      }
      (void)co_await runtime::wait_for_wake(signal, never, Clock::now() + kRecheck);
    }
  }
};

// Guards the map only; each SharedFetch has its own mutex for its result.
std::mutex& inflight_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, std::shared_ptr<SharedFetch>>& inflight() {
  static auto* fetches = new std::map<std::string, std::shared_ptr<SharedFetch>>();
  return *fetches;
}

// The two permits of the full-message fetches.
struct FetchSlots {
  std::mutex mutex;
  std::size_t free = kInlineMessageFetchSlots;
  std::deque<runtime::WakeSignal> waiting;

  class Permit {
   public:
    explicit Permit(FetchSlots* owner) : owner_(owner) {}
    // The moved-from permit loses its owner, so its destructor gives nothing back and a slot is
    // returned exactly once.
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_ != nullptr) owner_->release();
    }

   private:
    FetchSlots* owner_;
  };

  // The permit points back to this object, which must outlive it; fetch_slots() ensures that by
  // never destroying its instance.
  asio::awaitable<Permit> acquire() {
    const runtime::WakeSignal signal;
    const runtime::CancellationToken never;
    bool queued = false;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        // A free slot goes to whoever checks first, so a newcomer may overtake a woken waiter,
        // which then waits on. Its signal is queued only once, and the timed recheck covers a wake
        // it does not receive.
        if (free > 0) {
          --free;
          co_return Permit(this);
        }
        if (!queued) {
          waiting.push_back(signal);
          queued = true;
        }
      }
      (void)co_await runtime::wait_for_wake(signal, never, Clock::now() + kRecheck);
    }
  }

  // Raises the count before waking the longest-queued signal. The slot is not reserved for that
  // waiter, which must still take it in acquire.
  void release() {
    std::lock_guard lock(mutex);
    ++free;
    if (!waiting.empty()) {
      waiting.front().wake();
      waiting.pop_front();
    }
  }
};

FetchSlots& fetch_slots() {
  static auto* slots = new FetchSlots();
  return *slots;
}

// The cached message of a key, after the sweep; or none, with room made
// for one more.
asio::awaitable<SharedMessage> cached_message(const std::string& key) {
  // Held for the sweep and lookup only and released on return, so a slow fetch does not block hits
  // on other messages.
  auto guard = co_await cache_lock()->lock();
  auto& entries = cache();
  const auto now = steady_now();
  // Ages are cut to whole seconds before the comparison, so 59.9 seconds counts as 59. The sweep
  // runs before the lookup, so an expired entry is never returned.
  std::erase_if(entries, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.inserted) >=
           kInlineMessageLifetime;
  });
  if (auto it = entries.find(key); it != entries.end()) co_return it->second.message;
  while (entries.size() >= kInlineMessageCacheCapacity) remove_oldest(entries);
  co_return nullptr;
}

asio::awaitable<void> remember(const std::string& key, SharedMessage message) {
  auto guard = co_await cache_lock()->lock();
  auto& entries = cache();
  // Room is checked again because other fetches may have filled the cache since the miss.
  // Replacing an existing key does not grow the map, so nothing is evicted then.
  if (!entries.contains(key) && entries.size() >= kInlineMessageCacheCapacity) remove_oldest(entries);
  entries[key] = CacheEntry{steady_now(), std::move(message)};
}

// The shared message of a key: one fetch for every concurrent waiter.
asio::awaitable<FetchResult> shared_message(const std::string& key, const std::string& account_id,
                                            const std::string& message_id) {
  std::shared_ptr<SharedFetch> fetch;
  bool start = false;
  {
    std::lock_guard lock(inflight_mutex());
    auto& running = inflight();
    // Lookup and insertion share one lock, so of several callers with the same key exactly one
    // sets start and launches the fetch.
    if (auto it = running.find(key); it != running.end()) {
      fetch = it->second;
    } else {
      fetch = std::make_shared<SharedFetch>();
      running.emplace(key, fetch);
      start = true;
    }
  }
  if (start) {
    // The fetch runs on its own, so a waiter that goes away leaves it to
    // the others and a later request still receives its result.
    auto body = [fetch, account_id, message_id]() -> asio::awaitable<void> {
      // Copies of the ids and the shared pointer are captured, since this body may outlive the
      // caller whose references were passed in.
      FetchResult result = std::unexpected(std::string("Gmail inline-message fetch failed"));
      try {
        result = co_await fetch_inline_gmail_message(account_id, message_id);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      fetch->complete(std::move(result));
    };
    // On a strand of its own, as every body with parts that cancel one
    // another must be on the scheduler's threads.
    asio::co_spawn(asio::make_strand(runtime::scheduler_executor()), body, asio::detached);
  }
  FetchResult result = co_await fetch->wait();
  {
    std::lock_guard lock(inflight_mutex());
    auto& running = inflight();
    // The first waiter to resume removes the entry, so a failed fetch is not kept for later
    // requests. The pointer comparison stops a slower waiter from removing a newer fetch started
    // under the same key.
    if (auto it = running.find(key); it != running.end() && it->second == fetch) running.erase(it);
  }
  co_return result;
}

// The part's image through the Gmail attachment download.
asio::awaitable<InlineImageResult> download_part(const std::string& account_id, const std::string& message_id,
                                                 const std::string& attachment_id,
                                                 std::optional<std::string> mime_type) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(credential_failure_text(std::move(token.error())));
  http_client::Request request;
  request.url = endpoints::gmail_api_origin() + "/gmail/v1/users/me/messages/" + http_client::path_segment(message_id) +
                "/attachments/" + http_client::path_segment(attachment_id);
  http_client::use_streaming_download_policy(request);
  auto stream = co_await gmail_read::authorized_stream(std::move(request), account_id, std::move(*token));
  if (!stream) co_return std::unexpected(credential_failure_text(std::move(stream.error())));
  const long status = (*stream)->head().status;
  // Must come before the download, which does not look at the status and would treat an error
  // answer as content.
  if (status < 200 || status > 299) co_return std::unexpected("gmail att HTTP " + status_display(status));
  // No expected size is passed, so only the two limits bound the content.
  auto stored = co_await gmail_data_stream::download(gmail_data_stream::response_body(**stream), std::nullopt,
                                                     kInlineImageLimit, kInlineImageResponseLimit);
  if (!stored) co_return std::unexpected(std::string(gmail_data_stream::error_text(stored.error())));
  // The content went to the blob store as it arrived, so the bytes are read back from there, on
  // the blocking pool because this is file work. The blob's hash and size are captured by copy.
  auto read = [blob = *stored]() {
    return blob_store::read_exact(blob_store::default_context(), blob.sha256, blob.size_bytes, kInlineImageLimit);
  };
  std::optional<std::expected<std::string, std::string>> bytes;
  try {
    bytes.emplace(co_await runtime::spawn_blocking(read));
  } catch (const boost::system::system_error&) {
    // Listed before std::exception, from which it derives. Asio reports a cancelled wait this way,
    // and rethrowing lets the cancellation reach the caller instead of becoming an error text.
    throw;
  } catch (const std::exception&) {
    co_return std::unexpected(std::string("Gmail inline image read task failed"));
  }
  if (!*bytes) co_return std::unexpected(std::move(bytes->error()));
  co_return InlineImage{std::move(**bytes), std::move(mime_type)};
}

}  // namespace

// Brings the requested cid and the header values to one form before they are compared. "
// cid:<Logo@X> " is trimmed, loses "cid:", then its angle brackets, and ends as "logo@x". An input
// of only brackets or spaces gives an empty string.
std::string normalize_cid_token(std::string_view text) {
  text = trim_ascii(text);
  while (text.starts_with("cid:")) text.remove_prefix(4);
  text = trim_ascii(text);
  while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '<' || text.back() == '>')) text.remove_suffix(1);
  return text::ascii_lower(text);
}

// Searches depth first, a part before its children, and returns the first match. The token must
// already be normalized and not empty. The result points into the given tree and is valid only as
// long as that tree lives.
const GmailPayload* find_payload_part_by_cid(const GmailPayload& part, std::string_view token) {
  const GmailHeader* content_id = nullptr;
  const GmailHeader* location = nullptr;
  if (part.headers) {
    for (const auto& header : *part.headers) {
      // Only the first header of each name counts; later duplicates are ignored.
      if (content_id == nullptr && text::ascii_iequals(header.name, "Content-ID")) content_id = &header;
      if (location == nullptr && text::ascii_iequals(header.name, "Content-Location")) location = &header;
    }
  }
  if (content_id != nullptr && !content_id->value.empty() && normalize_cid_token(content_id->value) == token) {
    return &part;
  }
  // A value with "://" is a full URL, not a content id, and is skipped. A relative value such as
  // "logo.png" can match.
  if (location != nullptr && !location->value.empty() && location->value.find("://") == std::string::npos &&
      normalize_cid_token(location->value) == token) {
    return &part;
  }
  if (part.parts) {
    for (const auto& child : *part.parts) {
      if (const GmailPayload* found = find_payload_part_by_cid(child, token)) return found;
    }
  }
  return nullptr;
}

asio::awaitable<std::expected<SharedMessage, std::string>> fetch_inline_gmail_message(std::string account_id,
                                                                                      std::string message_id) {
  // Held until the coroutine ends, so the slot covers the token, the request and the decoding, and
  // every early return gives it back.
  auto permit = co_await fetch_slots().acquire();
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(credential_failure_text(std::move(token.error())));
  http_client::Request request;
  request.url = endpoints::gmail_api_origin() + "/gmail/v1/users/me/messages/" + http_client::path_segment(message_id) +
                "?format=full";
  request.max_body_bytes = static_cast<std::size_t>(kGmailMessageLimitBytes);
  auto answer = co_await gmail_read::authorized_get(std::move(request), account_id, std::move(*token));
  if (!answer) co_return std::unexpected(credential_failure_text(std::move(answer.error())));
  if (!answer->success()) co_return std::unexpected("gmail get message HTTP " + status_display(answer->status));
  auto message = co_await read_gmail_message_response(std::move(*answer), kGmailMessageLimitBytes);
  if (!message) co_return std::unexpected(std::move(message.error()));
  // The message is const and shared, so the cache and several readers can use one copy without
  // locking.
  co_return std::make_shared<const GmailMessage>(std::move(*message));
}

asio::awaitable<InlineImageResult> get_inline_image(std::string account_id, std::string message_id, std::string cid) {
  const auto account = account::lookup_account(account_id);
  if (!account) co_return std::unexpected(std::string("account not found"));
  const auto kind = provider::from_wire(account->provider);
  if (!kind || *kind != provider::ProviderKind::Gmail) {
    co_return std::unexpected(std::string("inline cid images require a Gmail OAuth account"));
  }
  const std::string token = normalize_cid_token(cid);
  // A header value of "<>" also normalizes to an empty string, so an empty token could match an
  // unrelated part.
  if (token.empty()) co_return std::unexpected(std::string("empty cid"));

  const std::string key = account_id + ":" + message_id;
  SharedMessage message = co_await cached_message(key);
  if (!message) {
    auto fetched = co_await shared_message(key, account_id, message_id);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    message = *fetched;
    // Reached only after a successful fetch, so failures are not cached. Each waiter of a shared
    // fetch stores the same message again, which only refreshes its time.
    co_await remember(key, message);
  }

  if (!message->payload) co_return std::unexpected(std::string("message has no payload"));
  // part points into message, and download_part takes the attachment id by reference from it.
  // message must therefore stay held across that await, even if the cache drops its entry.
  const GmailPayload* part = find_payload_part_by_cid(*message->payload, token);
  if (part == nullptr) co_return std::unexpected(std::string("cid part not found"));
  std::optional<std::string> mime_type = part->mime_type;

  if (part->body && part->body->data) {
    auto decoded = decode_gmail_body_data_bytes(*part->body->data);
    // Data that fails to decode, is empty or exceeds the limit is not an error yet; the attachment
    // id below is tried next.
    if (decoded && !decoded->empty() && decoded->size() <= kInlineImageLimit) {
      co_return InlineImage{std::move(*decoded), std::move(mime_type)};
    }
  }
  if (part->body && part->body->attachment_id && !part->body->attachment_id->empty()) {
    co_return co_await download_part(account_id, message_id, *part->body->attachment_id, std::move(mime_type));
  }
  co_return std::unexpected(std::string("no body data for cid part"));
}

std::expected<blob_store::StoredBlob, std::string> store_inline_image_blob(std::string_view bytes) {
  std::size_t at = 0;
  // Hands out the next piece and moves at forward, which never passes the end. With 10 bytes and a
  // buffer of 4 the calls return 4, 4, 2 and then 0, which marks the end. The reader refers to
  // bytes without copying it.
  auto reader = [&](std::span<std::byte> buffer) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(buffer.size(), bytes.size() - at);
    std::memcpy(buffer.data(), bytes.data() + at, n);
    at += n;
    return n;
  };
  return blob_store::store_reader(blob_store::default_context(), reader, kInlineImageLimit);
}

}  // namespace pimo::mail

namespace pimo::mail::attachments {

// The third argument is a content id to be searched for in the message, not a Gmail attachment id.
boost::asio::awaitable<InlineImageResult> fetch_gmail_attachment(std::string account_id, std::string message_id,
                                                                 std::string cid) {
  co_return co_await get_inline_image(std::move(account_id), std::move(message_id), std::move(cid));
}

}  // namespace pimo::mail::attachments
