/*
 * Compiles the wire coding of the account command records once and gathers their codecs into one
 * constant table. The header declares the same records with PIMO_WIRE_EXTERN, so the
 * instantiations here are the ones its includers count on. accountCommandCodecs() then hands out
 * the table, in which each record stands under its type name, not under a command name such as
 * "account.list".
 */
#include "PimoMac/wire/AccountCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

// One line for each PIMO_WIRE_EXTERN in the header, 22 in all: ten requests, ten responses and the
// two records nested in AccountAddResponse. A new record needs its line here, its extern line and
// its entry in the table below.
PIMO_WIRE_INSTANTIATE(AccountListRequest);
PIMO_WIRE_INSTANTIATE(AccountRetryCleanupRequest);
PIMO_WIRE_INSTANTIATE(AccountSetDefaultRequest);
PIMO_WIRE_INSTANTIATE(AccountResolveDuplicateRequest);
PIMO_WIRE_INSTANTIATE(AccountRebuildCacheRequest);
PIMO_WIRE_INSTANTIATE(AccountHealthRequest);
PIMO_WIRE_INSTANTIATE(AccountListResponse);
PIMO_WIRE_INSTANTIATE(AccountAddRequest);
PIMO_WIRE_INSTANTIATE(AddedOAuthInfo);
PIMO_WIRE_INSTANTIATE(AddedServerInfo);
PIMO_WIRE_INSTANTIATE(AccountAddResponse);
PIMO_WIRE_INSTANTIATE(AccountOAuthStartRequest);
PIMO_WIRE_INSTANTIATE(AccountOAuthStartResponse);
PIMO_WIRE_INSTANTIATE(AccountUpdateRequest);
PIMO_WIRE_INSTANTIATE(AccountUpdateResponse);
PIMO_WIRE_INSTANTIATE(AccountRemoveRequest);
PIMO_WIRE_INSTANTIATE(AccountRemoveResponse);
PIMO_WIRE_INSTANTIATE(AccountSetDefaultResponse);
PIMO_WIRE_INSTANTIATE(AccountResolveDuplicateResponse);
PIMO_WIRE_INSTANTIATE(AccountRetryCleanupResponse);
PIMO_WIRE_INSTANTIATE(AccountRebuildCacheResponse);
PIMO_WIRE_INSTANTIATE(AccountHealthResponse);

std::span<const RecordCodec> accountCommandCodecs() {
  // Static, because the returned span only points at the array and would dangle if it were a local
  // that ended with the call.
  static constexpr RecordCodec codecs[] = {
      codecFor<AccountListRequest>("AccountListRequest"),
      codecFor<AccountRetryCleanupRequest>("AccountRetryCleanupRequest"),
      codecFor<AccountSetDefaultRequest>("AccountSetDefaultRequest"),
      codecFor<AccountResolveDuplicateRequest>("AccountResolveDuplicateRequest"),
      codecFor<AccountRebuildCacheRequest>("AccountRebuildCacheRequest"),
      codecFor<AccountHealthRequest>("AccountHealthRequest"),
      codecFor<AccountListResponse>("AccountListResponse"),
      codecFor<AccountAddRequest>("AccountAddRequest"),
      codecFor<AddedOAuthInfo>("AddedOAuthInfo"),
      codecFor<AddedServerInfo>("AddedServerInfo"),
      codecFor<AccountAddResponse>("AccountAddResponse"),
      codecFor<AccountOAuthStartRequest>("AccountOAuthStartRequest"),
      codecFor<AccountOAuthStartResponse>("AccountOAuthStartResponse"),
      codecFor<AccountUpdateRequest>("AccountUpdateRequest"),
      codecFor<AccountUpdateResponse>("AccountUpdateResponse"),
      codecFor<AccountRemoveRequest>("AccountRemoveRequest"),
      codecFor<AccountRemoveResponse>("AccountRemoveResponse"),
      codecFor<AccountSetDefaultResponse>("AccountSetDefaultResponse"),
      codecFor<AccountResolveDuplicateResponse>("AccountResolveDuplicateResponse"),
      codecFor<AccountRetryCleanupResponse>("AccountRetryCleanupResponse"),
      codecFor<AccountRebuildCacheResponse>("AccountRebuildCacheResponse"),
      codecFor<AccountHealthResponse>("AccountHealthResponse"),
  };
  // The span takes its length from the array, so an added entry needs no count changed.
  return codecs;
}

}  // namespace pimo::wire
