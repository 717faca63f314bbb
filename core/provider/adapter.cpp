/*
 * Sorts provider failures and folder names by fixed word and number rules, and finds the one
 * adapter object for a provider kind. The base class methods supply what an adapter gets when it
 * overrides nothing: roles from the common word search, endpoints from its preset, and the IMAP
 * strategy. Structured failures pass through classify_error into a visitor with a branch per
 * failure type, while plain text passes through map_error into the NetEase classifier. Both kind
 * lookups read the same table and differ only in their answer for Custom.
 */
#include "core/provider/adapter.h"

#include <type_traits>

#include "core/provider/aliyun.h"
#include "core/provider/custom.h"
#include "core/provider/gmail.h"
#include "core/provider/icloud.h"
#include "core/provider/mail139.h"
#include "core/provider/mail189.h"
#include "core/provider/microsoft.h"
#include "core/provider/netease163.h"
#include "core/provider/qq.h"
#include "core/text.h"

namespace pimo::provider {

std::optional<FolderRole> folder_role_from_name(std::string_view name) {
  const std::string n = text::ascii_lower(text::trim_unicode(name));
  // Substring tests, so "Deleted Messages" gives Trash through "deleted". The order of the tests
  // decides names holding two role words: "Sent Archive" gives Sent.
  auto has = [&](std::string_view word) { return n.find(word) != std::string::npos; };
  if (has("inbox")) return FolderRole::Inbox;
  if (has("sent")) return FolderRole::Sent;
  if (has("draft")) return FolderRole::Drafts;
  if (has("trash") || has("deleted")) return FolderRole::Trash;
  if (has("archive") || has("all mail")) return FolderRole::Archive;
  if (has("spam") || has("junk")) return FolderRole::Spam;
  return std::nullopt;
}

MappedProviderError classify_error_scaffold(const ProviderFailure& failure) {
  using errors::DomainCode;
  auto contains = [](const std::string& haystack, std::string_view word) {
    return haystack.find(word) != std::string::npos;
  };
  return std::visit(
      [&](const auto& f) -> MappedProviderError {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, HttpFailure>) {
          const std::string body = text::ascii_lower(f.body);
          // The body is tested before the status, so a 401 whose body holds "invalid_grant" asks
          // for a new authorization instead of a plain login.
          if (contains(body, "invalid_grant") || contains(body, "access denied") ||
              contains(body, "provider denied")) {
            return {"re_authorize", DomainCode::AuthProviderDenied, false};
          }
          if (f.status == 401) return {"relogin", DomainCode::AuthTokenExpired, false};
          if (f.status == 403) return {"re_authorize", DomainCode::AuthProviderDenied, false};
          if (f.status == 408 || f.status == 504) return {"retry_later", DomainCode::NetworkTimeout, true};
          if (f.status == 429) return {"retry_later", DomainCode::RateLimited, true};
          // Every remaining status shares one advice, but only the 5xx range may be retried: 503
          // gives true, 404 gives false.
          return {"retry_later", DomainCode::NetworkTimeout, f.status >= 500 && f.status <= 599};
        } else if constexpr (std::is_same_v<F, ImapFailure>) {
          // A response code that matches none of the words below falls through to the text tests,
          // just as a missing code does.
          if (f.code) {
            std::string code = *f.code;
            for (char& c : code) {
              if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            if (contains(code, "AUTHENTICATIONFAILED") || contains(code, "AUTHORIZATIONFAILED")) {
              return {"re_authorize", DomainCode::AuthProviderDenied, false};
            }
            if (contains(code, "UNAVAILABLE")) return {"retry_later", DomainCode::NetworkTimeout, true};
            if (contains(code, "LIMIT") || contains(code, "OVERQUOTA")) {
              return {"retry_later", DomainCode::RateLimited, true};
            }
          }
          const std::string message = text::ascii_lower(f.text);
          if (contains(message, "imap disabled") || contains(message, "unsafe login")) {
            return {"enable_imap", DomainCode::ProtocolImapDisabled, false};
          }
          return {"retry_later", DomainCode::NetworkTimeout, true};
        } else if constexpr (std::is_same_v<F, SmtpFailure>) {
          // Only 4xx replies count as temporary: 450 is retried, while 550, and also the default
          // code 0, point to the settings.
          if (f.code >= 400 && f.code <= 499) return {"retry_later", DomainCode::RateLimited, true};
          return {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false};
        } else if constexpr (std::is_same_v<F, TransportFailure>) {
          const std::string message = text::ascii_lower(f.message);
          // Certificate and TLS failures keep the timeout code but are not retryable, unlike other
          // transport failures.
          if (contains(message, "certificate") || contains(message, "cert expired") || contains(message, "tls")) {
            return {"check_network", DomainCode::NetworkTimeout, false};
          }
          return {"retry_later", DomainCode::NetworkTimeout, true};
        } else {
          // OtherFailure lands here, as would an alternative added to the variant without its own
          // branch.
          return {"retry_later", DomainCode::Internal, false};
        }
      },
      failure);
}

// Ignores the address, so an adapter whose servers depend on it must override this, as the NetEase
// one does. A null preset becomes an empty result.
std::optional<ProviderEndpoints> ProviderAdapter::endpoints_for_identity(std::string_view) const {
  const DefaultEndpoints* preset = default_endpoints();
  if (!preset) return std::nullopt;
  return preset->to_endpoints();
}

std::optional<FolderRole> ProviderAdapter::normalize_folder_role(std::string_view name) const {
  return folder_role_from_name(name);
}

// Not virtual, so the text rules are the same for every kind.
MappedProviderError ProviderAdapter::map_error(std::string_view text) const {
  return netease163::classify_auth_error(text);
}

MappedProviderError ProviderAdapter::classify_error(const ProviderFailure& failure) const {
  return classify_error_scaffold(failure);
}

const strategy::ProviderSyncStrategy* ProviderAdapter::sync_strategy() const { return &strategy::IMAP_SYNC_STRATEGY; }

namespace {

// Indexed by the kind's index; the fixed-kind lookup stops before Custom.
const ProviderAdapter* const kAdapters[] = {
    &gmail::GMAIL_ADAPTER,     &microsoft::MICROSOFT_ADAPTER, &netease163::NETEASE163_ADAPTER,
    &qq::QQ_ADAPTER,           &mail139::MAIL139_ADAPTER,     &mail189::MAIL189_ADAPTER,
    &aliyun::ALIYUN_ADAPTER,   &icloud::ICLOUD_ADAPTER,       &custom::CUSTOM_ADAPTER,
};
// Checks the count only. A reordered table still compiles, so each adapter must stay at the
// position equal to its kind's numeric value.
static_assert(std::size(kAdapters) == 9);

}  // namespace

const ProviderAdapter& adapter_for(ProviderKind kind) { return *kAdapters[static_cast<std::size_t>(kind)]; }

// Custom is turned away before the table is read, so its entry is reached only through
// adapter_for.
const ProviderAdapter* adapter_for_kind(ProviderKind kind) {
  if (kind == ProviderKind::Custom) return nullptr;
  return kAdapters[static_cast<std::size_t>(kind)];
}

}  // namespace pimo::provider
