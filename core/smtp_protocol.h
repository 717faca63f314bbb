// The SMTP client facility: reply parsing and EHLO keywords as pure
// functions over bytes, the client's own error value, and a command/reply
// session over an injected blocking transport (a real TCP/TLS connection, or
// a scripted transcript in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::smtp_protocol {

// A failure of the facility.
struct ClientError {
  enum class Kind : std::uint8_t {
    Transient,   // a 4xx reply
    Permanent,   // a 5xx reply
    Response,    // a reply that cannot be read
    Client,      // the client cannot go on (nothing in common, bad input)
    Connection,  // no connection could be made
    Network,     // reading or writing failed, or the peer closed
    Tls,         // the TLS handshake or a TLS record failed
    Timeout,     // a step passed its time limit
  };
  Kind kind = Kind::Client;
  int code = 0;  // the reply code of Transient and Permanent
  std::string cause;

  // "transient error (454): cause", "permanent error (535): cause",
  // "response error: cause", "internal client error: cause",
  // "Connection error: cause", "network error: cause", "tls error: cause"
  // (a time-out is a network error); no ": " when there is no cause.
  std::string describe() const;
  bool operator==(const ClientError&) const = default;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

// One reply: its three-digit code and the text of each line after the code
// and its separator.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;

  bool positive() const { return code >= 200 && code < 400; }
  // The lines joined by single spaces.
  std::string text() const;
  bool operator==(const Reply&) const = default;
};

// Bounds on what a server may send as one reply.
inline constexpr std::size_t kMaxReplyLine = 8'192;
inline constexpr std::size_t kMaxReplyLines = 512;

// The outcome of looking at buffered bytes: a complete reply and how many
// bytes it took, or none when more bytes are needed.
struct Parsed {
  Reply reply;
  std::size_t consumed = 0;
};
// Lines end in CR LF (a bare LF is accepted). A line is three digits from
// 200 to 599, then "-" (more lines follow), " " or the end of the line; all
// lines of one reply carry one code. Anything else is a Response error.
ClientResult<std::optional<Parsed>> parse_reply(std::string_view bytes);

// The words of a reply line, split at ASCII white space (space, tab, line
// feed, form feed, carriage return).
std::vector<std::string_view> split_ascii_words(std::string_view line);

// What the EHLO reply offers (its lines after the first).
struct Extensions {
  bool starttls = false;
  bool smtputf8 = false;
  bool eight_bit_mime = false;
  std::vector<std::string> auth;  // mechanisms, upper-cased, in the server's order
  std::vector<std::string> lines;
  bool offers_auth(std::string_view mechanism) const;
};
Extensions parse_extensions(const Reply& ehlo);

// A connected byte stream. Every call blocks under the transport's own time
// limits and fails with the facility's error.
class Transport {
 public:
  virtual ~Transport() = default;
  // At least one byte, or an error (a closed peer is a Network error).
  virtual ClientResult<std::size_t> read_some(std::span<char> into) = 0;
  virtual ClientResult<void> write_all(std::string_view bytes) = 0;
  // Runs the TLS handshake over the connection; later reads and writes are
  // protected.
  virtual ClientResult<void> start_tls() = 0;
  // True when the server has sent something not yet read, or has closed
  // or broken the connection; never waits.
  virtual bool input_waiting() = 0;
  virtual void close() = 0;
};

// Commands and replies over one transport.
class Session {
 public:
  explicit Session(std::unique_ptr<Transport> transport);
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session();

  // The next reply, whatever its code.
  ClientResult<Reply> read_reply();
  // Sends the line (CR LF appended) and reads the reply.
  ClientResult<Reply> command(std::string_view line);
  // As command(), but a 4xx or 5xx reply is a Transient or Permanent error;
  // `expected` names the first digit the reply must have (2 or 3), any other
  // positive code being a Response error.
  ClientResult<Reply> expect(std::string_view line, int expected);
  // Reads a reply and checks it as expect() does.
  ClientResult<Reply> expect_reply(int expected);
  // Writes bytes as they are (message data), reading nothing.
  ClientResult<void> send_raw(std::string_view bytes);
  // Whether the server has said something this session has not read yet
  // (bytes buffered here or waiting on the transport), without waiting.
  bool input_waiting();
  // Throws away whatever the server sent beyond the last reply, then runs
  // the TLS handshake: nothing read in plain text is ever taken as a reply
  // of the protected session.
  ClientResult<void> upgrade_to_tls();
  std::size_t buffered() const { return buffer_.size(); }
  void close();

 private:
  std::unique_ptr<Transport> transport_;
  std::string buffer_;
};

// A reply of the wrong kind as an error: 4xx Transient, 5xx Permanent, any
// other code a Response error.
ClientError unexpected_reply(const Reply& reply);

// The transparency of message data: a "." that stands first in the data or
// directly after CR LF is doubled. The state carries over from one piece to
// the next, so the data may be fed in pieces cut anywhere.
class DotStuffer {
 public:
  // Appends the stuffed form of `piece` to `out`.
  void encode(std::string_view piece, std::string& out);
  // The end-of-data sequence after what was encoded: the CR LF that ends
  // the last line is its first part, so a line break is added only when
  // the data did not end with one (RFC 5321 4.1.1.4).
  std::string_view terminator() const;

 private:
  enum class At : std::uint8_t { LineStart, Cr, Inside };
  At at_ = At::LineStart;
};

// True for text that may travel in a command line: printable ASCII only.
bool is_command_safe(std::string_view text);

}  // namespace pimo::smtp_protocol
