// The invoice-issuing platforms whose pages and files the core may fetch:
// their display names and hosts.
//
// Builds compiled with PIMO_TEST_ENDPOINT_OVERRIDES take host values from
// "PIMO_TEST_INVOICE_PLATFORM_DOMAINS", a JSON object over the keys of
// `PlatformHosts` ("nuonuo", "nuonuoEinvoice", ...); a key left out, or a
// value that is not a non-empty string, keeps the real host. The value is
// read at every use.
#pragma once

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
