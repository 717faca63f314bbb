#include "core/gmail_status.h"

namespace pimo::mail {

errors::DomainCode gmail_http_status_domain(long status) {
  using errors::DomainCode;
  if (status == 401) return DomainCode::AuthTokenExpired;
  if (status == 403) return DomainCode::AuthProviderDenied;
  if (status == 404) return DomainCode::NotFound;
  if (status == 408 || (status >= 500 && status <= 599)) return DomainCode::NetworkTimeout;
  if (status == 429) return DomainCode::RateLimited;
  return DomainCode::Internal;
}

errors::ErrorEnvelope gmail_read_http_rejected(long status) {
  return errors::build_error(gmail_http_status_domain(status), std::string("GMAIL_READ_HTTP_REJECTED"),
                             static_cast<std::int32_t>(status), std::nullopt);
}

}  // namespace pimo::mail
