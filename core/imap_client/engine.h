// The IMAP command engine: a session over an injected byte stream that
// writes tagged commands (arguments as atoms, quoted strings or literals),
// reads answers through the response parser and ends each command by the
// completion rule. Commands normally run one at a time; a caller may send
// several and wait for their ends together (complete_any). Untagged answers
// go to the running commands' reader or to the bounded queue of unsolicited
// answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/parser.h"

namespace pimo::imap_client {

namespace asio = boost::asio;

// A byte stream: a plain or TLS socket, or a scripted transcript in tests.
// Operations report failures through `ec` and honour per-operation
// cancellation.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at least one byte; 0 with asio::error::eof at the end.
  virtual asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer, boost::system::error_code& ec) = 0;
  virtual asio::awaitable<void> write_all(asio::const_buffer buffer, boost::system::error_code& ec) = 0;
  virtual void close() = 0;
};

// One command line with its arguments, checked as they are added: no
// argument may hold CR, LF or NUL, and an atom must be a valid atom.
class CommandLine {
 public:
  explicit CommandLine(std::string_view verb);
  CommandLine& atom(std::string_view word);
  // Trusted syntax written by the client itself ("(MESSAGES UNSEEN)", "1:*").
  CommandLine& raw(std::string_view text);
  // A quoted string, or a literal when the text holds 8-bit bytes.
  CommandLine& string(std::string_view text);
  // A synchronising literal, whatever the text holds.
  CommandLine& literal(std::string_view text);

  // The first argument refused, as a "validate: " failure.
  const std::optional<ClientFailure>& invalid() const { return invalid_; }

  struct Segment {
    std::string text;                   // bytes to write
    std::optional<std::string> literal; // a literal to send after a continuation
  };
  // The line after the tag: segments, each possibly followed by a literal.
  const std::vector<Segment>& segments() const { return segments_; }
  const std::string& verb() const { return verb_; }

 private:
  void check(std::string_view text);
  std::string verb_;
  std::vector<Segment> segments_;
  std::optional<ClientFailure> invalid_;
};

// Counters of what a session read, for the authentication evidence.
struct SessionCounters {
  std::uint64_t received_bytes = 0;
  std::uint64_t continuations = 0;
  std::uint64_t untagged_statuses = 0;
  std::uint64_t untagged_ok = 0;
  std::uint64_t untagged_no = 0;
  std::uint64_t untagged_bad = 0;
  std::uint64_t untagged_bye = 0;
  std::uint64_t untagged_data = 0;
  std::uint64_t tagged_completions = 0;
  std::uint64_t parse_errors = 0;
  std::uint64_t stream_errors = 0;
  bool eof = false;
};

// Limits of one command's answers.
struct CommandLimits {
  ParseLimits parse;
  static CommandLimits standard() { return {}; }
  static CommandLimits with_literal(std::uint64_t max_literal, std::size_t max_line = 1024 * 1024) {
    return {ParseLimits{max_literal, max_line}};
  }
};

// Largest literal of a 1 MiB body range (with room for the range's framing).
inline constexpr std::uint64_t kRangeLiteralCap = 1024 * 1024;
// Largest header section.
inline constexpr std::uint64_t kHeaderLiteralCap = 1024 * 1024;
// Largest whole message.
inline constexpr std::uint64_t kMessageLiteralCap = 100ull * 1024 * 1024;
// Longest SEARCH line: 250,000 UIDs of up to ten digits and a blank.
inline constexpr std::size_t kSearchLineCap = 4 * 1024 * 1024;
// Unsolicited answers kept at most; more ends the session.
inline constexpr std::size_t kUnsolicitedCap = 4096;

class Session {
 public:
  explicit Session(std::unique_ptr<Stream> stream);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads one answer; none at the end of the stream.
  asio::awaitable<ClientResult<std::optional<Response>>> read_response(const ParseLimits& limits);

  // Writes the command under a fresh tag (waiting for the continuation of
  // each literal) and gives the tag. Nothing is written when an argument
  // was refused.
  asio::awaitable<ClientResult<std::string>> send(const CommandLine& command, const ParseLimits& limits = {});

  // A reader of a command's untagged answers: true when it took the answer,
  // false to leave it to the queue of unsolicited answers.
  using DataReader = std::function<bool(Response&)>;

  // Sends a command and waits for its completion by the completion rule.
  asio::awaitable<ClientResult<StatusResponse>> run(const CommandLine& command, const DataReader& reader = {},
                                                    CommandLimits limits = {});
  // Waits for the completion of the command already sent under `tag`.
  asio::awaitable<ClientResult<StatusResponse>> complete(const std::string& tag, const DataReader& reader,
                                                         const ParseLimits& limits,
                                                         std::string_view unrelated = kUnrelatedCompletion);

  // How one of several commands in flight ended: its index among the tags
  // waited for, and its completion (a NO or BAD is its own failure).
  struct TaggedEnd {
    std::size_t index = 0;
    ClientResult<StatusResponse> status;
  };
  // Waits for the first tagged completion of any of the commands sent under
  // `tags` (sent one after another without waiting for each other). Untagged
  // answers of all of them go to `reader` in the order they arrive. A failure
  // of the stream, an untagged BYE or a tag not among `tags` is the outer
  // failure; the commands still in flight are then in an unknown state.
  asio::awaitable<ClientResult<TaggedEnd>> complete_any(std::span<const std::string> tags, const DataReader& reader,
                                                        const ParseLimits& limits,
                                                        std::string_view unrelated = kUnrelatedCompletion);

  // Writes raw bytes (an authentication response line).
  asio::awaitable<ClientResult<void>> write_raw(std::string bytes);
  // Writes bytes the caller keeps alive until the write ends (a streamed
  // literal).
  asio::awaitable<ClientResult<void>> write_buffer(asio::const_buffer bytes);

  std::deque<Response>& unsolicited() { return unsolicited_; }
  const SessionCounters& counters() const { return counters_; }
  // Counts one answer by kind (complete() counts the answers it reads).
  void count(const Response& r);
  void reset_counters() { counters_ = {}; }
  // Bytes received but not yet parsed.
  std::size_t buffered_bytes() const { return buffer_.size() - head_; }

  // Takes the stream back (for the TLS upgrade); every byte received but not
  // yet read is discarded.
  std::unique_ptr<Stream> release_stream();
  void close();

 private:
  ClientResult<void> queue_unsolicited(Response&& r);
  std::unique_ptr<Stream> stream_;
  std::string buffer_;
  std::size_t head_ = 0;
  FrameScan scan_;
  std::uint32_t next_tag_ = 1;
  std::deque<Response> unsolicited_;
  SessionCounters counters_;
};

// The completion text of a status response ("code: ..., info: ...").
std::string completion_text(const StatusResponse& r);

}  // namespace pimo::imap_client
