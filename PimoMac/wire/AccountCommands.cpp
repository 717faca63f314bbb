#include "PimoMac/wire/AccountCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> accountCommandCodecs() {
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
  return codecs;
}

}  // namespace pimo::wire
