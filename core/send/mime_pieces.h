// The pieces an outgoing message is written from: header words and folded
// header fields, the Date and Message-ID values, text parts, the
// multipart/alternative body and base64 lines, all written into one
// buffered sink that hands its bytes on in large pieces. Every line ends
// with CR LF.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::send {

// One helper thread that runs posted jobs in order: the work that can go on
// beside the writer (digests of bytes it has already passed on). A job's
// bytes must stay valid until its ticket has been awaited.
class SideWorker {
 public:
  SideWorker();
  ~SideWorker();  // runs what is queued, then ends the thread
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  std::uint64_t post(std::function<void()> job);
  // Returns once the job of `ticket` (and every one before it) has run.
  void wait(std::uint64_t ticket);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Collects written bytes and passes them to its drain in pieces of up to
// kSinkBuffer bytes. Refuses to pass `limit` bytes in total with
// "generated blob exceeds the supported size limit".
//
// With a side consumer, every piece also goes to it on the side worker while
// the sink fills its second buffer; the consumer has seen every byte once
// flush() has returned.
class MimeSink {
 public:
  using Drain = std::function<std::expected<void, std::string>(std::string_view bytes)>;
  using Side = std::function<void(std::string_view bytes)>;
  static constexpr std::size_t kSinkBuffer = 256 * 1024;

  MimeSink(std::uint64_t limit, Drain drain);
  MimeSink(std::uint64_t limit, Drain drain, SideWorker& worker, Side side);
  ~MimeSink();
  MimeSink(const MimeSink&) = delete;
  MimeSink& operator=(const MimeSink&) = delete;

  std::expected<void, std::string> write(std::string_view bytes);
  // Base64 of `bytes` in lines of 76 characters (57 bytes each), every line
  // followed by CR LF.
  std::expected<void, std::string> write_base64_lines(std::string_view bytes);
  // Hands everything still held to the drain (and the side consumer).
  std::expected<void, std::string> flush();
  // Bytes accepted so far (drained or held).
  std::uint64_t written() const { return written_; }

 private:
  std::expected<void, std::string> reserve(std::size_t count);
  // Passes the current buffer on and switches to the other one.
  std::expected<void, std::string> drain_buffer();
  // Passes bytes on; with a side consumer, `keep` tells whether the sink may
  // go on before the side has seen them (its own buffers only).
  std::expected<void, std::string> pass_on(std::string_view bytes, bool keep);
  void wait_side();

  std::uint64_t limit_;
  Drain drain_;
  SideWorker* worker_ = nullptr;
  Side side_;
  static constexpr int kBuffers = 3;
  std::string buffers_[kBuffers];
  std::uint64_t pending_[kBuffers] = {};  // side tickets on each buffer
  int current_ = 0;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

// ---- Header values ----

// Longest header line (CR LF not counted), and the width folding aims for.
inline constexpr std::size_t kMaxLineOctets = 998;
inline constexpr std::size_t kFoldWidth = 78;
// Longest encoded word.
inline constexpr std::size_t kMaxEncodedWord = 75;

bool is_ascii(std::string_view text);

// True when the text may stand in a header: it holds none of U+0000, LF and
// CR (every other character, other controls and non-ASCII included, is
// allowed).
bool header_value_is_safe(std::string_view text);

// RFC 2047 "B" words of UTF-8 text: one word when it is at most 75
// characters long, else words of at most 75 characters split between
// characters.
std::vector<std::string> encoded_words(std::string_view text);
// The text unchanged when it is pure ASCII, else its encoded words joined by
// a fold (CR LF and one space).
std::string header_word(std::string_view text);

// The normalised Message-ID: trimmed; kept when it starts with "<" and ends
// with ">", else put between them.
std::string message_id_header_value(std::string_view message_id);

// RFC 5322 date in UTC with English names ("Tue, 14 Nov 2023 22:13:20
// +0000"); none outside the years 0 to 9999.
std::optional<std::string> rfc5322_date(std::int64_t epoch_ms);

// One header field being written: "Name: " and its value, folded where a
// line would grow too long.
class HeaderField {
 public:
  explicit HeaderField(std::string_view name);
  // Appends text that stays on the current line.
  void append(std::string_view text);
  // Ends the line with CR LF unless it holds nothing but the field name;
  // the text appended next must start with a blank (the folding white
  // space that unfolding keeps).
  void fold();
  std::size_t column() const { return text_.size() - line_start_; }
  // The whole field with its closing CR LF.
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t line_start_ = 0;
  std::size_t name_end_ = 0;
};

// The field with `value` unchanged when its line stays within 998 octets,
// else folded at blanks; nullopt when no folding keeps every line within
// 998 octets.
std::optional<std::string> folded_unstructured(std::string_view name, std::string_view value);
// An unstructured text field (Subject): ASCII as folded_unstructured, and
// as encoded words when that fails; other text as encoded words.
std::string text_field(std::string_view name, std::string_view value);
// A list of addresses joined by ", ", folded before an entry that would
// take the line past 78 characters.
std::string address_list_field(std::string_view name, std::span<const std::string> addresses);
// "From: " with the display name (a phrase) and the address in angle
// brackets, or the address alone when there is no name.
std::string from_field(std::string_view address, std::optional<std::string_view> display_name);
// The phrase of a display name: plain ASCII unchanged, ASCII holding a
// special as a quoted string, other text as encoded words.
std::string display_phrase(std::string_view name);
// A quoted parameter value ("name", "filename"): ASCII with '"' and '\'
// escaped, or encoded words; `column` is where the opening quote stands,
// so that a value too long for its line comes out as folded encoded words.
std::string quoted_parameter(std::string_view value, std::size_t column);

// ---- Body parts ----

// Whether a text body travels as 7bit: ASCII without NUL, every CR followed
// by LF and every LF after a CR, no line over 998 characters, and no line
// that starts with "--" and one of `boundaries`.
bool fits_7bit(std::string_view body, std::span<const std::string_view> boundaries);

// A text part ("text/plain" or "text/html", charset UTF-8) with its headers.
std::expected<void, std::string> write_text_part(MimeSink& sink, std::string_view content_type, std::string_view body,
                                                 std::span<const std::string_view> boundaries);

// The multipart/alternative header line, the plain part and, when given,
// the HTML part, and the closing delimiter.
std::expected<void, std::string> write_alternative_body(MimeSink& sink, std::string_view boundary,
                                                        std::string_view plain_body,
                                                        std::optional<std::string_view> html_body,
                                                        std::span<const std::string_view> boundaries);

}  // namespace pimo::send
