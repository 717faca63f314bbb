// Fuzz target of invoice link detection: any mail text or page yields only
// plain https links on an issuer platform (or the storage host), each once,
// in document-priority order, and the page links resolve against any base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/invoice/remote_original/detect.h"
#include "core/invoice/remote_original/platforms.h"

namespace ro = pimo::invoice::remote_original;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::set<std::string> seen;
  int last = -1;
  for (const auto& c : ro::detect_candidates(input)) {
    if (!ro::is_plain_https(c.url) || c.host.empty() || ro::platform_for_url(c.url) != c.provider) std::abort();
    if (!seen.insert(std::string(c.url.buffer())).second) std::abort();
    const int priority = ro::document_priority(c.url);
    if (priority < last) std::abort();
    last = priority;
  }
  static const auto page = *ro::parse_absolute_url("https://nnfp.jss.com.cn/scan/page?x=1");
  seen.clear();
  last = -1;
  for (const auto& u : ro::discovered_links(input, page)) {
    if (!ro::trusted_download_for(ro::kNuonuo, u) || !seen.insert(std::string(u.buffer())).second) std::abort();
    const int priority = ro::document_priority(u);
    if (priority < last) std::abort();
    last = priority;
  }
  (void)ro::parse_url_against(input, page);
  return 0;
}
