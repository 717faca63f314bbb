/*
 * Compiles the coding of the mailbox records and lists the same types by name in a codec table.
 * The two lists are separate, so a type left out of the table still compiles but is missing from
 * the returned span.
 */
#include "PimoMac/wire/MailRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(MailThreadSummary);
PIMO_WIRE_INSTANTIATE(MailAddress);
PIMO_WIRE_INSTANTIATE(MailAttachment);
PIMO_WIRE_INSTANTIATE(MailMessage);
PIMO_WIRE_INSTANTIATE(MailThreadDetail);
PIMO_WIRE_INSTANTIATE(MailLabel);
PIMO_WIRE_INSTANTIATE(MailFolderStat);

std::span<const RecordCodec> mailRecordCodecs() {
  // Static storage keeps the returned span valid after the call.
  static constexpr RecordCodec codecs[] = {
      codecFor<MailThreadSummary>("MailThreadSummary"),
      codecFor<MailAddress>("MailAddress"),
      codecFor<MailAttachment>("MailAttachment"),
      codecFor<MailMessage>("MailMessage"),
      codecFor<MailThreadDetail>("MailThreadDetail"),
      codecFor<MailLabel>("MailLabel"),
      codecFor<MailFolderStat>("MailFolderStat"),
  };
  return codecs;
}

}  // namespace pimo::wire
