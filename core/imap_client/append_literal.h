// The literal of an APPEND streamed from a file: exactly the announced size,
// one 65,536-byte buffer, and a one-byte check afterwards that the source
// held no more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"

namespace pimo::imap_client {

inline constexpr std::size_t kAppendLiteralBuffer = 65'536;

// Reads up to buffer.size() bytes of the source; 0 at its end, or the I/O
// failure's text.
using LiteralSource = std::function<asio::awaitable<std::expected<std::size_t, std::string>>(std::span<std::byte>)>;

// An open file read from its current position on the blocking pool; the
// descriptor stays the caller's.
LiteralSource file_literal_source(int fd);

// Copies `declared_size` bytes of the source into the session's stream.
// Failures, all Network: "<label>: source ended before the declared literal
// size", "<label>: source grew beyond the declared literal size", or the
// label alone for an I/O failure of either side.
asio::awaitable<ImapResult<void>> stream_append_literal(Session& session, LiteralSource source,
                                                        std::uint64_t declared_size, std::string label);

}  // namespace pimo::imap_client
