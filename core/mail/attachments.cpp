#include "core/mail/attachments.h"

#include "core/mime_transfer.h"

namespace pimo::mail::attachments {

imap_client::ImapResult<void> decode_stream_chunk(AttachmentDecodingSink& sink,
                                                  const imap_client::FetchedAttachmentMetadata& part,
                                                  std::string_view bytes) {
  if (!sink.decoder_ready) {
    sink.output.set_decoder(mime_transfer::MimeTransferDecoder(part.transfer_encoding));
    sink.decoder_ready = true;
  }
  if (sink.output.write(bytes)) return {};
  sink.failure_detail = sink.output.error().value_or("attachment writer stopped");
  return std::unexpected(imap_client::ImapError::protocol("IMAP attachment stream could not be decoded"));
}

}  // namespace pimo::mail::attachments
