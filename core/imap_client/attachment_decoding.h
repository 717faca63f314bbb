// The decoding of a streamed IMAP attachment section: each chunk goes
// through the part's transfer decoder (made on the first chunk) into a
// staging sink, so a part is never held decoded in memory, and a header
// block that a server left in front of a testable document is dropped from
// the first chunk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/errors.h"
#include "core/staged_fetch.h"

namespace pimo::imap_client {

// What one attachment download writes into.
struct AttachmentDecodingSink {
  explicit AttachmentDecodingSink(runtime::StagingSink& out, std::string name = {}, std::string type = {})
      : output(out), filename(std::move(name)), mime_type(std::move(type)) {}
  runtime::StagingSink& output;
  // The row's declared name and type: a testable document format makes the
  // first chunk lose a header block the server left in front.
  std::string filename;
  std::string mime_type;
  bool first_chunk = true;
  // Set once the decoder for the part's encoding sits in front of `output`.
  bool decoder_ready = false;
  // Why the stream could not be decoded or written (the decoder's or the
  // writer's own text).
  std::optional<std::string> failure_detail;
};

// Decodes `bytes` of `part` and writes them on. A malformed encoding, a
// header block larger than the first chunk or a refused write keeps its
// cause in the sink and fails with "IMAP attachment stream could not be
// decoded" (Protocol).
ImapResult<void> decode_stream_chunk(AttachmentDecodingSink& sink, const FetchedAttachmentMetadata& part,
                                     std::string_view bytes);

}  // namespace pimo::imap_client
