// Links in mail text that lead to an invoice's own file on the platform
// that issued it: which hosts belong to an issuer platform, which links look
// like document links, the order of document formats, and the source
// message of a library invoice whose stored body carries such a link.
//
// Everything here is text and URL work over bytes, apart from the two
// read-only queries of `source_with_link`. Detection never fails: links that
// do not parse, lie on no platform or are rejected by its rule are skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>
#include <nlohmann/json_fwd.hpp>

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::remote_original {

// Links of messages and pages that are not followed are logged here with
// their reason.
inline constexpr std::string_view kLinksLogTarget = "pimo::invoice::remote_links";

using Url = boost::urls::url;
using UrlView = boost::urls::url_view_base;

struct RemoteCandidate {
  Url url;               // absolute; its text is what is fetched and what identifies it
  std::string host;      // as parsed (lower case), never empty
  std::string_view provider;  // one of the platform display names (platforms.h)
};

// "&amp;" to "&", then "\/" to "/", then Unicode white space trimmed.
std::string normalize_link(std::string_view text);

// An absolute URL, normalised as a browser writes it: scheme and host in
// lower case, the default port dropped, an empty path written "/". None for
// text that is no absolute URL with a host.
std::optional<Url> parse_absolute_url(std::string_view text);
// `text` parsed absolute, or else resolved against `base`.
std::optional<Url> parse_url_against(std::string_view text, const UrlView& base);
// The target of `ref` against the absolute `base` (RFC 3986 5.2.2), as text.
std::string resolve_reference(const UrlView& base, const UrlView& ref);

// Scheme exactly "https", no user name or password, port 443 (or none).
bool is_plain_https(const UrlView& url);
// The platform display name of a link, or none.
std::optional<std::string_view> platform_for_url(const UrlView& url);
// Whether `url` may be fetched while following a link of `platform` (a
// display name, or empty for none).
bool trusted_download_for(std::string_view platform, const UrlView& url);
bool is_fapiaotong_document_url(const UrlView& url);
// 0 for PDF, 1 for OFD, 2 for XML or ZIP, 3 for anything else.
int document_priority(const UrlView& url);

// `url` as a candidate when its platform's rule accepts it in `context`.
std::optional<RemoteCandidate> candidate_from_url(const Url& url, std::string_view context);

// Every candidate of a mail text, anchors first, then bare https links,
// deduplicated by URL text, stably sorted by document priority.
std::vector<RemoteCandidate> detect_candidates(std::string_view text);
std::optional<RemoteCandidate> detect_candidate(std::string_view text);

// The trusted document links of an issuer page fetched from `page_url`.
std::vector<Url> discovered_links(std::string_view page_html, const UrlView& page_url);

struct EmailSource {
  std::string account_id;
  std::string message_id;
  bool operator==(const EmailSource&) const = default;
};

struct SourceLink {
  EmailSource source;
  RemoteCandidate candidate;
};

// Largest stored body (HTML and text together) that is searched for links.
inline constexpr std::int64_t kLinkBodyLimit = 2'097'152;

// The first source message of an invoice whose stored bodies carry a
// candidate: the one named by its source reference (JSON), then its
// recorded sources (at most 16). An error is the database's text.
std::expected<std::optional<SourceLink>, std::string> source_with_link(
    db::Connection& conn, std::string_view invoice_id, const std::optional<std::string>& source_ref);
// {"provider","host"} of that candidate; none when there is none or on error.
std::optional<nlohmann::json> candidate_metadata(db::Connection& conn, std::string_view invoice_id,
                                                 const std::optional<std::string>& source_ref);

}  // namespace pimo::invoice::remote_original
