/*
 * Runs a fetch to its end on the calling thread while each chunk it writes passes through an
 * optional decoder into a hashing writer over a staging file. The sink keeps the first error as
 * text and refuses later writes. Once the fetch succeeds, the decoder's tail is written and the
 * file synced, and then the digest and size go to the blob store with the staging path.
 */
#include "core/staged_fetch.h"

#include "core/runtime.h"

namespace pimo::runtime {

bool StagingSink::write(std::string_view chunk) {
  if (error_) return false;
  auto write_raw = [this](std::string_view bytes) -> std::expected<void, std::string> {
    if (auto written = writer_.write_all(bytes); !written) return std::unexpected(written.error().message);
    return {};
  };
  if (decoder_) {
    if (auto decoded = decoder_->write_chunk(chunk, write_raw); !decoded) error_ = decoded.error().message;
  } else if (auto written = write_raw(chunk); !written) {
    error_ = written.error();
  }
  return !error_;
}

bool StagingSink::finish() {
  if (error_) return false;
  if (!decoder_) return true;
  auto finished = decoder_->finish([this](std::string_view bytes) -> std::expected<void, std::string> {
    if (auto written = writer_.write_all(bytes); !written) return std::unexpected(written.error().message);
    return {};
  });
  if (!finished) error_ = finished.error().message;
  return !error_;
}

std::expected<blob_store::StoredBlob, std::string> fetch_into_staging_blob(
    const blob_store::StoreContext& ctx, const StagedFetch& fetch, std::optional<mime_transfer::MimeTransferDecoder> decoder) {
  auto staging = blob_store::StagingFile::create(ctx);
  if (!staging) return std::unexpected(staging.error());
  blob_store::HashingLimitWriter writer(staging->fd(), fetch.limit);
  StagingSink sink(writer, std::move(decoder));
  bool fetched = false;
  try {
    fetched = run_blocking_future<bool>([&]() { return fetch.run(sink); });
  } catch (const std::exception&) {
    fetched = false;
  }
  // Checked before the fetch's own answer: a refused write can also make the fetch answer false,
  // and the sink's text names the cause.
  if (sink.error()) return std::unexpected(*sink.error());
  if (!fetched) return std::unexpected(fetch.failure_message);
  if (!sink.finish()) return std::unexpected(*sink.error());
  if (auto synced = staging->sync("sync generated blob: "); !synced) return std::unexpected(synced.error());
  // Read only after finish(), because the decoder's tail still passes through the writer and
  // counts in both digest and size.
  std::string digest = writer.digest_hex();
  const std::uint64_t size = writer.written();
  staging->close();
  return blob_store::finalize_staging_blob(ctx, staging->path(), std::move(digest), size);
}

}  // namespace pimo::runtime
