// Following one candidate link to the invoice's own files: a bounded crawl
// of the platform's answers (documents, ZIPs, pages and their lookups), each
// body streamed into a staging file within its size limit, every document
// stored in the blob store and projected at once as an attachment of the
// source message, and the naming of downloaded files.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/invoice/remote_original/client.h"
#include "core/invoice/remote_original/detect.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::remote_original {

inline constexpr std::size_t kPageLimit = 2'097'152;
inline constexpr std::size_t kDocumentLimit = 20'971'520;
inline constexpr std::size_t kMaxQueue = 24;
inline constexpr std::size_t kMaxVisits = 24;
inline constexpr std::size_t kMaxDocumentsPerCandidate = 128;
inline constexpr int kBudgetUnits = 32;
inline constexpr int kUnitsPerRequest = 4;
inline constexpr int kMaxDownloads = 8;

struct DownloadedDocument {
  std::string filename;
  std::string mime_type;
  std::string blob_sha256;
  std::string url_key;
  std::string_view format;  // "pdf", "ofd", "xml" or "image"
  std::int64_t size_bytes = 0;
  bool incomplete = false;
  bool operator==(const DownloadedDocument&) const = default;
};

struct StoredDocument {
  std::string filename;
  std::string mime_type;
  std::string format;
  std::string blob_sha256;
  std::string url_key;
  std::int64_t size_bytes = 0;
};

// Shared by the candidates of one download.
struct FetchBudget {
  int units = kBudgetUnits;
  int downloads = 0;
  bool incomplete = false;
};

// Documents stored earlier for the message, by URL key.
using OriginalCache = std::map<std::string, DownloadedDocument, std::less<>>;

// "remote:" + hex of the message id's bytes + ":" + URL key + ":" + digest.
std::string remote_attachment_id(std::string_view message_id, std::string_view url_key, std::string_view sha256);
// SHA-256 of the URL text, 64 lower-case hexadecimal digits.
std::string url_key(std::string_view url_text);
std::string sanitize_filename(std::string_view name);
std::optional<std::string> content_disposition_filename(std::string_view value);
std::string filename_for_response(const UrlView& response_url, const std::optional<std::string>& content_disposition,
                                  std::string_view extension, std::size_t index);
// 0 pdf, 1 ofd, 2 xml, 3 anything else.
int format_rank(std::string_view format);

// Follows one candidate; the documents it collected (never empty) or the
// error that ended it.
boost::asio::awaitable<std::expected<std::vector<DownloadedDocument>, std::string>> fetch_candidate(
    const RemoteCandidate& candidate, const OriginalCache& cache, FetchBudget& budget, const EmailSource& source);

// Projects documents as attachments of the message (on the blocking pool).
boost::asio::awaitable<std::expected<void, std::string>> store_downloaded_blobs(
    const EmailSource& source, std::vector<DownloadedDocument> documents);
std::expected<void, std::string> cache_stored_message_originals(db::Connection& conn, const EmailSource& source,
                                                                const std::vector<StoredDocument>& documents,
                                                                std::int64_t now_ms);

}  // namespace pimo::invoice::remote_original
