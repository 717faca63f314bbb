// The command table's rows of accounts and sending identities.
#include "PimoMac/client/CatalogueRows.h"

namespace pimo::client {

// The returned span only points at the rows, so they must outlive the call; the static array
// inside gives them that lifetime.
std::span<const CatalogueRow> accountCatalogueRows() {
  // Each macro use takes the method from the named entry and turns the record names into text, so
  // accountList yields its own method with "AccountListRequest" and "AccountListResponse". A
  // record type that differs from the entry's stops compilation. An entry whose response is
  // optional is still written with the plain record here, because the check strips the optional,
  // while the row's reader keeps it. The command path is not written either: it follows from
  // whether the method is cancellable.
  static constexpr CatalogueRow rows[] = {
      PIMO_CATALOGUE_ROW(accountList, AccountListRequest, AccountListResponse),
      PIMO_CATALOGUE_ROW(accountAdd, AccountAddRequest, AccountAddResponse),
      PIMO_CATALOGUE_ROW(accountOAuthStart, AccountOAuthStartRequest, AccountOAuthStartResponse),
      PIMO_CATALOGUE_ROW(accountUpdate, AccountUpdateRequest, AccountUpdateResponse),
      PIMO_CATALOGUE_ROW(accountSetDefault, AccountSetDefaultRequest, AccountSetDefaultResponse),
      PIMO_CATALOGUE_ROW(accountRemove, AccountRemoveRequest, AccountRemoveResponse),
      PIMO_CATALOGUE_ROW(accountResolveDuplicate, AccountResolveDuplicateRequest, AccountResolveDuplicateResponse),
      PIMO_CATALOGUE_ROW(accountRetryCleanup, AccountRetryCleanupRequest, AccountRetryCleanupResponse),
      PIMO_CATALOGUE_ROW(accountRebuildCache, AccountRebuildCacheRequest, AccountRebuildCacheResponse),
      PIMO_CATALOGUE_ROW(accountHealth, AccountHealthRequest, AccountHealthResponse),
      PIMO_CATALOGUE_ROW(identitiesList, AccountIdentitiesListRequest, AccountIdentitiesListResponse),
      PIMO_CATALOGUE_ROW(identityCreate, AccountIdentityCreateRequest, AccountIdentityCreateResponse),
      PIMO_CATALOGUE_ROW(identityUpdate, AccountIdentityUpdateRequest, AccountIdentityUpdateResponse),
      PIMO_CATALOGUE_ROW(identityRemove, AccountIdentityRemoveRequest, AccountIdentityRemoveResponse),
      PIMO_CATALOGUE_ROW(identitySetDefaultCompose, AccountIdentitySetDefaultComposeRequest,
                         AccountIdentitySetDefaultComposeResponse),
      PIMO_CATALOGUE_ROW(identitiesDiscover, AccountIdentityDiscoverRequest, AccountIdentityDiscoverResponse),
      PIMO_CATALOGUE_ROW(identityVerifySending, AccountIdentityVerifyRequest, AccountIdentityVerifyResponse),
      PIMO_CATALOGUE_ROW(identitiesSyncGmailSendAs, AccountIdentitySyncGmailSendAsRequest,
                         AccountIdentitySyncGmailSendAsResponse),
      PIMO_CATALOGUE_ROW(identitiesTencentAdmin, AccountIdentityTencentAdminRequest,
                         AccountIdentityTencentAdminResponse),
  };
  // The span takes its length from the array, so adding a row needs no count.
  return rows;
}

}  // namespace pimo::client
