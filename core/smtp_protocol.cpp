/*
 * Turns the bytes of a server into replies and errors, and carries commands and message data the
 * other way. Session gathers transport bytes in buffer_ until parse_reply finds a whole reply
 * there, then removes just the bytes that reply took, so replies that arrive together are handed
 * out one by one. The expect calls pass their result through check, which makes a reply of the
 * wrong class an error. The parser, the EHLO reading and DotStuffer touch no connection, and
 * Session leaves time limits and the handshake to the Transport it owns.
 */
#include "core/smtp_protocol.h"

#include <array>

#include "core/text.h"

namespace pimo::smtp_protocol {

std::string ClientError::describe() const {
  std::string out;
  switch (kind) {
    case Kind::Transient: out = "transient error (" + std::to_string(code) + ")"; break;
    case Kind::Permanent: out = "permanent error (" + std::to_string(code) + ")"; break;
    case Kind::Response: out = "response error"; break;
    case Kind::Client: out = "internal client error"; break;
    case Kind::Connection: out = "Connection error"; break;
    case Kind::Network:
    case Kind::Timeout: out = "network error"; break;
    case Kind::Tls: out = "tls error"; break;
  }
  if (!cause.empty()) out += ": " + cause;
  return out;
}

std::string Reply::text() const {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out.push_back(' ');
    out += line;
  }
  return out;
}

namespace {

ClientError response_error(std::string cause) { return {ClientError::Kind::Response, 0, std::move(cause)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Keeps no state between calls: a caller holding half a reply calls again with the longer buffer,
// and parsing restarts at its first byte. For "250-a", CR LF, "250 b", CR LF, "X" the result is
// code 250, the lines "a" and "b", and consumed 14, which leaves the X for the next reply.
ClientResult<std::optional<Parsed>> parse_reply(std::string_view bytes) {
  using Out = ClientResult<std::optional<Parsed>>;
  Parsed parsed;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      // Without this bound, a server that never sends a line feed would make the caller's buffer
      // grow without end.
      if (bytes.size() - pos > kMaxReplyLine) return Out(std::unexpected(response_error("reply line too long")));
      return Out(std::nullopt);
    }
    std::string_view line = bytes.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxReplyLine) return Out(std::unexpected(response_error("reply line too long")));
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
      return Out(std::unexpected(response_error("invalid reply code")));
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code < 200 || code > 599) return Out(std::unexpected(response_error("invalid reply code")));
    // The first line sets the code for the whole reply; lines is still empty at that point, so
    // nothing is compared.
    if (!parsed.reply.lines.empty() && code != parsed.reply.code)
      return Out(std::unexpected(response_error("reply lines carry different codes")));
    bool last = true;
    if (line.size() > 3) {
      if (line[3] == '-') {
        last = false;
      } else if (line[3] != ' ') {
        return Out(std::unexpected(response_error("invalid reply separator")));
      }
    }
    parsed.reply.code = code;
    // A bare "250" has no index 4, and substr(4) would throw on it, so it adds an empty text
    // instead. Each line of the reply thus has its entry in lines, with text or not.
    parsed.reply.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    pos = lf + 1;
    if (last) {
      parsed.consumed = pos;
      return Out(std::move(parsed));
    }
    // Reached only after a line that announces another, so a reply of exactly 512 lines passes if
    // the 512th is its last.
    if (parsed.reply.lines.size() >= kMaxReplyLines) return Out(std::unexpected(response_error("reply too long")));
  }
}

