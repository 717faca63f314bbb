/*
 * Turns a message plan into MIME bytes and stores them as one content-addressed blob. Bytes flow
 * from the header and body writers through a MimeSink into a size-limited staging file whose
 * writer takes the digest, while a side worker computes the raw hash and the digests of blob
 * attachments. Those attachments are read piece by piece, so a large one is not held in memory
 * whole. A writing error returns before the staging file is finalized, so even a check made after
 * bytes were written, such as an attachment's digest, keeps the message from being stored.
 */
#include "core/send/message_writer.h"

#include <limits>

#include "core/imap_client/draft_raw_hash.h"
#include "core/send/mime_pieces.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::send {
namespace {

using Result = std::expected<void, std::string>;

constexpr std::string_view kIntegrity = "Attachment blob failed integrity validation; reattach the file";
constexpr std::string_view kUnreadable = "Attachment blob could not be read";
constexpr std::string_view kTruncated = "Attachment blob was truncated during MIME generation";
constexpr std::string_view kGrew = "Attachment blob grew during MIME generation";
constexpr std::string_view kChanged = "Attachment blob changed during MIME generation";
constexpr std::string_view kOverflow = "Attachment blob size overflow";
// Blob bytes read at a time (about 256 KiB): whole base64 lines of 57 bytes.
constexpr std::size_t kBlobChunk = 57 * 4599;
constexpr std::size_t kBase64LineChars = 76;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

Result prefixed(Result result, std::string_view prefix) {
  if (!result) return std::unexpected(std::string(prefix) + result.error());
  return {};
}

// A present value that is not blank.
std::optional<std::string_view> given(const std::optional<std::string>& value) {
  if (!value || text::trim_unicode(*value).empty()) return std::nullopt;
  return std::string_view(*value);
}

// Writes the value as it stands, so it relies on plan_headers_are_safe having run first.
std::string simple_field(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  line += value;
  line += "\r\n";
  return line;
}

// A field of white-space separated ids, folded only where its line would
// pass 998 octets.
std::string id_field(std::string_view name, std::string_view value) {
  if (auto folded = folded_unstructured(name, value)) return std::move(*folded);
  return simple_field(name, value);
}

std::string header_block(const MessagePlan& plan) {
  std::string out = from_field(plan.sender_address, plan.sender_display_name);
  if (plan.sender) out += simple_field("Sender", *plan.sender);
  if (plan.reply_to) out += simple_field("Reply-To", *plan.reply_to);
  out += address_list_field("To", plan.to);
  if (!plan.cc.empty()) out += address_list_field("Cc", plan.cc);
  // Bcc recipients stay out of the headers unless the plan asks for them, since the field would
  // show them to whoever reads the message.
  if (!plan.bcc.empty() && plan.with_bcc) out += address_list_field("Bcc", plan.bcc);
  out += text_field("Subject", plan.subject);
  if (auto date = rfc5322_date(plan.date_ms)) out += simple_field("Date", *date);
  out += id_field("Message-ID", message_id_header_value(plan.message_id));
  out += "MIME-Version: 1.0\r\n";
  // A plan with references but no usable in_reply_to gets neither field. Otherwise the replied-to
  // id goes last: earlier ids A B and reply C give A B C, while references that equal C give C
  // once.
  if (auto in_reply_to = given(plan.in_reply_to)) {
    const std::string reply = message_id_header_value(*in_reply_to);
    out += id_field("In-Reply-To", reply);
    std::string references = reply;
    if (auto given_references = given(plan.references)) {
      const std::string earlier = message_id_header_value(*given_references);
      if (earlier != reply) references = earlier + " " + reply;
    }
    out += id_field("References", references);
  }
  return out;
}

std::string attachment_content_type(const composer_attachments::ComposerAttachment& attachment) {
  std::string_view type = text::trim_unicode(attachment.mime_type);
  return type.empty() ? std::string("application/octet-stream") : std::string(type);
}

Result write_attachment_headers(MimeSink& sink, const composer_attachments::ComposerAttachment& attachment) {
  std::string type_line = "Content-Type: " + attachment_content_type(attachment) + "; name=";
  type_line += quoted_parameter(attachment.filename, type_line.size());
  type_line += "\r\n";
  std::string disposition = "Content-Disposition: attachment; filename=";
  disposition += quoted_parameter(attachment.filename, disposition.size());
  disposition += "\r\n";
  if (auto w = sink.write(type_line); !w) return w;
  if (auto w = sink.write(disposition); !w) return w;
  return sink.write("Content-Transfer-Encoding: base64\r\n\r\n");
}

// Inline content: its characters without blanks and line breaks, in lines
// of 76.
Result write_inline_content(MimeSink& sink, std::string_view content) {
  std::string line;
  line.reserve(kBase64LineChars + 2);
  for (char c : content) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    line += c;
    if (line.size() == kBase64LineChars) {
      line += "\r\n";
      if (auto w = sink.write(line); !w) return w;
      line.clear();
    }
  }
  // Avoids an empty line when the content ends on a full one: 152 characters give two lines of 76
  // and nothing more, 80 give lines of 76 and 4.
  if (line.empty()) return {};
  line += "\r\n";
  return sink.write(line);
}

