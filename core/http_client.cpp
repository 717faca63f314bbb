#include "core/http_client.h"
#include "core/http_platform.h"
#include "core/http_transfers.h"
#include "core/http_upload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <cerrno>

#include <unistd.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "core/address_policy.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::http_client {

namespace asio = boost::asio;

namespace {

spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::http_client");
  return lg;
}

// Stops one running transfer from any thread: the transfer loop sees
// `stopped`, and the wakeup ends its wait for the network at once.
struct Stopper {
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  CURLM* multi = nullptr;  // set while the transfer runs

  void stop() {
    stopped.store(true);
    std::lock_guard lock(mutex);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

// Every running transfer. At process exit the transfers still running (a
// cancelled request's among them) are stopped and awaited before libcurl
// and OpenSSL tear down their global state under them.
struct Running {
  std::mutex mutex;
  std::condition_variable idle;
  std::set<Stopper*> transfers;
  bool closing = false;
};

inline constexpr auto kExitWait = std::chrono::seconds(5);

Running& running() {
  static Running* r = new Running();  // outlives every static destructor
  return *r;
}

void stop_transfers_at_exit() {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  r.closing = true;
  for (Stopper* s : r.transfers) s->stop();
  r.idle.wait_for(lock, kExitWait, [&] { return r.transfers.empty(); });
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Registered after libcurl (and OpenSSL) set up theirs, so it runs first.
    std::atexit(stop_transfers_at_exit);
  });
}

// Holds a transfer in the running set for its lifetime.
class RunningEntry {
 public:
  explicit RunningEntry(Stopper& stopper) : stopper_(stopper) {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    admitted_ = !r.closing;
    if (admitted_) r.transfers.insert(&stopper_);
  }
  ~RunningEntry() {
    if (!admitted_) return;
    Running& r = running();
    std::lock_guard lock(r.mutex);
    r.transfers.erase(&stopper_);
    if (r.transfers.empty()) r.idle.notify_all();
  }
  RunningEntry(const RunningEntry&) = delete;
  RunningEntry& operator=(const RunningEntry&) = delete;
  bool admitted() const { return admitted_; }

 private:
  Stopper& stopper_;
  bool admitted_ = false;
};

// The receiving side of a streamed response; the transfer fills it.
struct StreamTarget {
  std::mutex mutex;
  bool opened = false;
  Response head;
  std::optional<std::string> open_failure;
  runtime::WakeSignal opened_wake;
  runtime::ChunkQueue queue{4};
};

struct Transfer {
  Response response;
  CURL* easy = nullptr;
  StreamTarget* stream = nullptr;
  std::size_t cap = 0;
  bool capped = false;
  // The status of the response being received, from its status line.
  long status = 0;
  const std::atomic<bool>* abort = nullptr;
  const runtime::CancellationToken* cancellation = nullptr;
  // Connect checks: the exact targets allowed beside public addresses, and
  // whether one address was refused.
  std::vector<address_policy::Target> allowed_targets;
  bool address_refused = false;

  bool aborted() const {
    return (abort != nullptr && abort->load()) || (cancellation != nullptr && cancellation->is_cancelled());
  }
  // The cap of the body being received: an error answer keeps less.
  std::size_t limit() const {
    if (status >= 200 && status <= 299) return cap;
    return std::min(cap, kErrorBodyLimit);
  }
};

// The status of a status line ("HTTP/1.1 403 Forbidden", "HTTP/2 200"), 0
// when it holds none.
long status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (char ch : line.substr(space + 1, 3)) {
    if (ch < '0' || ch > '9') return 0;
    status = status * 10 + (ch - '0');
  }
  return status;
}

// Hands the status and headers to the stream's reader, once.
void open_stream_target(Transfer& t, std::optional<std::string> failure) {
  StreamTarget& target = *t.stream;
  {
    std::lock_guard lock(target.mutex);
    if (target.opened) return;
    target.opened = true;
    if (failure) {
      target.open_failure = std::move(failure);
    } else {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      target.head.status = status;
      target.head.headers = t.response.headers;
    }
    target.opened_wake.wake();
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->stream != nullptr) {
    open_stream_target(*t, std::nullopt);
    if (n == 0) return 0;
    // Waits while the reader is 4 chunks behind; a gone reader stops the
    // transfer.
    if (t->aborted() || !t->stream->queue.push_blocking(std::string(data, n))) return 0;
    return n;
  }
  if (t->capped && (t->response.body_over_limit || t->response.body.size() + n > t->limit())) {
    t->response.body_over_limit = true;
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 100 Continue came first).
    t->response.headers.clear();
    t->status = status_of(line);
    return n;
  }
  // The headers are whole: a body declared past the cap is not waited for.
  if (line.empty()) return t->response.body_over_limit ? 0 : n;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  if (t->capped && text::ascii_iequals(line.substr(0, colon), "Content-Length")) {
    // The headers after it are still read (a Retry-After among them).
    auto declared = t->response.declared_length();
    if (declared && *declared > t->limit()) {
      t->response.body_over_limit = true;
      return n;
    }
    // A body declared within a cap is buffered in one allocation.
    if (declared && t->response.body.empty() && t->limit() != SIZE_MAX) {
      t->response.body.reserve(static_cast<std::size_t>(*declared));
    }
  }
  return n;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (!address_policy::may_connect(&address->addr, t->allowed_targets)) {
    t->address_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->aborted() ? 1 : 0;
}

}  // namespace

