/*
 * Follows one candidate link breadth first to the invoice files behind it and attaches them to the
 * source message. `fetch_candidate` takes a URL from its queue, answers it from the cache or
 * requests it, and `receive` streams the answer through a staging file. The bytes decide what
 * follows: a recognised document is stored, a ZIP is unpacked, and another answer is searched for
 * further links. New files then pass through `store_downloaded_blobs` to
 * `cache_stored_message_originals`, which writes their rows in one transaction. A blob is stored
 * before the row that names it, and the caller's `FetchBudget` carries over from one candidate to
 * the next.
 */
#include "core/invoice/remote_original/fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/imap_client/charsets.h"
#include "core/invoice/documents.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/process_state.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::invoice::remote_original {

namespace {

// A Retry-After of whole seconds (the date form is not honoured: the
// task's own retry time stands then), at most a day.
std::optional<std::int64_t> retry_after_seconds(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view text = text::trim_unicode(*value);
  // Nine digits at most keep `std::stoll` from overflowing. "120" gives 120, "999999" is capped to
  // 86400, and "-5" or a date gives none.
  if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::min<std::int64_t>(std::stoll(std::string(text)), 86'400);
}

// Rejects tabs, other control bytes and anything beyond ASCII; empty text passes. `receive` treats
// a header that fails this as absent.
bool visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The value 0 to 15 of a hex digit in either case, or -1, which `percent_decode` takes as a bad
// escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The bytes of a percent-encoded value; none for an invalid escape.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" with fewer than two characters after it is kept as it stands, so "a%2" stays "a%2",
    // while "%zz" fails below. "%2F" becomes 2 * 16 + 15 = 47, which is "/".
    if (text[i] != '%' || text.size() - i < 3) {
      out.push_back(text[i]);
      continue;
    }
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

// Decodes by a WHATWG label; none for an unknown label or bytes with errors.
std::optional<std::string> decode_label(std::string_view label, const std::string& bytes) {
  std::string lowered = text::ascii_lower(trim_ascii(label));
  // A UTF-8 byte order mark outranks the label: it is stripped and the rest must be valid UTF-8,
  // whatever charset was named.
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::is_valid_utf8(bytes.substr(3)) ? std::optional(bytes.substr(3)) : std::nullopt;
  if (!imap_client::is_known_charset_label(lowered)) return std::nullopt;
  if (lowered == "utf-8" || lowered == "utf8" || lowered == "unicode-1-1-utf-8") {
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
  }
  auto decoded = imap_client::decode_with_charset_label(lowered, bytes);
  // The decoder marks bytes it cannot map with U+FFFD, so its presence counts as a decoding error
  // and a damaged name is not used.
  if (!decoded || decoded->find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  return decoded;
}

// The format "image" covers several file types, so the MIME type picks the ending; for the other
// formats the format name itself is the ending, such as "pdf".
std::string_view extension_for(std::string_view format, std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/webp") return "webp";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  return format;
}

const std::vector<http_client::Header>& document_headers() {
  static const std::vector<http_client::Header> headers = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,application/pdf;q=0.8,*/*;q=0.7"},
      {"Accept-Language", std::string(kAcceptLanguage)}};
  return headers;
}

// A staging file removed when it goes out of scope, whatever happened.
class StagingFile {
 public:
  // Only keeps the path. `create` must succeed before `write`, and `finish` closes the file before
  // it is read back by its path.
  explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingFile() {
    // `finish` sets the descriptor to -1, so it is closed here only when a download stopped
    // part-way. The removal error is ignored because a destructor has nobody to report it to.
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // Two copies would close one descriptor twice and remove the file while the other still needs
  // it.
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  bool create() {
    // `O_EXCL` refuses an existing name instead of writing into it, and mode 0600 leaves the file
    // readable by its owner only.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ >= 0;
  }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // `write` may take only part of the bytes, so the loop goes on with the rest. A call
      // interrupted by a signal is repeated; no progress or another error fails.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // No flush: the file is read back and removed; the blob store makes the
  // stored copy durable.
  bool finish() {
    // A delayed write error can surface at close, so the result counts as part of writing. The
    // descriptor is given up even then, since closing it again could hit a number already reused.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// One answer's body and the two headers that help to classify and name it. `content_type` is empty
// when the header is missing or unusable.
struct Received {
  std::string bytes;
  std::string content_type;  // lower case
  std::optional<std::string> content_disposition;
};

// Step 7: the body, streamed into a staging file in the blob store's folder
// within its limit and read back bounded.
boost::asio::awaitable<std::expected<std::pair<Received, std::unique_ptr<StagingFile>>, std::string>> receive(
    PlatformResponse& response) {
  Received r;
  if (auto type = response.head().header("Content-Type"); type && visible_ascii(*type))
    r.content_type = text::ascii_lower(*type);
  if (auto cd = response.head().header("Content-Disposition"); cd && visible_ascii(*cd)) r.content_disposition = *cd;
  // Chosen from the declared type before any byte is read: a page gets `kPageLimit`, and anything
  // else, a missing type included, gets `kDocumentLimit`.
  const std::size_t limit = r.content_type.find("html") != std::string::npos ? kPageLimit : kDocumentLimit;
  const auto root = blob_store::default_context().root;
  if (auto space = documents::reserve_space(root, limit); !space) co_return std::unexpected(space.error());
  if (!storage_security::ensure_private_directory(root)) co_return std::unexpected(std::string("invoice storage unavailable"));
  // A declared length over the limit ends the download before a file is created. The loop below
  // still counts, because the length may be missing or wrong.
  if (auto declared = response.head().declared_length(); declared && *declared > limit)
    co_return std::unexpected(std::string("invoice response exceeds size limit"));
  auto staging = std::make_unique<StagingFile>(
      root / fmt::format(".invoice-download-{:016x}.partial", environment::process_default()->next_random()));
  if (!staging->create()) co_return std::unexpected(std::string("invoice download staging unavailable"));
  std::size_t total = 0;
  while (true) {
    auto chunk = co_await response.stream->next();
    if (!chunk) co_return std::unexpected("invoice response read failed: " + chunk.error());
    if (!*chunk) break;
    // `total` never exceeds `limit`, so the subtraction cannot wrap, as `total + size` might. With
    // a limit of 100 and 90 received, a chunk of 10 fits and one of 11 fails before it is written.
    if ((*chunk)->size() > limit - total) co_return std::unexpected(std::string("invoice response exceeds size limit"));
    total += (*chunk)->size();
    if (!staging->write(**chunk)) co_return std::unexpected(std::string("invoice download write failed"));
  }
  if (!staging->finish()) co_return std::unexpected(std::string("invoice download write failed"));
  auto bytes = documents::read_bounded(staging->path(), kDocumentLimit);
  if (!bytes) co_return std::unexpected(bytes.error());
  r.bytes = std::move(*bytes);
  // The staging file travels with the bytes because `fetch_candidate` stores a document from its
  // path; it is removed when the returned pair is destroyed.
  co_return std::pair{std::move(r), std::move(staging)};
}

// Recognises the one file address whose unsuccessful answers `fetch_candidate` passes over instead
// of treating them as a failure of the candidate.
bool is_piaotong_file_path(const UrlView& url) {
  return text::ascii_lower(url.encoded_host()) == platform_hosts().piaotong_scan &&
         std::string_view(url.encoded_path()).ends_with("/tp/scan-invoice/getElectronicInvoice.pt");
}

}  // namespace

// Builds "remote:", the message id in hex, the key and the digest. Hex keeps a ":" inside the
// message id from adding a field: "a:" becomes "613a". `load_original_cache` accepts exactly four
// fields and reads the third as the key, so the key must hold no ":" either.
std::string remote_attachment_id(std::string_view message_id, std::string_view key, std::string_view sha256) {
  std::string out = "remote:";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : message_id) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  out += ":";
  out += key;
  out += ":";
  out += sha256;
  return out;
}

// Hashes the exact URL text, so two spellings of one address have different keys. The result has a
// fixed length and holds no ":", as `remote_attachment_id` needs.
std::string url_key(std::string_view url_text) { return blob_store::sha256_hex(url_text); }

// Turns path separators, ":" and NUL into "-", so "a/b:c.pdf" becomes "a-b-c.pdf" and the name
// cannot point into another folder. A name that is blank after trimming becomes "invoice", so the
// result is never empty.
std::string sanitize_filename(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (char c : name) replaced.push_back(c == '/' || c == ':' || c == '\\' || c == '\0' ? '-' : c);
  // Invalid bytes are repaired before the cut, because the count below relies on well-formed
  // UTF-8. `trimmed` is a view into this string.
  const std::string valid = process_state::lossy_utf8(replaced);
  std::string_view trimmed = text::trim_unicode(valid);
  if (trimmed.empty()) return "invoice";
  // At most 180 characters (code points), never cut inside one.
  std::size_t at = 0;
  for (int count = 0; at < trimmed.size() && count < 180; ++count) {
    ++at;
    while (at < trimmed.size() && (static_cast<unsigned char>(trimmed[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(trimmed.substr(0, at));
}

// Reads the file name of a Content-Disposition value. The extended "filename*" is looked for first
// wherever it stands, because it names its charset; the plain "filename" is the fallback.
std::optional<std::string> content_disposition_filename(std::string_view value) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = value;;) {
    const auto semi = rest.find(';');
    parts.push_back(trim_ascii(rest.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  auto name_of = [](std::string_view part) { return trim_ascii(part.substr(0, part.find('='))); };
  auto value_of = [](std::string_view part) {
    const auto eq = part.find('=');
    return eq == std::string_view::npos ? std::string_view() : trim_ascii(part.substr(eq + 1));
  };
  for (auto part : parts) {
    if (!text::ascii_iequals(name_of(part), "filename*")) continue;
    std::string_view v = value_of(part);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // The extended form is charset'language'encoded-name, as in UTF-8'en'a%20b.pdf, which gives "a
    // b.pdf". The language between the quotes is ignored.
    const auto first = v.find('\'');
    const auto second = first == std::string_view::npos ? first : v.find('\'', first + 1);
    // A missing quote, a bad escape or an unknown charset ends the search with no name, even when
    // a plain "filename" follows. Only bytes that do not decode under a known charset move on to
    // the next part.
    if (second == std::string_view::npos) return std::nullopt;
    auto bytes = percent_decode(v.substr(second + 1));
    if (!bytes) return std::nullopt;
    const std::string_view label = v.substr(0, first);
    if (!imap_client::is_known_charset_label(text::ascii_lower(trim_ascii(label)))) return std::nullopt;
    auto decoded = decode_label(label, *bytes);
    if (!decoded) continue;
    return sanitize_filename(*decoded);
  }
  for (auto part : parts) {
    if (!text::ascii_iequals(name_of(part), "filename")) continue;
    std::string_view v = value_of(part);
    while (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.remove_suffix(1);
    return sanitize_filename(v);
  }
  return std::nullopt;
}

// Takes the name from the header, else from the last path segment, else builds one from the index,
// which counts from 0: index 0 and "pdf" give "invoice-original-1.pdf".
std::string filename_for_response(const UrlView& response_url, const std::optional<std::string>& content_disposition,
                                  std::string_view extension, std::size_t index) {
  std::string base;
  if (content_disposition) {
    if (auto named = content_disposition_filename(*content_disposition)) base = *named;
  }
  if (base.empty()) {
    const std::string_view path = response_url.encoded_path();
    const std::string_view last = path.substr(path.rfind('/') + 1);
    // A segment without a dot is more likely a route than a file name, so it is not used. The
    // segment stays percent-encoded.
    if (!last.empty() && last.find('.') != std::string_view::npos) base = std::string(last);
  }
  if (base.empty()) base = fmt::format("invoice-original-{}.{}", index + 1, extension);
  std::string name = sanitize_filename(base);
  // The ending follows the detected content, not the name: "download.do" holding a PDF becomes
  // "download.do.pdf", while "A.PDF" stays. It is added after the cut to 180 characters, so a long
  // name keeps it.
  if (!text::ascii_lower(name).ends_with("." + std::string(extension))) name += "." + std::string(extension);
  return name;
}

// The order in which `store_downloaded_blobs` hands over documents, lowest first; images and
// anything else come last.
int format_rank(std::string_view format) {
  if (format == "pdf") return 0;
  if (format == "ofd") return 1;
  if (format == "xml") return 2;
  return 3;
}

// Returns the candidate's documents, or an error when none was collected or a row could not be
// written. The parameters are references used across suspensions, so the caller must keep them
// alive until the result is there.
boost::asio::awaitable<std::expected<std::vector<DownloadedDocument>, std::string>> fetch_candidate(
    const RemoteCandidate& candidate, const OriginalCache& cache, FetchBudget& budget, const EmailSource& source) {
  auto client = build_client(candidate.provider);
  if (!client) co_return std::unexpected(client.error());
  // Each URL waits with its distance from the candidate, which is 0. Pages at depth 0 and 1 are
  // searched, so links reach depth 2 at most, and a page found there is not searched.
  std::deque<std::pair<Url, int>> queue;
  queue.emplace_back(candidate.url, 0);
  std::set<std::string> visited;
  std::vector<DownloadedDocument> collected;

  while (!queue.empty()) {
    Url url = std::move(queue.front().first);
    const int depth = queue.front().second;
    queue.pop_front();
    // Once either limit is reached the remaining entries are only drained, without requests.
    if (collected.size() >= kMaxDocumentsPerCandidate || visited.size() >= kMaxVisits) continue;
    const std::string text(url.buffer());
    // The URL is entered before the trust check, so a rejected one also counts towards
    // `kMaxVisits`. The set keeps pages that link to each other from being fetched in turns.
    if (!visited.insert(text).second || !trusted_download_for(candidate.provider, url)) continue;
    const std::string key = url_key(text);
    // A hit costs no budget and no request. Keys of ZIP members carry a suffix and never equal a
    // plain URL key, so a ZIP is fetched again.
    if (auto hit = cache.find(key); hit != cache.end()) {
      collected.push_back(hit->second);
      continue;
    }
    if (budget.units < kUnitsPerRequest || budget.downloads >= kMaxDownloads) {
      // The flag belongs to the shared budget: once set, it also marks the documents of later
      // candidates as incomplete.
      budget.incomplete = true;
      break;
    }
    budget.units -= kUnitsPerRequest;

    // One answer, handled whole (its staging file removed) before the next.
    std::optional<std::string> failure;
    std::string method = "GET";
    std::vector<http_client::Header> headers = document_headers();
    // `url` is passed without a move because the lookup of the requested address below still needs
    // it. The response carries the address reached after redirects.
    auto response = co_await send(*client, std::move(method), url, std::move(headers));
    if (!response) {
      failure = response.error() == kUntrustedRedirect ? response.error()
                                                       : "invoice provider request failed: " + response.error();
    } else if (!response->head().success()) {
      if (is_piaotong_file_path(response->url)) continue;
      // `error_class_for` searches this text for its class: "HTTP 410" gives LINK_EXPIRED and
      // "HTTP 429" gives RATE_LIMITED. Changing the words changes the class.
      failure = "invoice provider returned HTTP " + std::to_string(response->head().status);
      const long status = response->head().status;
      if (status == 429 || status == 503) {
        // `retry_delay_of` in download.cpp reads the number back from exactly this form: "(retry
        // after 120 s)" asks for 120000 ms, and its default delay stands if that is longer.
        if (auto after = retry_after_seconds(response->head().header("Retry-After")))
          *failure += " (retry after " + std::to_string(*after) + " s)";
      }
    } else if (!trusted_download_for(candidate.provider, response->url)) {
      failure = std::string(kUntrustedRedirect);
    }
    std::vector<std::pair<Url, int>> found;
    if (!failure) {
      auto received = co_await receive(*response);
      if (!received) {
        failure = received.error();
      } else {
        Received& body = received->first;
        // The content is judged before the name and the declared type, so a recognised document is
        // stored whole even if it is called ".zip".
        const auto format = documents::format(body.bytes);
        const std::string_view path = response->url.encoded_path();
        std::string hint = body.content_disposition ? content_disposition_filename(*body.content_disposition).value_or("")
                                                    : std::string();
        if (hint.empty()) hint = std::string(path.substr(path.rfind('/') + 1));
        std::vector<DownloadedDocument> fresh;
        if (format) {
          const std::string_view mime = documents::mime(*format, body.bytes);
          auto stored = blob_store::store_file(received->second->path(), kDocumentLimit);
          if (!stored) {
            failure = stored.error();
          } else {
            fresh.push_back({filename_for_response(response->url, body.content_disposition, extension_for(*format, mime),
                                                   collected.size()),
                             std::string(mime), stored->sha256, key, *format,
                             static_cast<std::int64_t>(stored->size_bytes), false});
          }
        } else if (text::ascii_lower(hint).ends_with(".zip") ||
                   body.content_type.find("application/zip") != std::string::npos) {
          auto members = documents::unpack_zip(body.bytes);
          if (!members) failure = members.error();
          // A member that cannot be stored stops the loop, but those before it stay in `fresh` and
          // are still recorded below. If the third of three fails, two are kept and marked
          // incomplete.
          for (std::size_t i = 0; members && i < members->size() && !failure; ++i) {
            const auto& member = (*members)[i];
            auto digest = blob_store::store(member.bytes);
            if (!digest) {
              failure = digest.error();
              break;
            }
            fresh.push_back({member.name, std::string(documents::mime(member.format, member.bytes)), *digest,
                             key + "-" + std::to_string(collected.size() + fresh.size()), member.format,
                             static_cast<std::int64_t>(member.bytes.size()), false});
          }
        } else if (depth < 2) {
          const std::string html = process_state::lossy_utf8(body.bytes);
          for (auto& link : discovered_links(html, response->url)) found.emplace_back(std::move(link), depth + 1);
          const std::int64_t now = environment::process_default()->wall_ms();
          std::vector<LookupResult> lookups;
          lookups.push_back(co_await nuonuo_lookup(*client, response->url, now));
          lookups.push_back(co_await piaotong_lookup(*client, response->url));
          // The requested address is looked up as well as the final one, since after a redirect
          // only one of them may have the form the lookup knows.
          lookups.push_back(co_await piaotong_lookup(*client, url));
          for (auto& lookup : lookups) {
            if (!lookup) {
              // A failed lookup ends the candidate, so links already gathered from this page are
              // not followed.
              failure = lookup.error();
              break;
            }
            if (*lookup)
              for (auto& link : **lookup) found.emplace_back(std::move(link), depth + 1);
          }
        }
        // Each new document counts and is projected at once; a projection
        // failure ends the candidate whatever it collected.
        for (auto& document : fresh) {
          ++budget.downloads;
          std::vector<DownloadedDocument> one;
          one.push_back(document);
          auto projected = co_await store_downloaded_blobs(source, std::move(one));
          if (!projected) co_return std::unexpected(projected.error());
          collected.push_back(std::move(document));
        }
      }
    }
    // With nothing collected the failure is the candidate's result. Otherwise the files are kept
    // but marked incomplete, and `download` then records the task as not saved.
    if (failure) {
      if (collected.empty()) co_return std::unexpected(*failure);
      budget.incomplete = true;
      break;
    }
    for (auto& entry : found) {
      // Links beyond `kMaxQueue` waiting entries are dropped, so one page cannot fill memory.
      if (queue.size() >= kMaxQueue) break;
      queue.push_back(std::move(entry));
    }
  }
  if (collected.empty())
    co_return std::unexpected(std::string("the provider page did not expose a downloadable PDF, OFD, or XML file"));
  if (budget.incomplete)
    for (auto& document : collected) document.incomplete = true;
  co_return collected;
}

// Checks and orders the documents, then runs the database work through `spawn_db`. One empty
// document rejects the whole batch before a row is written.
boost::asio::awaitable<std::expected<void, std::string>> store_downloaded_blobs(const EmailSource& source,
                                                                                std::vector<DownloadedDocument> documents) {
  std::ranges::stable_sort(documents, {}, [](const DownloadedDocument& d) { return format_rank(d.format); });
  std::vector<StoredDocument> stored;
  for (const auto& d : documents) {
    if (d.size_bytes <= 0) co_return std::unexpected(std::string("invoice provider returned an empty original file"));
    stored.push_back({d.filename, d.mime_type, std::string(d.format), d.blob_sha256, d.url_key, d.size_bytes});
  }
  const std::int64_t now = environment::process_default()->wall_ms();
  // The work owns copies of the source and the documents, so it does not depend on references held
  // by the caller.
  auto project = [source, stored = std::move(stored), now](db::Connection& conn) {
    return cache_stored_message_originals(conn, source, stored, now);
  };
  co_return co_await db::spawn_db(std::move(project));
}

// Writes the attachment rows and the attachment marks of the message and its thread together; each
// error return comes before the commit. Repeating a call with the same documents updates the same
// rows, which matters because `download` passes on files that `fetch_candidate` has already
// recorded.
std::expected<void, std::string> cache_stored_message_originals(db::Connection& conn, const EmailSource& source,
                                                                const std::vector<StoredDocument>& documents,
                                                                std::int64_t now_ms) {
  // An immediate transaction takes the write lock at the start, so the thread read below cannot
  // change before the rows that use it are written.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  std::string thread_id;
  {
    auto stmt = conn.prepare("SELECT thread_id FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 LIMIT 1");
    if (!stmt) return std::unexpected("resolve remote-original source message: " + stmt.error().text());
    stmt->bind(1, source.account_id).bind(2, source.message_id);
    auto row = stmt->step();
    if (!row) return std::unexpected("resolve remote-original source message: " + row.error().text());
    // The rows need the message's thread, so a message deleted during the download ends here with
    // an error and gains no attachments.
    if (!*row) return std::unexpected(std::string("resolve remote-original source message: no such message"));
    thread_id = stmt->text_at(0);
  }
  for (const auto& d : documents) {
    if (d.format != "pdf" && d.format != "ofd" && d.format != "xml" && d.format != "image")
      return std::unexpected(std::string("invalid original format"));
    // The id contains both the URL key and the digest: the same file from the same URL updates its
    // row, while changed content behind that URL gets a row of its own.
    auto stmt = conn.prepare(
        "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
        "size_bytes, gmail_attachment_id, blob_sha256, imap_body_section, content_transfer_encoding) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, NULL, NULL) "
        "ON CONFLICT (account_id, attachment_id) DO UPDATE SET message_id = excluded.message_id, "
        "thread_id = excluded.thread_id, filename = excluded.filename, mime_type = excluded.mime_type, "
        "size_bytes = excluded.size_bytes, blob_sha256 = excluded.blob_sha256, imap_body_section = NULL, "
        "content_transfer_encoding = NULL");
    if (!stmt) return std::unexpected("cache remote invoice original: " + stmt.error().text());
    stmt->bind(1, remote_attachment_id(source.message_id, d.url_key, d.blob_sha256))
        .bind(2, source.message_id)
        .bind(3, thread_id)
        .bind(4, source.account_id)
        .bind(5, d.filename)
        .bind(6, d.mime_type)
        .bind(7, d.size_bytes)
        .bind(8, d.blob_sha256);
    if (auto done = stmt->run(); !done) return std::unexpected("cache remote invoice original: " + done.error().text());
  }
  {
    auto stmt = conn.prepare(
        "UPDATE mail_messages SET has_attachment = 1, updated_at_ms = ?3 WHERE account_id = ?1 AND message_id = ?2");
    if (!stmt) return std::unexpected("mark remote invoice originals: " + stmt.error().text());
    stmt->bind(1, source.account_id).bind(2, source.message_id).bind(3, now_ms);
    if (auto done = stmt->run(); !done) return std::unexpected("mark remote invoice originals: " + done.error().text());
  }
  {
    // The thread has its own attachment mark, so it is updated in the same transaction and cannot
    // disagree with the message.
    auto stmt = conn.prepare(
        "UPDATE mail_threads SET has_attachment = 1, updated_at_ms = ?3 WHERE account_id = ?1 AND thread_id = ?2");
    if (!stmt) return std::unexpected("project remote invoice originals: " + stmt.error().text());
    stmt->bind(1, source.account_id).bind(2, thread_id).bind(3, now_ms);
    if (auto done = stmt->run(); !done) return std::unexpected("project remote invoice originals: " + done.error().text());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
  return {};
}

}  // namespace pimo::invoice::remote_original
