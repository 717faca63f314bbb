/*
 * Collects an account's view, server endpoints and password, and copies them into the settings of
 * an IMAP connection. Resolution runs in order from account to provider to endpoints to password
 * and stops at the first failure, whose error kind tells a missing login from a storage or
 * configuration problem. The second function only copies fields and cannot report an error.
 */
#include "core/sync_imap/credentials.h"

#include "core/provider/adapter.h"
#include "core/provider/provider_kind.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

std::expected<ImapCredentials, SyncError> resolve_credentials(std::string_view account_id) {
  auto view = account::lookup_account(account_id);
  if (!view) return std::unexpected(SyncError::auth_denied("account " + std::string(account_id) + " not found"));
  auto kind = provider::from_wire(view->provider);
  if (!kind) return std::unexpected(SyncError::other("sync_imap can not handle provider '" + view->provider + "'"));
  // Gmail is a known provider, so from_wire accepts it; it needs its own refusal before the
  // endpoint lookup.
  if (*kind == provider::ProviderKind::Gmail)
    return std::unexpected(SyncError::other("sync_imap can not handle non-IMAP provider 'gmail'"));
  provider::ProviderEndpoints endpoint;
  // A custom account brings its endpoints in its own record. For every other kind the provider's
  // adapter derives them from the account's identity.
  if (*kind == provider::ProviderKind::Custom) {
    if (!view->custom_endpoints)
      return std::unexpected(SyncError::other("custom account " + std::string(account_id) +
                                              " has no stored endpoints — re-add via onboarding"));
    endpoint = *view->custom_endpoints;
  } else {
    auto found = provider::adapter_for(*kind).endpoints_for_identity(view->identity);
    if (!found)
      return std::unexpected(SyncError::other("no IMAP endpoints registered for provider " +
                                              std::string(provider::as_wire(*kind))));
    endpoint = *found;
  }
  // Read last, so an account that cannot be served fails without touching the keyring. A failed
  // read is a storage error, while a read that finds no password is an authentication error.
  auto password = account::load_imap_password(account_id);
  if (!password) return std::unexpected(SyncError::db("read keyring: " + password.error()));
  if (!*password) return std::unexpected(SyncError::auth_denied("IMAP password missing from keyring — re-add the account"));
  return ImapCredentials{std::move(*view), std::move(endpoint), std::move(**password)};
}

imap_client::ImapConnectionRequest connection_request(const ImapCredentials& credentials) {
  imap_client::ImapConnectionRequest request;
  request.host = credentials.endpoint.imap_host;
  request.port = credentials.endpoint.imap_port;
  request.starttls = credentials.endpoint.imap_security == provider::ImapSecurity::StartTls;
  request.id = credentials.endpoint.requires_imap_id;
  request.login = credentials.account.identity;
  request.secret = credentials.password;
  return request;
}

}  // namespace pimo::sync_imap