// Content from the blob store, read whole lines at a time under a running
// SHA-256 that must end at the reference's digest.
Result write_blob_content(MimeSink& sink, SideWorker& worker, const blob_store::StoreContext& ctx,
                          const composer_attachments::ComposerAttachment& attachment, const WriterHooks& hooks) {
  // Size and digest are both required before the blob is opened. A size of 0 is accepted: the loop
  // does not run, but the check for extra bytes and the digest comparison still do.
  if (!attachment.size_bytes) return fail("Attachment size is missing");
  if (*attachment.size_bytes < 0) return fail("Attachment size is invalid");
  if (!attachment.blob_sha256) return fail("Attachment has no content-addressed blob");
  const auto declared = static_cast<std::uint64_t>(*attachment.size_bytes);
  auto blob = blob_store::open_referenced_blob(ctx, *attachment.blob_sha256, declared, kAttachmentBlobLimit);
  if (!blob) return fail(kIntegrity);
  if (hooks.attachment_opened) hooks.attachment_opened(*attachment.blob_sha256);
  // The running digest goes on beside the encoding, over two buffers in
  // turn: one is hashed while the other is read.
  blob_store::Sha256 hash;
  std::string buffers[2] = {std::string(kBlobChunk, '\0'), std::string(kBlobChunk, '\0')};
  struct Tickets {
    SideWorker& worker;
    std::uint64_t pending[2] = {0, 0};
    void wait(int k) {
      // Zero stands for no job; exchanging it in makes a second wait on the same slot do nothing.
      if (pending[k] != 0) worker.wait(std::exchange(pending[k], 0));
    }
    // Also runs on the early error returns. Locals are destroyed in reverse order, so tickets,
    // declared after hash and buffers, waits for the worker's jobs before the memory they use is
    // gone.
    ~Tickets() {
      wait(0);
      wait(1);
    }
  } tickets{worker};
  int turn = 0;
  std::uint64_t position = 0;
  // For 300,000 declared bytes the first round takes 262,143 and the second 37,857, which is 664
  // lines of 57 bytes and a last one of 9. A short piece earlier on would put a short or padded
  // Base64 line in the middle.
  while (position < declared) {
    // This buffer's previous piece may still be in the hash job; overwriting it now would spoil
    // the digest.
    tickets.wait(turn);
    std::string& buffer = buffers[turn];
    // Fill the buffer (or what is left of the blob) before encoding it, so
    // that every line but the last holds 57 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), declared - position));
    std::size_t have = 0;
    while (have < want) {
      // A read may return fewer bytes than asked, hence the loop. The end of the file before the
      // declared size is an error, not a shorter attachment.
      const ssize_t n = storage_security::read_some(blob->fd(), buffer.data() + have, want - have);
      if (n < 0) return fail(kUnreadable);
      if (n == 0) return fail(kTruncated);
      have += static_cast<std::size_t>(n);
    }
    if (position > std::numeric_limits<std::uint64_t>::max() - have) return fail(kOverflow);
    position += have;
    const std::string_view chunk(buffer.data(), have);
    // The job holds a view, not a copy, so the buffer must stay unchanged until its ticket is
    // waited for; the encoding meanwhile just reads it. SHA-256 depends on the order of its input,
    // so pieces have to be hashed in the order they are posted.
    tickets.pending[turn] = worker.post([&hash, chunk] { hash.update(chunk.data(), chunk.size()); });
    if (auto w = sink.write_base64_lines(chunk); !w) return prefixed(std::move(w), "write MIME attachment: ");
    turn ^= 1;
  }
  char extra = 0;
  // Asks for one byte past the declared size, because the loop stops there and would not notice a
  // longer file.
  const ssize_t more = storage_security::read_some(blob->fd(), &extra, 1);
  if (more < 0) return fail(kUnreadable);
  if (more > 0) return fail(kGrew);
  tickets.wait(0);
  tickets.wait(1);
  // Both waits must come first, or the hash could still lack the last pieces. The content has
  // already gone to the sink, so a mismatch has to fail the whole message.
  if (hash.hex() != blob_store::normalize_digest(*attachment.blob_sha256)) return fail(kChanged);
  return {};
}

Result write_attachment_part(MimeSink& sink, SideWorker& worker, const blob_store::StoreContext& ctx,
                             const composer_attachments::ComposerAttachment& attachment, const WriterHooks& hooks) {
  // Inline content is written as it came: it must be Base64 a reader can
  // decode, or the attachment would arrive as other bytes than were sent.
  if (attachment.content_base64 && !composer_attachments::decode_inline_base64(*attachment.content_base64)) {
    return fail("Attachment Base64 is invalid");
  }
  if (auto w = write_attachment_headers(sink, attachment); !w) return prefixed(std::move(w), "write MIME snapshot: ");
  // Inline content takes precedence: when an attachment also names a blob, that blob is not
  // opened.
  if (attachment.content_base64) {
    return prefixed(write_inline_content(sink, *attachment.content_base64), "write MIME attachment: ");
  }
  return write_blob_content(sink, worker, ctx, attachment, hooks);
}

