/*
 * Compiles the coding of the account records once, matching the extern lines in the header, and
 * lists a codec for each of them under its wire name. A new record needs a line in both places.
 */
#include "PimoMac/wire/AccountRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(MailAccount);
PIMO_WIRE_INSTANTIATE(MailAccountOAuth);
PIMO_WIRE_INSTANTIATE(AccountProfile);
PIMO_WIRE_INSTANTIATE(AccountSyncState);
PIMO_WIRE_INSTANTIATE(AccountHealth);
PIMO_WIRE_INSTANTIATE(AccountCleanupStatus);
PIMO_WIRE_INSTANTIATE(AccountCleanupRetryStatus);
PIMO_WIRE_INSTANTIATE(DuplicateAccountConflict);

std::span<const RecordCodec> accountRecordCodecs() {
  // Static storage keeps the array alive after the call, so the returned span stays valid.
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
