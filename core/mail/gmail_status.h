// The domain of a refused Gmail REST answer, shared by the mail commands
// that call Gmail directly.
#pragma once

#include "core/errors.h"

namespace pimo::mail {

// A status outside 200-299: 401 AUTH_TOKEN_EXPIRED, 403 AUTH_PROVIDER_DENIED,
// 404 NOT_FOUND, 408 and 500-599 NETWORK_TIMEOUT, 429 RATE_LIMITED, any
// other INTERNAL.
errors::DomainCode gmail_http_status_domain(long status);

}  // namespace pimo::mail
