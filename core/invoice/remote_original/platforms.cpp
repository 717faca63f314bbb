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
PlatformHosts with_overrides(std::string_view text) {
  PlatformHosts h = real_hosts();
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
  static std::vector<std::unique_ptr<PlatformHosts>> tables;
  auto value = storage_paths::process_env(kPlatformDomainsOverride);
  if (!value || value->empty()) return real;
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