struct CookieStore::Impl {
  std::mutex mutex;
  CURLSH* share = nullptr;
};

namespace {

void lock_cookies(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<CookieStore::Impl*>(user)->mutex.lock();
}
void unlock_cookies(CURL*, curl_lock_data, void* user) { static_cast<CookieStore::Impl*>(user)->mutex.unlock(); }

// The body of a request read from a file while it goes out.
struct FileSource {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t handed_out = 0;
};

std::size_t on_read_file(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* f = static_cast<FileSource*>(user);
  const std::uint64_t left = f->length - f->handed_out;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  ssize_t got = -1;
  do {
    got = ::pread(f->fd, buffer, want, static_cast<off_t>(f->offset + f->handed_out));
  } while (got < 0 && errno == EINTR);
  // A read failure, or a file shorter than announced: the request cannot
  // be completed as declared.
  if (got <= 0) return CURL_READFUNC_ABORT;
  f->handed_out += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

// libcurl rewinds the body before sending the request again on another
// connection. Only an untouched body may start over.
int on_seek_file(void* user, curl_off_t offset, int origin) {
  auto* f = static_cast<FileSource*>(user);
  if (origin == SEEK_SET && offset == 0 && f->handed_out == 0) return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_FAIL;
}

// How a request is named in the log.
std::string shown_url(const Request& request, const UploadRequest* upload) {
  return upload != nullptr && upload->secret_url ? std::string("(session address)") : loggable_url(request.url);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

inline constexpr long kIdleConnectionsPerHandle = 8;
inline constexpr std::size_t kIdleHandles = 16;

// Multi handles between transfers, the most recently used last. Each keeps
// its connection cache and its cache of the parsed CA bundle, so the next
// request to an origin reuses a live keep-alive connection instead of a new
// TCP and TLS handshake, and no request reads and parses the bundle again.
// A transfer takes the handle returned last (the one that just talked to the
// origin, for a sequence of requests) and has it to itself while it runs.
struct IdleMultis {
  std::mutex mutex;
  std::vector<CURLM*> handles;
};

// Requests under a connect policy keep their own handles: a connection
// opened without the address check is never handed to them.
IdleMultis& idle_multis(bool restricted) {
  static IdleMultis* idle = new IdleMultis();  // outlive every static destructor
  static IdleMultis* restricted_idle = new IdleMultis();
  return restricted ? *restricted_idle : *idle;
}

class PooledMulti {
 public:
  explicit PooledMulti(bool restricted) : restricted_(restricted) {
    {
      IdleMultis& idle = idle_multis(restricted_);
      std::lock_guard lock(idle.mutex);
      if (!idle.handles.empty()) {
        multi_ = idle.handles.back();
        idle.handles.pop_back();
        return;
      }
    }
    multi_ = curl_multi_init();
    if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnectionsPerHandle);
  }
  ~PooledMulti() {
    if (multi_ == nullptr) return;
    if (!discarded_) {
      IdleMultis& idle = idle_multis(restricted_);
      std::lock_guard lock(idle.mutex);
      if (idle.handles.size() < kIdleHandles) {
        idle.handles.push_back(multi_);
        return;
      }
    }
    curl_multi_cleanup(multi_);
  }
  PooledMulti(const PooledMulti&) = delete;
  PooledMulti& operator=(const PooledMulti&) = delete;
  CURLM* get() const { return multi_; }
  // Closes the handle instead of keeping it (a stopped transfer may leave a
  // wakeup pending on it).
  void discard() { discarded_ = true; }

 private:
  CURLM* multi_ = nullptr;
  bool restricted_ = false;
  bool discarded_ = false;
};

// Runs the easy transfer on a multi handle that only it uses while it runs,
// so that a stop ends the wait for the network at once instead of at the next
// progress tick. When `transfer`'s body passed its cap, the handle is closed
// with its connections: the rest of that body is never read, whatever the
// protocol would keep of the connection.
CURLcode perform_stoppable(CURL* c, Stopper& stopper, const Transfer& transfer, std::string& error,
                           bool restricted) {
  PooledMulti pooled(restricted);
  CURLM* const multi = pooled.get();
  if (multi == nullptr || curl_multi_add_handle(multi, c) != CURLM_OK) {
    error = "failed to create a transfer handle";
    return CURLE_FAILED_INIT;
  }
  {
    std::lock_guard lock(stopper.mutex);
    stopper.multi = multi;
  }
  CURLMcode mc = CURLM_OK;
  int still_running = 1;
  while (!stopper.stopped.load()) {
    mc = curl_multi_perform(multi, &still_running);
    if (mc != CURLM_OK || still_running == 0 || stopper.stopped.load()) break;
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) break;
  }
  {
    std::lock_guard lock(stopper.mutex);
    stopper.multi = nullptr;
  }
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  if (!stopper.stopped.load()) {
    if (mc != CURLM_OK) {
      error = curl_multi_strerror(mc);
      code = CURLE_RECV_ERROR;
    } else {
      code = CURLE_GOT_NOTHING;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) code = msg->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi, c);
  if (stopper.stopped.load() || transfer.response.body_over_limit || transfer.address_refused) pooled.discard();
  return code;
}

// The cookies and connect rule of a guarded request.
struct Guard {
  std::shared_ptr<CookieStore> cookies;
  ConnectPolicy policy;
};

Result run_transfer(const Profile& profile, const Request& request, Stopper& stopper, StreamTarget* stream = nullptr,
                    const UploadRequest* upload = nullptr, const Guard* guard = nullptr) {
  global_init();
  RunningEntry entry(stopper);
  if (!entry.admitted()) return std::unexpected(std::string("request cancelled"));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("failed to create a transfer handle"));
  CURL* c = easy.get();

