/*
 * Does for the mailbox-reading records what MailChangeCommands.cpp does for the changing ones:
 * compiles their coding once and exposes a table of named codecs.
 */
#include "PimoMac/wire/MailReadingCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

// Each record here has its PIMO_WIRE_EXTERN in the header. The nested MailThreadSummary,
// MailThreadDetail, MailFolderStat and MailLabel are not among them, though the replies carry
// them.
PIMO_WIRE_INSTANTIATE(ListThreadsRequest);
PIMO_WIRE_INSTANTIATE(ListThreadsResponse);
PIMO_WIRE_INSTANTIATE(GetThreadRequest);
PIMO_WIRE_INSTANTIATE(GetThreadResponse);
PIMO_WIRE_INSTANTIATE(ListFolderStatsRequest);
PIMO_WIRE_INSTANTIATE(MailListLabelsRequest);
PIMO_WIRE_INSTANTIATE(ListFolderStatsResponse);
PIMO_WIRE_INSTANTIATE(MailListLabelsResponse);
PIMO_WIRE_INSTANTIATE(GetAttachmentRequest);
PIMO_WIRE_INSTANTIATE(MailGetInlineImageRequest);
PIMO_WIRE_INSTANTIATE(MailExportRawRequest);
PIMO_WIRE_INSTANTIATE(GetAttachmentResponse);
PIMO_WIRE_INSTANTIATE(MailGetInlineImageResponse);
PIMO_WIRE_INSTANTIATE(MailExportRawResponse);

// The caller gets a read-only view and owns nothing; every call returns the same rows, in the
// order written.
std::span<const RecordCodec> mailReadingCommandCodecs() {
  // Must stay static, since the returned span points into this array.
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
