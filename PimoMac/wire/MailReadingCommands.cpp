#include "PimoMac/wire/MailReadingCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> mailReadingCommandCodecs() {
  static constexpr RecordCodec codecs[] = {
      codecFor<ListThreadsRequest>("ListThreadsRequest"),
      codecFor<ListThreadsResponse>("ListThreadsResponse"),
      codecFor<GetThreadRequest>("GetThreadRequest"),
      codecFor<GetThreadResponse>("GetThreadResponse"),
      codecFor<ListFolderStatsRequest>("ListFolderStatsRequest"),
      codecFor<MailListLabelsRequest>("MailListLabelsRequest"),
      codecFor<ListFolderStatsResponse>("ListFolderStatsResponse"),
      codecFor<MailListLabelsResponse>("MailListLabelsResponse"),
      codecFor<GetAttachmentRequest>("GetAttachmentRequest"),
      codecFor<MailGetInlineImageRequest>("MailGetInlineImageRequest"),
      codecFor<MailExportRawRequest>("MailExportRawRequest"),
      codecFor<GetAttachmentResponse>("GetAttachmentResponse"),
      codecFor<MailGetInlineImageResponse>("MailGetInlineImageResponse"),
      codecFor<MailExportRawResponse>("MailExportRawResponse"),
  };
  return codecs;
}

}  // namespace pimo::wire
