// Streaming a provider fetch straight into the blob store: the fetch writes
// each received chunk into a staging file through the hashing limit writer
// (with the part's transfer decoder in front when it has one), and the
// finished file is placed under its digest. Runs on a blocking thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/mime_transfer.h"

namespace pimo::runtime {

// Largest content one staged fetch may produce (100 MiB).
inline constexpr std::uint64_t kStagedFetchLimit = 104'857'600;

// What a fetch writes into. The first failure (a write error, the size
// limit, a malformed encoding) is recorded and every later write refused.
class StagingSink {
 public:
  StagingSink(blob_store::HashingLimitWriter& writer, std::optional<mime_transfer::MimeTransferDecoder> decoder)
      : writer_(writer), decoder_(std::move(decoder)) {}

  // Puts a transfer decoder in front of the writer, once the fetch knows
  // the part's encoding (before its first chunk).
  void set_decoder(mime_transfer::MimeTransferDecoder decoder) { decoder_ = std::move(decoder); }
  // False once a failure is recorded; the fetch should then stop.
  bool write(std::string_view chunk);
  // Writes the decoder's tail.
  bool finish();

  const std::optional<std::string>& error() const { return error_; }
  blob_store::HashingLimitWriter& writer() { return writer_; }

 private:
  blob_store::HashingLimitWriter& writer_;
  std::optional<mime_transfer::MimeTransferDecoder> decoder_;
  std::optional<std::string> error_;
};

struct StagedFetch {
  // The fetch; answers whether it succeeded.
  std::function<boost::asio::awaitable<bool>(StagingSink& sink)> run;
  // The result when the fetch fails without a recorded write failure
  // ("IMAP attachment provider stream failed", "IMAP raw source stream failed").
  std::string failure_message;
  std::uint64_t limit = kStagedFetchLimit;
};

// Runs the fetch on a fresh single-thread runtime on this (blocking) thread.
// Never leaves a staging file behind.
std::expected<blob_store::StoredBlob, std::string> fetch_into_staging_blob(
    const blob_store::StoreContext& ctx, const StagedFetch& fetch,
    std::optional<mime_transfer::MimeTransferDecoder> decoder = std::nullopt);

}  // namespace pimo::runtime