// The words are views into the line, so the caller must keep its text alive while using them.
std::vector<std::string_view> split_ascii_words(std::string_view line) {
  std::vector<std::string_view> words;
  constexpr std::string_view kSpace = " \t\n\f\r";
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = line.find_first_not_of(kSpace, pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = line.find_first_of(kSpace, pos);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

bool Extensions::offers_auth(std::string_view mechanism) const {
  for (const auto& m : auth)
    if (text::ascii_iequals(m, mechanism)) return true;
  return false;
}

Extensions parse_extensions(const Reply& ehlo) {
  Extensions out;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    const std::string& line = ehlo.lines[i];
    out.lines.push_back(line);
    auto words = split_ascii_words(line);
    if (words.empty()) continue;
    std::string keyword = ascii_upper(words[0]);
    if (keyword == "STARTTLS") out.starttls = true;
    else if (keyword == "SMTPUTF8") out.smtputf8 = true;
    else if (keyword == "8BITMIME") out.eight_bit_mime = true;
    else if (keyword == "AUTH" || keyword.starts_with("AUTH=")) {
      // "AUTH PLAIN LOGIN", or the old form "AUTH=PLAIN LOGIN".
      std::vector<std::string> mechanisms;
      // "AUTH=PLAIN" is ten characters long and yields "PLAIN"; plain "AUTH" and an empty "AUTH="
      // are not longer than five and yield nothing here.
      if (keyword.size() > 5) mechanisms.push_back(keyword.substr(5));
      for (std::size_t w = 1; w < words.size(); ++w) mechanisms.push_back(ascii_upper(words[w]));
      for (auto& m : mechanisms) {
        // A server may announce the same mechanisms in both forms; the first mention keeps its
        // place and later ones are dropped.
        if (!m.empty() && !out.offers_auth(m)) out.auth.push_back(std::move(m));
      }
    }
  }
  return out;
}

Session::Session(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

Session::~Session() { close(); }

// A moved-from Session has no transport, and its destructor still comes through here, hence the
// null check.
void Session::close() {
  if (transport_) transport_->close();
}

ClientResult<Reply> Session::read_reply() {
  using Out = ClientResult<Reply>;
  std::array<char, 4096> chunk{};
  while (true) {
    auto parsed = parse_reply(buffer_);
    // The unreadable bytes stay in buffer_, so a further read_reply on this session fails the same
    // way.
    if (!parsed) return Out(std::unexpected(std::move(parsed.error())));
    if (*parsed) {
      buffer_.erase(0, (*parsed)->consumed);
      return Out(std::move((*parsed)->reply));
    }
    auto n = transport_->read_some(chunk);
    if (!n) return Out(std::unexpected(std::move(n.error())));
    buffer_.append(chunk.data(), *n);
  }
}

ClientResult<Reply> Session::command(std::string_view line) {
  std::string out(line);
  out += "\r\n";
  if (auto written = transport_->write_all(out); !written) return std::unexpected(std::move(written.error()));
  return read_reply();
}

// There is no upper bound on the 5xx branch because parse_reply lets no code above 599 through.
// What remains are 2xx and 3xx codes that came at the wrong step.
ClientError unexpected_reply(const Reply& reply) {
  if (reply.code >= 400 && reply.code < 500) return {ClientError::Kind::Transient, reply.code, reply.text()};
  if (reply.code >= 500) return {ClientError::Kind::Permanent, reply.code, reply.text()};
  return response_error("unexpected reply " + std::to_string(reply.code));
}

namespace {

ClientResult<Reply> check(ClientResult<Reply> reply, int expected) {
  if (!reply) return reply;
  // Only the first digit counts: 250 and 235 both satisfy an expected 2, while 354 needs a 3.
  if (reply->code / 100 != expected) return std::unexpected(unexpected_reply(*reply));
  return reply;
}

}  // namespace

ClientResult<Reply> Session::expect(std::string_view line, int expected) { return check(command(line), expected); }

ClientResult<Reply> Session::expect_reply(int expected) { return check(read_reply(), expected); }

ClientResult<void> Session::send_raw(std::string_view bytes) { return transport_->write_all(bytes); }

bool Session::input_waiting() { return !buffer_.empty() || transport_->input_waiting(); }

void DotStuffer::encode(std::string_view piece, std::string& out) {
  out.reserve(out.size() + piece.size() + piece.size() / 64 + 1);
  for (char c : piece) {
    // The state decides, not the previous byte of this piece, so cuts do no harm: after a piece
    // ending in CR, the next piece LF "." comes out as LF "..", because LF moves Cr to LineStart.
    if (c == '.' && at_ == At::LineStart) out.push_back('.');
    out.push_back(c);
    if (c == '\r') at_ = At::Cr;
    else if (c == '\n' && at_ == At::Cr) at_ = At::LineStart;
    else at_ = At::Inside;
  }
}

// With nothing encoded the state is still LineStart, so empty data gets the short form. Data
// ending in a lone CR gets the long one.
std::string_view DotStuffer::terminator() const { return at_ == At::LineStart ? ".\r\n" : "\r\n.\r\n"; }

ClientResult<void> Session::upgrade_to_tls() {
  // Must come before the handshake, since read_reply looks in buffer_ before it reads the
  // transport.
  buffer_.clear();
  return transport_->start_tls();
}

// CR and LF fall outside the range, so accepted text cannot end its command line early and begin
// another. UTF-8 text beyond ASCII is refused, and empty text passes.
bool is_command_safe(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace pimo::smtp_protocol
