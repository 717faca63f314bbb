#include "PimoMac/wire/MailRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> mailRecordCodecs() {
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
