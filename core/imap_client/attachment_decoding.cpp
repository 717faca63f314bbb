#include "core/imap_client/attachment_decoding.h"

#include "core/mail/attachment_bytes.h"
#include "core/mime_transfer.h"

namespace pimo::imap_client {

ImapResult<void> decode_stream_chunk(AttachmentDecodingSink& sink, const FetchedAttachmentMetadata& part,
                                     std::string_view bytes) {
  auto fail = [&sink](std::string cause) -> ImapResult<void> {
    sink.failure_detail = std::move(cause);
    return std::unexpected(ImapError::protocol("IMAP attachment stream could not be decoded"));
  };
  if (!sink.decoder_ready) {
    sink.output.set_decoder(mime_transfer::MimeTransferDecoder(part.transfer_encoding));
    sink.decoder_ready = true;
  }
  if (sink.first_chunk) {
    sink.first_chunk = false;
    auto stripped = mail::attachments::maybe_strip_nonconforming_mime_headers(bytes, sink.filename, sink.mime_type);
    if (!stripped) return fail(std::move(stripped.error()));
    bytes = *stripped;
  }
  if (sink.output.write(bytes)) return {};
  return fail(sink.output.error().value_or("attachment writer stopped"));
}

}  // namespace pimo::imap_client
