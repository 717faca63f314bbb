// What an IMAP session of one account needs: the account view, the server
// endpoint and the password, resolved in one place with texts that tell the
// user what to do when the account cannot be served over IMAP.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/account.h"
#include "core/imap_client/opening.h"
#include "core/provider/endpoints.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

struct ImapCredentials {
  account::AccountLookup account;
  provider::ProviderEndpoints endpoint;
  std::string password;
};

// Blocking (it may read the keyring).
std::expected<ImapCredentials, sync_types::SyncError> resolve_credentials(std::string_view account_id);

// The connection settings of a session for these credentials: the endpoint,
// the account's address as the login and its password.
imap_client::ImapConnectionRequest connection_request(const ImapCredentials& credentials);

}  // namespace pimo::sync_imap
