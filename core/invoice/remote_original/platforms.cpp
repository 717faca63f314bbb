/*
 * Keeps the table of platform hosts and turns the page addresses of two platforms into links to
 * their invoice documents. Each lookup first decides from host and path whether the page belongs
 * to it, then sends one request through a shared JSON helper, checks the answer's own status field
 * and builds or collects the links. The documents themselves are not fetched here. Recognizing a
 * page and building a request address both read the same host table, so a test build's overrides
 * affect the two together. That table is the only state kept between calls.
 */
#include "core/invoice/remote_original/platforms.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::invoice::remote_original {
namespace {

PlatformHosts real_hosts() {
  PlatformHosts h;
  h.nuonuo = "jss.com.cn";
  h.nuonuo_einvoice = "nnfp.jss.com.cn";
  // This host does not lie under the nuonuo domain above, so a suffix match on that domain cannot
  // cover it and nuonuo_document_urls compares it separately.
  h.nuonuo_storage = "inv.nuonuo.com";
  h.fapiaotong = "fapiaotong.com";
  h.baiwang = "baiwang.com";
  h.piaotong = "vpiaotong.com";
  h.piaotong_scan = "fpkj.vpiaotong.com";
  h.piaotong_invoicing = "tp.vpiaotong.com";
  h.piaodiandian = "piaodiandian.com";
  h.keruyun = "keruyun.com";
  h.keruyun_invoice = "invoice.keruyun.com";
  return h;
}

#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
// Starts from the real table and replaces single fields, so unusable text or a partial object
// still gives a complete table.
PlatformHosts with_overrides(std::string_view text) {
  PlatformHosts h = real_hosts();
  // With exceptions switched off, malformed text yields a discarded value, which fails the object
  // test below instead of throwing.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return h;
  const std::pair<const char*, std::string*> keys[] = {
      {"nuonuo", &h.nuonuo},
      {"nuonuoEinvoice", &h.nuonuo_einvoice},
      {"nuonuoStorage", &h.nuonuo_storage},
      {"fapiaotong", &h.fapiaotong},
      {"baiwang", &h.baiwang},
      {"piaotong", &h.piaotong},
      {"piaotongScan", &h.piaotong_scan},
      {"piaotongInvoicing", &h.piaotong_invoicing},
      {"piaodiandian", &h.piaodiandian},
      {"keruyun", &h.keruyun},
      {"keruyunInvoice", &h.keruyun_invoice},
  };
  for (const auto& [key, field] : keys) {
    auto it = parsed.find(key);
    // The value is lowered because hosts taken from links are lowered before they are compared
    // with the table; a mixed-case entry would never match.
    if (it != parsed.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      *field = text::ascii_lower(it->get_ref<const std::string&>());
  }
  return h;
}
#endif

}  // namespace

const PlatformHosts& platform_hosts() {
  static const PlatformHosts real = real_hosts();
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  // Parsed again only when the variable's text changes; earlier tables stay
  // alive, so a reference handed out before remains valid.
  static std::mutex mutex;
  static std::string last_text;
  // Held by pointer so that growth of the vector moves only the pointers and leaves each table at
  // its address. One table is added per change of the text and stays for the life of the process.
  static std::vector<std::unique_ptr<PlatformHosts>> tables;
  auto value = storage_paths::process_env(kPlatformDomainsOverride);
  if (!value || value->empty()) return real;
  // Covers both the comparison and the insertion. The reference may be used after the lock is
  // released, since a table is not modified once it has been added.
  std::lock_guard lock(mutex);
  if (tables.empty() || *value != last_text) {
    last_text = *value;
    tables.push_back(std::make_unique<PlatformHosts>(with_overrides(*value)));
  }
  return *tables.back();
#else
  return real;
#endif
}

}  // namespace pimo::invoice::remote_original

// ---- Lookups

#include <algorithm>

#include <boost/url/parse.hpp>

#include "core/http_upload.h"
#include "core/invoice/remote_original.h"
#include "core/invoice/remote_original/client.h"
#include "core/invoice/remote_original/detect.h"

