#include "PimoMac/wire/AccountRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> accountRecordCodecs() {
  static constexpr RecordCodec codecs[] = {
      codecFor<MailAccount>("MailAccount"),
      codecFor<MailAccountOAuth>("MailAccountOAuth"),
      codecFor<AccountProfile>("AccountProfile"),
      codecFor<AccountSyncState>("AccountSyncState"),
      codecFor<AccountHealth>("AccountHealth"),
      codecFor<AccountCleanupStatus>("AccountCleanupStatus"),
      codecFor<AccountCleanupRetryStatus>("AccountCleanupRetryStatus"),
      codecFor<DuplicateAccountConflict>("DuplicateAccountConflict"),
  };
  return codecs;
}

}  // namespace pimo::wire