Result write_message(MimeSink& sink, SideWorker& worker, const MessagePlan& plan, const blob_store::StoreContext& ctx,
                     const WriterHooks& hooks) {
  const std::string_view boundaries[] = {plan.alternative_boundary, plan.mixed_boundary};
  std::optional<std::string_view> html;
  if (plan.html_body) html = *plan.html_body;
  auto snapshot = [](Result r) { return prefixed(std::move(r), "write MIME snapshot: "); };
  if (auto w = snapshot(sink.write(header_block(plan))); !w) return w;
  if (plan.attachments.empty()) {
    return snapshot(write_alternative_body(sink, plan.alternative_boundary, plan.text_body, html, boundaries));
  }
  // The delimiter has no line break in front, so each part must end its own last line; a delimiter
  // glued to content would not be recognized.
  const std::string delimiter = "--" + plan.mixed_boundary + "\r\n";
  std::string head = "Content-Type: multipart/mixed; boundary=\"" + plan.mixed_boundary + "\"\r\n\r\n" + delimiter;
  if (auto w = snapshot(sink.write(head)); !w) return w;
  if (auto w = snapshot(write_alternative_body(sink, plan.alternative_boundary, plan.text_body, html, boundaries)); !w) {
    return w;
  }
  for (const auto& attachment : plan.attachments) {
    if (auto w = snapshot(sink.write(delimiter)); !w) return w;
    if (auto w = write_attachment_part(sink, worker, ctx, attachment, hooks); !w) return w;
  }
  return snapshot(sink.write("--" + plan.mixed_boundary + "--\r\n"));
}

}  // namespace

// Covers the plan's strings that reach a header, both boundaries and the attachment names and
// types included; the bodies are not looked at. An absent optional passes, and one refused value
// refuses the whole plan.
bool plan_headers_are_safe(const MessagePlan& plan) {
  auto safe = [](const std::optional<std::string>& value) { return !value || header_value_is_safe(*value); };
  auto all_safe = [](const std::vector<std::string>& list) {
    for (const auto& entry : list)
      if (!header_value_is_safe(entry)) return false;
    return true;
  };
  if (!header_value_is_safe(plan.sender_address) || !safe(plan.sender_display_name) || !safe(plan.reply_to) ||
      !safe(plan.sender) || !all_safe(plan.to) || !all_safe(plan.cc) || !all_safe(plan.bcc) ||
      !header_value_is_safe(plan.subject) || !header_value_is_safe(plan.message_id) || !safe(plan.in_reply_to) ||
      !safe(plan.references) || !header_value_is_safe(plan.alternative_boundary) ||
      !header_value_is_safe(plan.mixed_boundary)) {
    return false;
  }
  for (const auto& attachment : plan.attachments)
    if (!header_value_is_safe(attachment.filename) || !header_value_is_safe(attachment.mime_type)) return false;
  return true;
}

std::expected<PreparedMessage, std::string> write_outgoing_message(const MessagePlan& plan,
                                                                   const blob_store::StoreContext& ctx,
                                                                   const WriterHooks& hooks) {
  // Checked before the staging file is made, so a refused plan creates nothing on disk.
  if (!plan_headers_are_safe(plan)) return fail(kUnsafeHeaderError);
  // Removes its file on every path; after the store took it, nothing is left.
  auto staging = blob_store::StagingFile::create(ctx);
  if (!staging) return std::unexpected(std::move(staging.error()));
  blob_store::HashingLimitWriter file(staging->fd(), kOutgoingMessageLimit);
  // The provider raw hash is taken beside the file's own digest, on the side
  // worker, over the same bytes.
  imap_client::DraftRawHash raw_hash;
  SideWorker worker;
  // The sink feeds the file and the raw hash and refers to both, as well as to the worker. It is
  // declared last so that, in reverse order, it and the worker are destroyed before what they use.
  MimeSink sink(
      kOutgoingMessageLimit,
      [&file](std::string_view bytes) -> Result {
        if (auto written = file.write_all(bytes); !written) return std::unexpected(std::move(written.error().message));
        return {};
      },
      worker, [&raw_hash](std::string_view bytes) { raw_hash.update(bytes); });
  if (auto written = write_message(sink, worker, plan, ctx, hooks); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The sink may still hold bytes, so a digest and size read before the flush could describe a
  // shorter message.
  if (auto flushed = sink.flush(); !flushed) return std::unexpected("write MIME snapshot: " + flushed.error());
  // The contents are synced before the store takes the file under its digest, so that a crash does
  // not leave a stored name with incomplete data behind it.
  if (auto synced = staging->sync("sync generated blob: "); !synced) return std::unexpected(std::move(synced.error()));
  std::string digest = file.digest_hex();
  const std::uint64_t size = file.written();
  staging->close();
  auto stored = blob_store::finalize_staging_blob(ctx, staging->path(), std::move(digest), size);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return PreparedMessage{std::move(stored->sha256), stored->size_bytes, raw_hash.hex()};
}

}  // namespace pimo::send
