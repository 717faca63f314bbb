/*
 * Picks the server pair for a NetEase address and sorts failure texts into advice, a domain code
 * and a retry flag. The text classifier serves every adapter through map_error, so a change to it
 * affects all providers.
 */
#include "core/provider/netease163.h"

#include "core/text.h"

namespace pimo::provider::netease163 {

const Netease163Adapter NETEASE163_ADAPTER;

const DefaultEndpoints& endpoints_for_address(std::string_view identity) {
  const std::string lowered = text::ascii_lower(identity);
  if (lowered.ends_with("@126.com")) return k126Endpoints;
  if (lowered.ends_with("@yeah.net")) return kYeahEndpoints;
  return kDefaultEndpoints;
}

MappedProviderError classify_auth_error(std::string_view text) {
  using errors::DomainCode;
  const std::string t = text::ascii_lower(text::trim_unicode(text));
  auto has = [&](std::string_view word) { return t.find(word) != std::string::npos; };
  // Both words are required, in any order; "token invalid" alone goes on to the later tests.
  if (has("token") && has("expired")) return {"relogin", DomainCode::AuthTokenExpired, false};
  if (has("invalid_grant") || has("access denied") || has("provider denied")) {
    return {"re_authorize", DomainCode::AuthProviderDenied, false};
  }
  if (has("imap disabled")) return {"enable_imap", DomainCode::ProtocolImapDisabled, false};
  if (has("smtp rejected") || has("smtp 5.")) return {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false};
  if (has("rate limit") || has("too many requests")) return {"retry_later", DomainCode::RateLimited, true};
  if (has("db locked")) return {"retry_later", DomainCode::LocalDbLocked, true};
  // Unrecognised text, including empty text, counts as a passing network problem and may be
  // retried.
  return {"retry_later", DomainCode::NetworkTimeout, true};
}

}  // namespace pimo::provider::netease163
