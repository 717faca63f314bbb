/*
 * Builds command lines, writes them under fresh tags and reads answers until a tagged completion
 * ends the command. Bytes gather in one buffer, from which read_response() takes one framed answer
 * at a time; both the literal handshake in send() and the wait in complete_any() draw on it. An
 * untagged answer that nobody takes lands in the bounded unsolicited queue. Failures come back as
 * values, and a refused argument travels inside the command line until send() reports it.
 */
#include "core/imap_client/engine.h"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace pimo::imap_client {

namespace {

bool forbidden(unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; }

bool atom_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']': return false;
    default: return true;
  }
}

// An absent code gives an empty string, which the two-argument completion_text() prints as "None".
std::string code_text(const std::optional<ResponseCode>& code) {
  if (!code) return {};
  return code->text.empty() ? code->name : code->name + " " + code->text;
}

}  // namespace

std::string completion_text(const StatusResponse& r) { return completion_text(code_text(r.code), r.text); }

CommandLine::CommandLine(std::string_view verb) : verb_(verb) {
  check(verb);
  segments_.push_back({std::string(verb), std::nullopt});
}

// Keeps the first failure and ignores later ones, so a chain of arguments can be built without
// checks in between. Segments still grow after a failure, but send() refuses the line before
// writing a byte.
void CommandLine::check(std::string_view text) {
  if (invalid_) return;
  for (unsigned char c : text) {
    if (forbidden(c)) {
      invalid_ = ClientFailure::validate(verb_ + " argument holds a CR, LF or NUL character");
      return;
    }
  }
}

// Takes a single bare word: "INBOX" passes, while "My Box" fails on the blank and an empty word
// fails outright, as it would leave a gap in the line. An earlier failure is not overwritten.
CommandLine& CommandLine::atom(std::string_view word) {
  check(word);
  if (!invalid_) {
    bool ok = !word.empty();
    for (unsigned char c : word) ok = ok && atom_char(c);
    if (!ok) invalid_ = ClientFailure::validate(verb_ + " argument is not an atom");
  }
  segments_.back().text += ' ';
  segments_.back().text += word;
  return *this;
}

// Only CR, LF and NUL are refused here. Blanks, parentheses and quotes go out as they are, so the
// caller answers for the syntax.
CommandLine& CommandLine::raw(std::string_view text) {
  check(text);
  segments_.back().text += ' ';
  segments_.back().text += text;
  return *this;
}

CommandLine& CommandLine::string(std::string_view text) {
  check(text);
  bool eight_bit = false;
  for (unsigned char c : text) eight_bit = eight_bit || c >= 0x80;
  // Quoted strings carry 7-bit text here; one byte of 0x80 or above moves the whole argument to a
  // literal.
  if (eight_bit) return literal(text);
  auto& seg = segments_.back();
  seg.text += ' ';
  seg.text += '"';
  for (char c : text) {
    // Quotes and backslashes get a backslash in front: a"b is written as "a\"b". Empty text
    // becomes "".
    if (c == '\\' || c == '"') seg.text += '\\';
    seg.text += c;
  }
  seg.text += '"';
  return *this;
}

// Announces the size in bytes, not characters: "é" in UTF-8 gives {2}. The empty segment pushed
// afterwards receives later arguments, or stays empty and supplies the CRLF that ends the command.
// After FOO, literal("abc") leaves the segments "FOO {3}" with its literal, then "".
CommandLine& CommandLine::literal(std::string_view text) {
  check(text);
  auto& seg = segments_.back();
  seg.text += " {" + std::to_string(text.size()) + "}";
  seg.literal = std::string(text);
  segments_.push_back({std::string(), std::nullopt});
  return *this;
}

