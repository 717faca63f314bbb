// The invoice-issuing platforms whose pages and files the core may fetch:
// their display names and hosts.
//
// Builds compiled with PIMO_TEST_ENDPOINT_OVERRIDES take host values from
// "PIMO_TEST_INVOICE_PLATFORM_DOMAINS", a JSON object over the keys of
// `PlatformHosts` ("nuonuo", "nuonuoEinvoice", ...); a key left out, or a
// value that is not a non-empty string, keeps the real host. The value is
// read at every use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pimo::invoice::remote_original {

inline constexpr std::string_view kNuonuo = "诺诺网";
inline constexpr std::string_view kFapiaotong = "发票通";
inline constexpr std::string_view kBaiwang = "百望云";
inline constexpr std::string_view kPiaotong = "票通";
inline constexpr std::string_view kPiaodiandian = "票点点";
inline constexpr std::string_view kKeruyun = "客如云";

inline constexpr std::string_view kPlatformDomainsOverride = "PIMO_TEST_INVOICE_PLATFORM_DOMAINS";

// Host names, lower case, without a trailing dot.
struct PlatformHosts {
  std::string nuonuo;               // the platform domain, subdomains included
  std::string nuonuo_einvoice;      // invoice pages (the print page and its lookup)
  std::string nuonuo_storage;       // stored files; trusted on this exact host only
  std::string fapiaotong;           // the domain and "www." in front, nothing else
  std::string baiwang;
  std::string piaotong;
  std::string piaotong_scan;        // the status and download services
  std::string piaotong_invoicing;   // short links whose path token may carry 3 extra characters
  std::string piaodiandian;
  std::string keruyun;
  std::string keruyun_invoice;
};

// The hosts in force: the real ones, with a test build's overrides.
const PlatformHosts& platform_hosts();

}  // namespace pimo::invoice::remote_original

// ---- The lookups of the platforms that hide their files behind a page.
#include <expected>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json_fwd.hpp>

namespace pimo::invoice::remote_original {

struct PlatformClient;

inline constexpr std::size_t kLookupLimit = 2'097'152;
inline constexpr std::size_t kMaxTokenBytes = 1'024;

// The Piaotong lookup token of a link: from a "#/invoiceStatus/TOKEN"
// fragment, else from a "/tp/s/v/TOKEN" path (cut to 32 characters on the
// invoicing host when it has 35); none without one, when it is longer than
// 1,024 bytes or holds white space.
std::optional<std::string> piaotong_lookup_token(const boost::urls::url_view_base& url);
std::expected<boost::urls::url, std::string> piaotong_status_url(std::string_view token);
// `file_type` "PDF", "OFD", "XML", or none for the default file.
std::expected<boost::urls::url, std::string> piaotong_download_url(std::string_view token,
                                                                    std::optional<std::string_view> file_type);
// The trusted document links of a Nuonuo lookup answer, in key order.
std::vector<boost::urls::url> nuonuo_document_urls(const nlohmann::json& answer);

// None when the page is no Piaotong page with a token (resp. no Nuonuo print
// page); else the download links, or the lookup's failure text.
using LookupResult = std::expected<std::optional<std::vector<boost::urls::url>>, std::string>;
boost::asio::awaitable<LookupResult> piaotong_lookup(const PlatformClient& client,
                                                     const boost::urls::url_view_base& page);
boost::asio::awaitable<LookupResult> nuonuo_lookup(const PlatformClient& client, const boost::urls::url_view_base& page,
                                                   std::int64_t now_ms);

}  // namespace pimo::invoice::remote_original
