/*
 * Compiles the wire coding of the identity records and lists them in a constant table of name and
 * codec. The nested records stand in both lists beside the requests and responses that carry them.
 * The two lists are kept by hand: a record instantiated but left out of the table still compiles,
 * yet a reader of the table does not find it.
 */
#include "PimoMac/wire/IdentityRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

// Four responses carry this record: list, create, update and setDefaultCompose. A new required
// field here therefore becomes a condition for decoding each of them.
PIMO_WIRE_INSTANTIATE(MailIdentity);
PIMO_WIRE_INSTANTIATE(IdentityCandidate);
PIMO_WIRE_INSTANTIATE(TencentAdminAlias);
PIMO_WIRE_INSTANTIATE(AccountIdentitySyncReport);
PIMO_WIRE_INSTANTIATE(AccountIdentitiesListRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentitiesListResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentityCreateRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentityCreateResponse);
// The one record here that uses nullWhenAbsent: with displayName and addressKind both none, the
// text holds "displayName" as null and no "addressKind" at all. Changing the first to optional
// would turn "clear it" into "leave it".
PIMO_WIRE_INSTANTIATE(AccountIdentityUpdateRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentityUpdateResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentityRemoveRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentityRemoveResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentitySetDefaultComposeRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentitySetDefaultComposeResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentitySyncGmailSendAsRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentitySyncGmailSendAsResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentityTencentAdminRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentityTencentAdminResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentityDiscoverRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentityDiscoverResponse);
PIMO_WIRE_INSTANTIATE(AccountIdentityVerifyRequest);
PIMO_WIRE_INSTANTIATE(AccountIdentityVerifyResponse);

std::span<const RecordCodec> identityRecordCodecs() {
  // Each name is written out apart from its type, so the compiler does not notice when the two
  // differ; renaming a struct means changing its text as well.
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
  // The span takes its length from the array, 22 entries now, so a new row needs no count changed.
  return codecs;
}

}  // namespace pimo::wire