  Transfer transfer;
  transfer.easy = c;
  transfer.stream = stream;
  transfer.abort = &stopper.stopped;
  if (request.cancellation) transfer.cancellation = &*request.cancellation;
  if (transfer.aborted()) return std::unexpected(std::string("request cancelled"));
  // A streamed body keeps no cap here: its reader counts. Every other body
  // has one, if only the error answer's.
  if (stream == nullptr) {
    transfer.capped = true;
    transfer.cap = request.max_body_bytes.value_or(profile.max_body_bytes.value_or(SIZE_MAX));
  }

  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
  }
  const auto connect_timeout = request.connect_timeout.value_or(profile.connect_timeout);
  const auto total_timeout = request.total_timeout.value_or(profile.total_timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  if (request.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->window.count()));
  }
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  if (guard != nullptr) {
    // No proxy from the environment: the checked address is the peer's own.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (guard->policy.public_only) {
      curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
      curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    }
    for (const auto& entry : guard->policy.connect_to) {
      if (auto target = address_policy::connect_to_target(entry)) transfer.allowed_targets.push_back(*target);
      curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
      if (next == nullptr) return std::unexpected(std::string("failed to build the request headers"));
      (void)connect_to.release();
      connect_to.reset(next);
    }
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  }
  if (guard != nullptr && guard->cookies) {
    curl_easy_setopt(c, CURLOPT_SHARE, guard->cookies->impl().share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  }
  if (stream != nullptr) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kSmallBodyLimit));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  FileSource file_source;
  if (upload != nullptr && upload->file_body && request.method != "GET" && request.method != "HEAD") {
    file_source.fd = upload->file_body->fd;
    file_source.offset = upload->file_body->offset;
    file_source.length = upload->file_body->length;
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    if (request.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file_source.length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &on_read_file);
    curl_easy_setopt(c, CURLOPT_READDATA, &file_source);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &on_seek_file);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &file_source);
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_headers = [&headers](const std::vector<Header>& list) {
    for (const auto& h : list) {
      auto line = h.name + ": " + h.value;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return false;
      (void)headers.release();
      headers.reset(next);
    }
    return true;
  };
  if (!add_headers(request.headers) || (upload != nullptr && !add_headers(upload->sensitive_headers))) {
    return std::unexpected(std::string("failed to build the request headers"));
  }
  // No "Expect: 100-continue" round trip for small forms.
  if (request.method != "GET" && request.method != "HEAD") {
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::string multi_error;
  const CURLcode code = perform_stoppable(c, stopper, transfer, multi_error, guard != nullptr);
  if (multi_error.empty() && code != CURLE_OK && error_text[0] == '\0') multi_error = curl_easy_strerror(code);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;

  if (code == CURLE_WRITE_ERROR && transfer.response.body_over_limit && status != 0) {
    log().debug("{} {} {} ({}): body passed {} bytes", profile.name, request.method, shown_url(request, upload), status,
                transfer.limit());
    return std::move(transfer.response);
  }
  if (code != CURLE_OK) {
    if (transfer.aborted()) return std::unexpected(std::string("request cancelled"));
    if (transfer.address_refused) {
      log().debug("{} {} {} refused: the address is not public", profile.name, request.method,
                  shown_url(request, upload));
      return std::unexpected(std::string(kAddressNotAllowed));
    }
    std::string text = error_text[0] != '\0' ? std::string(error_text) : multi_error;
    log().debug("{} {} {} failed: {}", profile.name, request.method, shown_url(request, upload), text);
    return std::unexpected(std::move(text));
  }
  log().debug("{} {} {} -> {}", profile.name, request.method, shown_url(request, upload), status);
  return std::move(transfer.response);
}