Session::Session(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

Session::~Session() = default;

// The scan state describes the discarded bytes, so it is reset with them. Afterwards stream_ is
// null and further reads and writes report a lost connection; the tag counter, counters and
// unsolicited queue are kept.
std::unique_ptr<Stream> Session::release_stream() {
  buffer_.clear();
  head_ = 0;
  scan_.reset();
  return std::move(stream_);
}

void Session::close() {
  if (stream_) stream_->close();
}

// Tries to frame an answer from the buffered bytes before touching the stream, so several answers
// received in one chunk are handed out by successive calls without further reads. An incomplete
// frame leads to another read and another try.
asio::awaitable<ClientResult<std::optional<Response>>> Session::read_response(const ParseLimits& limits) {
  using Out = ClientResult<std::optional<Response>>;
  if (!stream_) co_return Out(std::unexpected(ClientFailure::lost()));
  while (true) {
    std::string_view view(buffer_);
    view.remove_prefix(head_);
    auto frame = frame_response(view, scan_, limits);
    if (frame.kind == FrameResult::Kind::Failed) {
      ++counters_.parse_errors;
      co_return Out(std::unexpected(ClientFailure::parse(frame.failure)));
    }
    if (frame.kind == FrameResult::Kind::Complete) {
      auto parsed = parse_response(view.substr(0, frame.length), limits);
      // The answer is consumed even when parsing failed, so the next call starts behind it. `view`
      // must not be used once the buffer is cleared or erased below.
      head_ += frame.length;
      if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
      } else if (head_ > 256 * 1024 && head_ * 2 > buffer_.size()) {
        buffer_.erase(0, head_);
        head_ = 0;
      }
      if (!parsed) {
        ++counters_.parse_errors;
        co_return Out(std::unexpected(parsed.error()));
      }
      co_return Out(std::optional<Response>(std::move(*parsed)));
    }
    char chunk[16 * 1024];
    boost::system::error_code ec;
    auto n = co_await stream_->read_some(asio::buffer(chunk), ec);
    if (n > 0) {
      counters_.received_bytes += n;
      buffer_.append(chunk, n);
    }
    if (ec) {
      // A TLS peer that closes without a close notification counts as a plain end of stream.
      // Callers in the engine turn the empty result into a lost connection.
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        counters_.eof = true;
        co_return Out(std::optional<Response>{});
      }
      ++counters_.stream_errors;
      co_return Out(std::unexpected(ClientFailure::io(ec.message())));
    }
  }
}

// With a cap of 4096, the 4097th waiting answer is refused, and the commands reading at that
// moment fail. Callers that keep a session long need to drain unsolicited().
ClientResult<void> Session::queue_unsolicited(Response&& r) {
  if (unsolicited_.size() >= kUnsolicitedCap) {
    return std::unexpected(ClientFailure::parse("encountered unexpected parsed response: more than " +
                                                std::to_string(kUnsolicitedCap) + " unsolicited answers"));
  }
  unsolicited_.push_back(std::move(r));
  return {};
}

// `bytes` is held by this coroutine until the write ends, so callers may pass a temporary.
asio::awaitable<ClientResult<void>> Session::write_raw(std::string bytes) {
  co_return co_await write_buffer(asio::buffer(bytes));
}

asio::awaitable<ClientResult<void>> Session::write_buffer(asio::const_buffer bytes) {
  if (!stream_) co_return ClientResult<void>(std::unexpected(ClientFailure::lost()));
  boost::system::error_code ec;
  co_await stream_->write_all(bytes, ec);
  if (ec) {
    ++counters_.stream_errors;
    co_return ClientResult<void>(std::unexpected(ClientFailure::io(ec.message())));
  }
  co_return ClientResult<void>{};
}

// Writes segment by segment. FOO with the literal "abc" goes out as "A1 FOO {3}" and CRLF, then,
// after the continuation, "abc" and the closing CRLF. A refused command uses up no tag.
asio::awaitable<ClientResult<std::string>> Session::send(const CommandLine& command, const ParseLimits& limits) {
  using Out = ClientResult<std::string>;
  if (command.invalid()) co_return Out(std::unexpected(*command.invalid()));
  std::string tag = "A" + std::to_string(next_tag_++);
  const auto& segs = command.segments();
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string bytes = i == 0 ? tag + " " + segs[i].text : segs[i].text;
    if (!segs[i].literal) bytes += "\r\n";
    else bytes += "\r\n";
    auto w = co_await write_raw(std::move(bytes));
    if (!w) co_return Out(std::unexpected(w.error()));
    // literal() puts a segment behind itself, so one without a literal is the last.
    if (!segs[i].literal) break;
    // Waits for the server's go-ahead before the literal's bytes.
    while (true) {
      auto r = co_await read_response(limits);
      if (!r) co_return Out(std::unexpected(r.error()));
      if (!*r) co_return Out(std::unexpected(ClientFailure::lost()));
      auto& resp = **r;
      if (std::holds_alternative<Continuation>(resp)) {
        // This loop does not go through count(), so the continuation is counted here.
        ++counters_.continuations;
        break;
      }
      if (auto* st = std::get_if<StatusResponse>(&resp)) {
        if (!st->tag && st->status == Status::Bye) co_return Out(std::unexpected(ClientFailure::lost()));
        // A completion under our own tag means the server refused the literal; the rest of the
        // command is not written.
        if (st->tag && *st->tag == tag) {
          auto kind = st->status == Status::No ? ClientFailure::Kind::No : ClientFailure::Kind::Bad;
          co_return Out(std::unexpected(ClientFailure{kind, completion_text(*st)}));
        }
        // Another command's completion cannot be handed on from here. A command with a literal
        // should therefore not be sent while earlier ones are still awaiting their ends.
        if (st->tag) co_return Out(std::unexpected(ClientFailure::parse(std::string(kUnrelatedCompletion))));
      }
      auto q = queue_unsolicited(std::move(resp));
      if (!q) co_return Out(std::unexpected(q.error()));
    }
    auto lit = co_await write_raw(*segs[i].literal);
    if (!lit) co_return Out(std::unexpected(lit.error()));
  }
  co_return Out(std::move(tag));
}

