// Decoding an attachment while it streams in: the encoded bytes of one MIME
// part pass through the transfer decoder named by the part's
// BODYSTRUCTURE encoding (made on the first chunk) into a staging sink, so
// the part is never held decoded in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/errors.h"
#include "core/staged_fetch.h"

namespace pimo::mail::attachments {

// What one attachment download writes into.
struct AttachmentDecodingSink {
  explicit AttachmentDecodingSink(runtime::StagingSink& out) : output(out) {}
  runtime::StagingSink& output;
  // Set once the decoder for the part's encoding sits in front of `output`.
  bool decoder_ready = false;
  // Why the stream could not be decoded or written (the decoder's or the
  // writer's own text).
  std::optional<std::string> failure_detail;
};

// Decodes `bytes` of `part` and writes them on. A malformed encoding or a
// refused write keeps its cause in the sink and fails with "IMAP attachment
// stream could not be decoded" (Protocol).
imap_client::ImapResult<void> decode_stream_chunk(AttachmentDecodingSink& sink,
                                                  const imap_client::FetchedAttachmentMetadata& part,
                                                  std::string_view bytes);

}  // namespace pimo::mail::attachments
