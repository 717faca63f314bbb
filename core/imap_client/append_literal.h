// The literal of an APPEND streamed from a file: exactly the announced size,
// one 65,536-byte buffer, and a one-byte check afterwards that the source
// held no more than that. Also the whole hand-driven APPEND of a file, each
// phase with its own failure text.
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

// How a hand-driven APPEND failed; `literal_started` once its literal had
// begun to go out (the server may then have stored the message).
struct AppendFailure {
  ImapError error;
  bool literal_started = false;
};
using AppendResult = std::expected<void, AppendFailure>;

// "APPEND <quoted_mailbox> <flags> {<size>}" sent under the command
// deadline, its continuation awaited under a fresh one, then the literal
// streamed from `fd` (from its current position; the descriptor stays the
// caller's), the closing CRLF and the completion, all under one 120 s
// deadline, and all of it races the core's end (runtime::shutdown_token),
// which the caller hears as a Network failure and answers by dropping the
// session. Every failure text begins with `label` ("APPEND Sent"):
//   prelude (Network unless noted): "<label> command prelude timed out",
//   "... stopped by termination before literal upload",
//   "... command prelude connection lost" / "failed: <cause>" (Protocol),
//   "... continuation timed out", "... prelude connection lost", "...
//   prelude connection closed", "... session closed before literal upload",
//   "... received an unexpected tagged completion" (Protocol), "... was
//   rejected before literal upload" (Protocol), "... ended before requesting
//   its literal" (Protocol);
//   literal (Network unless noted): "... stopped by termination during
//   literal upload", "... literal upload failed[: source
//   ended/grew ...]", "... literal terminator failed", "... completion timed
//   out", "... completion connection lost", "... completion connection
//   closed", "... session closed after literal upload", "... received an
//   unexpected tagged completion", "... ended with an indeterminate status",
//   "... was rejected after literal upload" (Protocol).
// No internal date is sent.
asio::awaitable<AppendResult> append_message_file(Session& session, std::string quoted_mailbox, std::string flags,
                                                  int fd, std::uint64_t size, std::string label);

}  // namespace pimo::imap_client