namespace pimo::invoice::remote_original {

namespace {

// The range 0x2000 to 0x200A ends just before the zero-width space U+200B, which therefore does
// not count.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text holds a Unicode White_Space character (text that is no
// valid UTF-8 counts as holding one: a token is never made of it).
bool has_white_space(std::string_view text) {
  // The decoding below has no bounds checks of its own: it relies on valid text for correct lead
  // bytes and for all continuation bytes being present.
  if (!text::is_valid_utf8(text)) return true;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For E3 80 80,
    // n is 3 and c goes 0x3, 0xC0, 0x3000, the ideographic space.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (is_white_space(c)) return true;
    i += n;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The query must arrive already encoded, as it is joined to the address unchanged. The prefix lets
// the two callers report which address failed.
std::expected<boost::urls::url, std::string> scan_url(std::string_view path, const std::string& query,
                                                      std::string_view error_prefix) {
  const std::string text = "https://" + platform_hosts().piaotong_scan + std::string(path) + "?" + query;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(std::string(error_prefix) + parsed.error().message());
  // The parse result is only a view into the local text, so an owning copy has to be made before
  // returning.
  return boost::urls::url(*parsed);
}

// The first pair with the name wins. A missing query, a missing name and a name without a value
// all give the same empty string.
std::string query_value(const boost::urls::url_view_base& url, std::string_view name) {
  if (!url.has_query()) return {};
  for (auto& pair : query_pairs(url.encoded_query()))
    if (pair.name == name) return std::move(pair.value).value_or(std::string());
  return {};
}

const std::vector<http_client::Header>& lookup_headers() {
  static const std::vector<http_client::Header> headers = {{"Accept", "application/json, text/plain, */*"},
                                                           {"Accept-Language", std::string(kAcceptLanguage)}};
  return headers;
}

// One lookup request and its JSON answer.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> lookup_json(const PlatformClient& client,
                                                                               std::string method,
                                                                               boost::urls::url target,
                                                                               std::string referer, std::string body) {
  // A copy, so the additions below do not reach the shared static list. The client is held by
  // reference and must outlive the request, while the other arguments are owned by the coroutine.
  auto headers = lookup_headers();
  headers.push_back({"Referer", std::move(referer)});
  // Must come before the send, which moves the method away.
  if (method == "POST") headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  auto response = co_await send(client, std::move(method), std::move(target), std::move(headers), std::move(body));
  if (!response) co_return std::unexpected("invoice provider lookup failed: " + response.error());
  if (!response->head().success())
    co_return std::unexpected("invoice provider lookup returned HTTP " + std::to_string(response->head().status));
  // Read only after a success status, and bounded by kLookupLimit.
  auto bytes = co_await read_limited_body(*response, kLookupLimit);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
  // Any valid JSON passes, including arrays and plain numbers, so callers test for an object
  // themselves.
  if (parsed.is_discarded())
    co_return std::unexpected(std::string("the provider returned an invalid invoice lookup response"));
  co_return parsed;
}

// Accepts an integer or a decimal string with an optional sign. Every other shape gives 0, which
// piaotong_lookup treats like any value up to 80.
std::int64_t fpzldm_of(const nlohmann::json& answer) {
  if (!answer.is_object()) return 0;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return 0;
  auto value = data->find("fpzldm");
  if (value == data->end()) return 0;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (!value->is_string()) return 0;
  std::string_view text = value->get_ref<const std::string&>();
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits stay below the 64-bit maximum of about 9.22e18, so the loop cannot overflow.
  // Leading zeros count towards the limit but not the value: "085" gives 85.
  if (text.empty() || text.size() > 18) return 0;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<std::string> piaotong_lookup_token(const boost::urls::url_view_base& url) {
  const std::string host = text::ascii_lower(url.encoded_host());
  const PlatformHosts& h = platform_hosts();
  // The added dot keeps out hosts that merely end in the same letters, such as "notvpiaotong.com".
  if (!(host == h.piaotong || host.ends_with("." + h.piaotong))) return std::nullopt;
  std::string path_token;
  const std::string_view path = url.encoded_path();
  if (path.starts_with("/tp/s/v/")) {
    // 8 is the length of the prefix just matched; the token then runs to the next slash or the
    // end.
    auto rest = path.substr(8);
    path_token = std::string(rest.substr(0, rest.find('/')));
  }
  std::string fragment_token;
  if (url.has_fragment()) {
    std::string_view fragment = url.encoded_fragment();
    if (fragment.starts_with("/invoiceStatus/")) {
      // 15 is the prefix length. Unlike the path token, this one also ends at a question mark,
      // because a fragment can carry its own query text.
      auto rest = fragment.substr(15);
      fragment_token = std::string(rest.substr(0, rest.find_first_of("/?")));
    }
  }
  // Also true when neither token was found; the empty test below then returns none.
  const bool from_path = fragment_token.empty();
  std::string token = from_path ? path_token : fragment_token;
  if (token.empty() || token.size() > kMaxTokenBytes || has_white_space(token)) return std::nullopt;
  // The ASCII test makes bytes and characters the same, so cutting the last three cannot split a
  // character. A 35-character fragment token stays whole.
  if (from_path && host == h.piaotong_invoicing && token.size() == 35 && is_ascii(token)) token.resize(32);
  return token;
}

std::expected<boost::urls::url, std::string> piaotong_status_url(std::string_view token) {
  return scan_url("/Aloe/tp/scan-invoice/getInvInfo.pt", http_client::form_query({{"lsh", std::string(token)}}),
                  "could not build provider lookup address: ");
}

std::expected<boost::urls::url, std::string> piaotong_download_url(std::string_view token,
                                                                    std::optional<std::string_view> file_type) {
  // Without a file type the fileType field is still passed, with an empty value.
  return scan_url("/Aloe/tp/scan-invoice/getElectronicInvoice.pt",
                  http_client::form_query({{"lsh", std::string(token)}, {"fileType", std::string(file_type.value_or(""))}}),
                  "could not build provider download address: ");
}

std::vector<boost::urls::url> nuonuo_document_urls(const nlohmann::json& answer) {
  std::vector<boost::urls::url> out;
  if (!answer.is_object()) return out;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return out;
  auto vo = data->find("invoiceSimpleVo");
  if (vo == data->end() || !vo->is_object()) return out;
  // The order here is the order of the result, which holds at most four links. A missing,
  // non-string or unparsable entry is skipped without failing the rest.
  for (const char* key : {"url", "ofdDownloadUrl", "xmlUrl", "medicalInvociePdfUrl"}) {
    auto value = vo->find(key);
    if (value == vo->end() || !value->is_string()) continue;
    auto url = parse_absolute_url(value->get_ref<const std::string&>());
    if (!url) continue;
    // The answer may name any address, so a link stays only if it belongs to a known platform or
    // is plain HTTPS on exactly the storage host.
    const bool kept = platform_for_url(*url).has_value() ||
                      (is_plain_https(*url) && text::ascii_lower(url->encoded_host()) == platform_hosts().nuonuo_storage);
    if (!kept) continue;
    // Compares the full address text, so one file listed under two keys appears once, while two
    // spellings of an address count as different.
    if (std::ranges::any_of(out, [&](const boost::urls::url& u) { return u.buffer() == url->buffer(); })) continue;
    out.push_back(std::move(*url));
  }
  return out;
}

boost::asio::awaitable<LookupResult> piaotong_lookup(const PlatformClient& client,
                                                     const boost::urls::url_view_base& page) {
  auto token = piaotong_lookup_token(page);
  if (!token) co_return std::nullopt;
  auto status_url = piaotong_status_url(*token);
  if (!status_url) co_return std::unexpected(status_url.error());
  std::string method = "GET";
  std::string referer(page.buffer());
  std::string no_body;
  auto answer = co_await lookup_json(client, std::move(method), *status_url, std::move(referer), std::move(no_body));
  if (!answer) co_return std::unexpected(answer.error());
  auto code = answer->is_object() ? answer->find("code") : answer->end();
  // The code may be the string "200" or the integer 200. An answer that is no object has no code
  // and is rejected.
  const bool accepted = code != answer->end() && ((code->is_string() && code->get_ref<const std::string&>() == "200") ||
                                                  (code->is_number_integer() && code->get<std::int64_t>() == 200));
  if (!accepted) co_return std::unexpected(std::string("the provider rejected the invoice lookup request"));
  std::vector<boost::urls::url> links;
  std::vector<std::optional<std::string_view>> types;
  // 81 gives three links, in the order PDF, OFD, XML; 80, or an unreadable value read as 0, gives
  // one link with no type. No link is requested here, so a format may still turn out to be
  // unavailable.
  if (fpzldm_of(*answer) > 80) {
    types = {"PDF", "OFD", "XML"};
  } else {
    types = {std::nullopt};
  }
  for (const auto& type : types) {
    auto link = piaotong_download_url(*token, type);
    if (!link) co_return std::unexpected(link.error());
    links.push_back(std::move(*link));
  }
  co_return links;
}

boost::asio::awaitable<LookupResult> nuonuo_lookup(const PlatformClient& client, const boost::urls::url_view_base& page,
                                                   std::int64_t now_ms) {
  // The last point at which the page can be declined as foreign; from here on each problem is
  // reported as an error.
  if (text::ascii_lower(page.encoded_host()) != platform_hosts().nuonuo_einvoice ||
      !std::string_view(page.encoded_path()).ends_with("/printQrcode"))
    co_return std::nullopt;
  // The only required field: code, aliView and shortLinkSource are sent empty when the page lacks
  // them.
  const std::string param_list = query_value(page, "paramList");
  if (param_list.empty()) co_return std::unexpected(std::string("the provider page is missing its invoice lookup token"));
  const std::string_view page_text = page.buffer();
  const auto at = page_text.find("printQrcode");
  if (at == std::string_view::npos) co_return std::unexpected(std::string("the provider page address was not recognized"));
  // Keeps everything from the page name on, query and fragment included: a page ending in
  // "/printQrcode?paramList=A" gives "printQrcode?paramList=A".
  const std::string middle = std::string(page_text.substr(at));
  auto ref = boost::urls::parse_relative_ref("/sapi/scan2/getIvcDetailShow.do");
  if (!ref) co_return std::unexpected("could not build provider request: " + ref.error().message());
  // The reference has an absolute path and no host, so the request goes to the page's own host
  // with the page's path and query replaced.
  auto resolved = parse_absolute_url(resolve_reference(page, *ref));
  if (!resolved) co_return std::unexpected(std::string("could not build provider request"));
  const Url target = *resolved;
  const std::string body = http_client::form_encode({{"paramList", param_list},
                                                     {"code", query_value(page, "code")},
                                                     {"aliView", query_value(page, "aliView")},
                                                     {"invoiceDetailMiddleUri", middle},
                                                     {"shortLinkSource", query_value(page, "shortLinkSource")},
                                                     {"_timestamp", std::to_string(now_ms)}});
  std::string method = "POST";
  std::string referer(page_text);
  auto answer = co_await lookup_json(client, std::move(method), target, std::move(referer), body);
  if (!answer) co_return std::unexpected(answer.error());
  auto status = answer->is_object() ? answer->find("status") : answer->end();
  // Only the string "0000" is accepted; a numeric 0 is rejected.
  if (status == answer->end() || !status->is_string() || status->get_ref<const std::string&>() != "0000")
    co_return std::unexpected(std::string("the provider rejected the invoice lookup request"));
  auto links = nuonuo_document_urls(*answer);
  // An accepted answer whose links were all dropped is a failure, so a returned list has at least
  // one entry.
  if (links.empty()) co_return std::unexpected(std::string("the provider did not return a PDF, OFD, or XML original"));
  co_return links;
}

}  // namespace pimo::invoice::remote_original
