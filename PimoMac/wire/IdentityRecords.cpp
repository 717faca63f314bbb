#include "PimoMac/wire/IdentityRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> identityRecordCodecs() {
  static constexpr RecordCodec codecs[] = {
      codecFor<MailIdentity>("MailIdentity"),
      codecFor<IdentityCandidate>("IdentityCandidate"),
      codecFor<TencentAdminAlias>("TencentAdminAlias"),
      codecFor<AccountIdentitySyncReport>("AccountIdentitySyncReport"),
      codecFor<AccountIdentitiesListRequest>("AccountIdentitiesListRequest"),
      codecFor<AccountIdentitiesListResponse>("AccountIdentitiesListResponse"),
      codecFor<AccountIdentityCreateRequest>("AccountIdentityCreateRequest"),
      codecFor<AccountIdentityCreateResponse>("AccountIdentityCreateResponse"),
      codecFor<AccountIdentityUpdateRequest>("AccountIdentityUpdateRequest"),
      codecFor<AccountIdentityUpdateResponse>("AccountIdentityUpdateResponse"),
      codecFor<AccountIdentityRemoveRequest>("AccountIdentityRemoveRequest"),
      codecFor<AccountIdentityRemoveResponse>("AccountIdentityRemoveResponse"),
      codecFor<AccountIdentitySetDefaultComposeRequest>("AccountIdentitySetDefaultComposeRequest"),
      codecFor<AccountIdentitySetDefaultComposeResponse>("AccountIdentitySetDefaultComposeResponse"),
      codecFor<AccountIdentitySyncGmailSendAsRequest>("AccountIdentitySyncGmailSendAsRequest"),
      codecFor<AccountIdentitySyncGmailSendAsResponse>("AccountIdentitySyncGmailSendAsResponse"),
      codecFor<AccountIdentityTencentAdminRequest>("AccountIdentityTencentAdminRequest"),
      codecFor<AccountIdentityTencentAdminResponse>("AccountIdentityTencentAdminResponse"),
      codecFor<AccountIdentityDiscoverRequest>("AccountIdentityDiscoverRequest"),
      codecFor<AccountIdentityDiscoverResponse>("AccountIdentityDiscoverResponse"),
      codecFor<AccountIdentityVerifyRequest>("AccountIdentityVerifyRequest"),
      codecFor<AccountIdentityVerifyResponse>("AccountIdentityVerifyResponse"),
  };
  return codecs;
}

}  // namespace pimo::wire