// One transfer on the blocking pool, completed either by the transfer or by
// the awaiter's cancellation, whichever comes first.
template <class Handler>
struct Pending {
  std::mutex mutex;
  std::optional<Handler> handler;
  Stopper stopper;
};

template <class Handler>
void complete(const std::shared_ptr<Pending<Handler>>& pending, Result result) {
  std::optional<Handler> handler;
  {
    std::lock_guard lock(pending->mutex);
    if (pending->handler) {
      handler.emplace(std::move(*pending->handler));
      pending->handler.reset();
    }
  }
  if (!handler) return;
  auto ex = asio::get_associated_executor(*handler);
  asio::post(ex, [h = std::move(*handler), result = std::move(result)]() mutable {
    asio::get_associated_cancellation_slot(h).clear();
    std::move(h)(std::move(result));
  });
}

// Runs `transfer(request, stopper)` on the blocking pool as one awaitable
// operation that the awaiter's cancellation ends at once (stopping the
// transfer).
template <class Req, class Transfer>
asio::awaitable<Result> transfer_on_blocking_pool(Req request, Transfer transfer) {
  auto initiate = [transfer](auto handler, Req req) {
    using H = decltype(handler);
    auto pending = std::make_shared<Pending<H>>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    pending->handler.emplace(std::move(handler));
    if (slot.is_connected()) {
      slot.assign([pending](asio::cancellation_type) {
        pending->stopper.stop();
        complete(pending, std::unexpected(std::string("request cancelled")));
      });
    }
    asio::post(runtime::blocking_pool(), [pending, transfer, req = std::move(req)]() {
      Result result = transfer(req, pending->stopper);
      complete(pending, std::move(result));
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(initiate, asio::use_awaitable,
                                                                                       std::move(request));
}

}  // namespace

bool stop_running_transfers(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  for (Stopper* s : r.transfers) s->stop();
  return r.idle.wait_for(lock, limit, [&] { return r.transfers.empty(); });
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::declared_length() const {
  auto value = header("Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : *value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

const Profile& google_profile() {
  static const Profile profile{"google", std::chrono::seconds(10), std::chrono::seconds(30), kSmallBodyLimit};
  return profile;
}

const Profile& enterprise_profile() {
  static const Profile profile{"enterprise", std::chrono::seconds(10), std::chrono::seconds(20), kSmallBodyLimit};
  return profile;
}

const Profile& google_upload_profile() {
  static const Profile profile{"google-upload", std::chrono::seconds(15), std::chrono::seconds(300), 1'048'576};
  return profile;
}

const Profile& invoice_platform_profile() {
  static const Profile profile{"invoice-platform", std::chrono::seconds(10), std::chrono::seconds(30), std::nullopt};
  return profile;
}

CookieStore::CookieStore() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share = curl_share_init();
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &lock_cookies);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &unlock_cookies);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  }
}

CookieStore::~CookieStore() {
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

Client::Client(Profile profile) : profile_(std::move(profile)) {}

Result Client::perform_blocking(const Request& request) const {
  Stopper stopper;
  return run_transfer(profile_, request, stopper);
}

asio::awaitable<Result> Client::perform(Request request) const {
  const Profile profile = profile_;
  auto transfer = [profile](const Request& req, Stopper& stopper) { return run_transfer(profile, req, stopper); };
  co_return co_await transfer_on_blocking_pool(std::move(request), transfer);
}

asio::awaitable<Result> perform_upload(const Client& client, UploadRequest request) {
  const Profile profile = client.profile();
  auto transfer = [profile](const UploadRequest& req, Stopper& stopper) {
    return run_transfer(profile, req.request, stopper, nullptr, &req);
  };
  co_return co_await transfer_on_blocking_pool(std::move(request), transfer);
}

struct BodyStream::Shared {
  StreamTarget target;
  Stopper stopper;
};

BodyStream::BodyStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

BodyStream::~BodyStream() {
  shared_->target.queue.cancel();
  shared_->stopper.stop();
}

const Response& BodyStream::head() const { return shared_->target.head; }

asio::awaitable<runtime::ChunkQueue::Popped> BodyStream::next() { co_return co_await shared_->target.queue.pop(); }

void use_streaming_download_policy(Request& request) {
  request.connect_timeout = kStreamConnectTimeout;
  request.total_timeout = std::chrono::milliseconds(0);
  request.low_speed = kStreamLowSpeed;
}

namespace {

// A streamed transfer of `profile`, guarded when `guard` is set.
asio::awaitable<StreamResult> open_stream_of(Profile profile, Request request, std::shared_ptr<const Guard> guard) {
  auto shared = std::make_shared<BodyStream::Shared>();
  // Owned from here on, so a dropped awaiter stops the transfer.
  auto stream = std::make_unique<BodyStream>(shared);
  const runtime::CancellationToken token = request.cancellation.value_or(runtime::CancellationToken());
  auto run = [shared, profile = std::move(profile), req = std::move(request), guard = std::move(guard)]() {
    Result result = run_transfer(profile, req, shared->stopper, &shared->target, nullptr, guard.get());
    StreamTarget& target = shared->target;
    {
      std::lock_guard lock(target.mutex);
      if (!target.opened) {
        target.opened = true;
        if (result) {
          target.head.status = result->status;
          target.head.headers = result->headers;
        } else {
          target.open_failure = result.error();
        }
        target.opened_wake.wake();
      }
    }
    if (result) {
      target.queue.finish();
    } else {
      target.queue.finish(result.error());
    }
  };
  asio::post(runtime::blocking_pool(), std::move(run));
  for (;;) {
    {
      std::lock_guard lock(shared->target.mutex);
      if (shared->target.opened) {
        if (shared->target.open_failure) co_return std::unexpected(*shared->target.open_failure);
        co_return std::move(stream);
      }
    }
    const auto waited = co_await runtime::wait_for_wake(shared->target.opened_wake, token,
                                                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (waited == runtime::WakeResult::Cancelled) co_return std::unexpected(std::string("request cancelled"));
  }
}

}  // namespace

asio::awaitable<StreamResult> Client::open_stream(Request request) const {
  co_return co_await open_stream_of(profile_, std::move(request), nullptr);
}

asio::awaitable<StreamResult> open_guarded_stream(const Client& client, GuardedRequest request) {
  auto guard = std::make_shared<const Guard>(Guard{std::move(request.cookies), std::move(request.policy)});
  co_return co_await open_stream_of(client.profile(), std::move(request.request), std::move(guard));
}

asio::awaitable<Result> perform_guarded(const Client& client, GuardedRequest request) {
  const Profile profile = client.profile();
  auto guard = std::make_shared<const Guard>(Guard{std::move(request.cookies), std::move(request.policy)});
  auto transfer = [profile, guard](const Request& req, Stopper& stopper) {
    return run_transfer(profile, req, stopper, nullptr, nullptr, guard.get());
  };
  co_return co_await transfer_on_blocking_pool(std::move(request.request), transfer);
}

const Client& google() {
  static const Client client(google_profile());
  return client;
}

const Client& enterprise() {
  static const Client client(enterprise_profile());
  return client;
}

const Client& invoice_platform() {
  static const Client client(invoice_platform_profile());
  return client;
}

const Client& google_upload() {
  static const Client client(google_upload_profile());
  return client;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0x0F]);
    }
  }
  return out;
}

std::string path_segment(std::string_view text) {
  std::string segment = percent_encode(text);
  if (!segment.empty() && segment.find_first_not_of('.') == std::string::npos) {
    segment.clear();
    for (std::size_t i = 0; i < text.size(); ++i) segment += "%2E";
  }
  return segment;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(name);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

std::string form_query(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  auto append = [&out](std::string_view text) {
    for (char ch : text) {
      if (ch == ' ') {
        out.push_back('+');
      } else {
        out += percent_encode(std::string_view(&ch, 1));
      }
    }
  };
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    append(name);
    out.push_back('=');
    append(value);
  }
  return out;
}

std::string loggable_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

}  // namespace pimo::http_client
