// What the mail commands that call Gmail directly share: the domain of a
// refused answer and its envelope.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.h"

namespace pimo::mail {

// A status outside 200-299: 401 AUTH_TOKEN_EXPIRED, 403 AUTH_PROVIDER_DENIED,
// 404 NOT_FOUND, 408 and 500-599 NETWORK_TIMEOUT, 429 RATE_LIMITED, any
// other INTERNAL.
errors::DomainCode gmail_http_status_domain(long status);

// "GMAIL_READ_HTTP_REJECTED" with that domain and the status as its code,
// without a debug message.
errors::ErrorEnvelope gmail_read_http_rejected(long status);

}  // namespace pimo::mail