// A tagged completion is counted once, whatever its status. An untagged OK raises both
// untagged_statuses and untagged_ok; a status without its own counter raises only the total.
void Session::count(const Response& resp) {
  if (auto* st = std::get_if<StatusResponse>(&resp)) {
    if (st->tag) {
      ++counters_.tagged_completions;
      return;
    }
    ++counters_.untagged_statuses;
    switch (st->status) {
      case Status::Ok: ++counters_.untagged_ok; break;
      case Status::No: ++counters_.untagged_no; break;
      case Status::Bad: ++counters_.untagged_bad; break;
      case Status::Bye: ++counters_.untagged_bye; break;
      default: break;
    }
  } else if (std::holds_alternative<Continuation>(resp)) {
    ++counters_.continuations;
  } else {
    ++counters_.untagged_data;
  }
}

// The one-tag case of complete_any(). A NO or BAD sits in the inner result, so returning `status`
// gives callers a single level of failure.
asio::awaitable<ClientResult<StatusResponse>> Session::complete(const std::string& tag, const DataReader& reader,
                                                                const ParseLimits& limits,
                                                                std::string_view unrelated) {
  auto end = co_await complete_any(std::span<const std::string>(&tag, 1), reader, limits, unrelated);
  if (!end) co_return ClientResult<StatusResponse>(std::unexpected(end.error()));
  co_return std::move(end->status);
}

// `tags` and `reader` are not copied and must outlive the wait. With tags A3 and A4 in flight, "A4
// OK" returns index 1 and A3 is still to be waited for. NO and BAD are inner failures because the
// stream remains usable for the other commands.
asio::awaitable<ClientResult<Session::TaggedEnd>> Session::complete_any(std::span<const std::string> tags,
                                                                        const DataReader& reader,
                                                                        const ParseLimits& limits,
                                                                        std::string_view unrelated) {
  using Out = ClientResult<TaggedEnd>;
  using Ended = ClientResult<StatusResponse>;
  while (true) {
    auto r = co_await read_response(limits);
    if (!r) co_return Out(std::unexpected(r.error()));
    if (!*r) co_return Out(std::unexpected(ClientFailure::lost()));
    auto& resp = **r;
    // Counted before the reader or the queue can move the answer away.
    count(resp);
    if (auto* st = std::get_if<StatusResponse>(&resp)) {
      if (!st->tag) {
        if (st->status == Status::Bye) co_return Out(std::unexpected(ClientFailure::lost()));
      } else {
        auto own = std::find(tags.begin(), tags.end(), *st->tag);
        if (own == tags.end()) co_return Out(std::unexpected(ClientFailure::parse(std::string(unrelated))));
        auto index = static_cast<std::size_t>(own - tags.begin());
        switch (st->status) {
          case Status::Ok: co_return Out(TaggedEnd{index, Ended(std::move(*st))});
          case Status::No:
            co_return Out(TaggedEnd{index, Ended(std::unexpected(ClientFailure{ClientFailure::Kind::No, completion_text(*st)}))});
          case Status::Bad:
            co_return Out(TaggedEnd{index, Ended(std::unexpected(ClientFailure{ClientFailure::Kind::Bad, completion_text(*st)}))});
          default: co_return Out(std::unexpected(ClientFailure::parse(std::string(kInvalidCompletionStatus))));
        }
      }
    }
    // A reader that returns false must leave the answer intact, because it is then moved into the
    // queue. Untagged OK, NO and BAD statuses come this way too.
    if (reader && reader(resp)) continue;
    auto q = queue_unsolicited(std::move(resp));
    if (!q) co_return Out(std::unexpected(q.error()));
  }
}

// Untagged answers that arrive while send() waits for a continuation go to the unsolicited queue,
// not to `reader`. `command` and `reader` are references, so temporaries are fine only when the
// call is awaited in the same expression.
asio::awaitable<ClientResult<StatusResponse>> Session::run(const CommandLine& command, const DataReader& reader,
                                                           CommandLimits limits) {
  auto tag = co_await send(command, limits.parse);
  if (!tag) co_return ClientResult<StatusResponse>(std::unexpected(tag.error()));
  co_return co_await complete(*tag, reader, limits.parse);
}

}  // namespace pimo::imap_client
