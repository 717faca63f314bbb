/*
 * Builds the header lines and text parts of a MIME message and passes the bytes on through a
 * buffer with a size limit. Header functions choose between plain text, a quoted string and
 * encoded words, then use HeaderField to fold the line and end it with CRLF. Body functions choose
 * 7bit or base64 and write to a MimeSink, which hands full buffers to its drain and, if it has a
 * SideWorker, to a side function on another thread at the same time. Tickets from the worker tell
 * the sink when a buffer may be filled again. A sink has to be flushed at the end, since its
 * destructor only waits for the side.
 */
#include "core/send/mime_pieces.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base64url.h"
#include "core/text.h"

namespace pimo::send {
namespace {

constexpr std::string_view kSizeLimitError = "generated blob exceeds the supported size limit";
// 57 bytes are 19 groups of 3 and encode to 19 * 4 = 76 characters, so a full line needs no
// padding.
constexpr std::size_t kBase64LineBytes = 57;
constexpr std::size_t kBase64LineChars = 76;
// Bytes of UTF-8 text that one encoded word of at most 75 characters holds:
// 75 - "=?UTF-8?B?" - "?=" leaves 63 characters, 15 groups of 4.
constexpr std::size_t kEncodedWordBytes = 45;
// The blank after the line break marks the next line as a continuation. Without it the line would
// be read as a new header field.
constexpr std::string_view kFold = "\r\n ";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The frame adds 12 characters, so a full word of 45 bytes comes to 60 + 12 = 72.
std::string encoded_word(std::string_view bytes) {
  std::string word = "=?UTF-8?B?";
  word += base64url::encode_standard(bytes);
  word += "?=";
  return word;
}

// Encoded words joined by folds, each fold followed by the next word.
std::string folded_words(std::string_view text) {
  std::string out;
  for (const std::string& word : encoded_words(text)) {
    if (!out.empty()) out += kFold;
    out += word;
  }
  return out;
}

// Characters that make a display name a quoted string.
bool has_special(std::string_view name) { return name.find_first_of(",;:<>@\"\\()[].") != std::string_view::npos; }

// Indexed by weekday::c_encoding, which counts from Sunday as 0, so the order matters.
constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes values up to 99; a larger one would give a first character that is no digit.
void append_two_digits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

// ---- Side worker ----

struct SideWorker::State {
  // Guards the queue, both counters and the stop flag. The thread handle is set once by the
  // constructor and read without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  // The number of the newest job, which is also its ticket. One thread runs the jobs in the order
  // posted, so a job has ended once done has reached its ticket.
  std::uint64_t posted = 0;
  std::uint64_t done = 0;
  bool stopping = false;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      // Leaves only when the queue is empty, so jobs posted before the stop are still run.
      if (jobs.empty()) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      // The lock is released during the job so that others can post meanwhile. Done goes up only
      // after the job has returned, as waiters then reuse the memory it was reading.
      lock.unlock();
      job();
      lock.lock();
      ++done;
      // Worker and waiters share one condition variable, so waking just one thread could pick the
      // wrong one.
      changed.notify_all();
    }
  }
};

SideWorker::SideWorker() : state_(std::make_unique<State>()) {
  try {
    state_->thread = std::thread([state = state_.get()] { state->run(); });
  } catch (const std::system_error&) {
    // No thread to be had: every job runs where it is posted.
  }
}

SideWorker::~SideWorker() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the lock; otherwise the worker could test the flag, miss the change and its
    // notification, and sleep on while join waits.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->thread.join();
}

// Returns the ticket to give to wait. Without a thread the job has already run when this returns,
// and both counters move together so that the wait ends at once.
std::uint64_t SideWorker::post(std::function<void()> job) {
  if (!state_->thread.joinable()) {
    job();
    std::lock_guard lock(state_->mutex);
    state_->done = ++state_->posted;
    return state_->posted;
  }
  std::lock_guard lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  state_->changed.notify_all();
  return ++state_->posted;
}

void SideWorker::wait(std::uint64_t ticket) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->done >= ticket; });
}

// ---- Sink ----

MimeSink::MimeSink(std::uint64_t limit, Drain drain) : limit_(limit), drain_(std::move(drain)) {
  // Without a worker only this buffer gets storage, since drain_buffer moves to another one only
  // when there is a worker.
  buffers_[0].resize(kSinkBuffer);
}

MimeSink::MimeSink(std::uint64_t limit, Drain drain, SideWorker& worker, Side side)
    : limit_(limit), drain_(std::move(drain)), worker_(&worker), side_(std::move(side)) {
  for (auto& buffer : buffers_) buffer.resize(kSinkBuffer);
}

// Side jobs hold this object and views of its buffers, so they must have ended before the members
// go away. Bytes not yet drained are dropped.
MimeSink::~MimeSink() { wait_side(); }

// Ticket 0 means that no job is pending for that buffer; real tickets start at 1. The exchange
// makes sure each ticket is waited for once.
void MimeSink::wait_side() {
  for (auto& ticket : pending_) {
    if (ticket != 0) worker_->wait(std::exchange(ticket, 0));
  }
}

// Runs the side on the worker while the drain runs here, both reading the same memory, which is
// not copied. With keep the bytes lie in the current buffer and its ticket is stored for later.
// Otherwise they belong to the caller and may vanish after the return, so the side is waited for
// here, even if the drain failed.
std::expected<void, std::string> MimeSink::pass_on(std::string_view bytes, bool keep) {
  if (worker_ == nullptr) return drain_(bytes);
  const std::uint64_t ticket = worker_->post([this, bytes] { side_(bytes); });
  auto drained = drain_(bytes);
  if (keep) {
    pending_[current_] = ticket;
  } else {
    worker_->wait(ticket);
  }
  return drained;
}

std::expected<void, std::string> MimeSink::flush() {
  auto drained = drain_buffer();
  // After this the side has seen the bytes handed to it, so a result it builds up can be read.
  if (worker_ != nullptr) wait_side();
  return drained;
}

std::expected<void, std::string> MimeSink::drain_buffer() {
  if (used_ == 0) return {};
  // Reset before the drain is called, so a failed drain does not get the same bytes again on the
  // next call.
  const std::size_t count = std::exchange(used_, 0);
  auto passed = pass_on(std::string_view(buffers_[current_].data(), count), true);
  if (worker_ != nullptr) {
    // Fill the other buffer once the side is done with it.
    current_ = (current_ + 1) % kBuffers;
    if (pending_[current_] != 0) worker_->wait(std::exchange(pending_[current_], 0));
  }
  return passed;
}

// Checks the limit and makes room, draining the buffer if count does not fit behind its content.
// The limit is compared by subtraction so that a huge count cannot wrap around: with a limit of
// 100 and 90 written, 10 passes and 11 is refused. A refusal leaves the counters as they were.
std::expected<void, std::string> MimeSink::reserve(std::size_t count) {
  if (written_ > limit_ || count > limit_ - written_) return std::unexpected(std::string(kSizeLimitError));
  if (kSinkBuffer - used_ < count) return drain_buffer();
  return {};
}

std::expected<void, std::string> MimeSink::write(std::string_view bytes) {
  if (auto room = reserve(bytes.size()); !room) return room;
  written_ += bytes.size();
  // Here reserve has just emptied the buffer, so passing the bytes on directly keeps them in
  // order.
  if (bytes.size() > kSinkBuffer - used_) return pass_on(bytes, false);  // larger than a whole buffer
  std::memcpy(buffers_[current_].data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

// Encodes straight into the buffer, up to 1024 lines a step, so the buffer must hold 1024 * 78 =
// 79,872 characters. Each call ends its last line, with padding if needed. A body sent in several
// calls therefore needs pieces that are multiples of 57 bytes, except the last. Empty input writes
// nothing.
std::expected<void, std::string> MimeSink::write_base64_lines(std::string_view bytes) {
  constexpr std::size_t kLinesPerStep = 1024;
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kBase64LineBytes * kLinesPerStep);
    const std::size_t lines = (take + kBase64LineBytes - 1) / kBase64LineBytes;
    const std::size_t last = take - (lines - 1) * kBase64LineBytes;
    // Full lines count 78 with their CRLF, and the last is rounded up to whole groups. For 100
    // bytes there are 2 lines, the last of 43 bytes: 78 + 60 + 2 = 140.
    const std::size_t out_size = (lines - 1) * (kBase64LineChars + 2) + (last + 2) / 3 * 4 + 2;
    if (auto room = reserve(out_size); !room) return room;
    char* out = buffers_[current_].data() + used_;
    for (std::size_t i = 0; i < take; i += kBase64LineBytes) {
      out += base64url::encode_standard_to(bytes.substr(i, std::min(kBase64LineBytes, take - i)), out);
      *out++ = '\r';
      *out++ = '\n';
    }
    used_ += out_size;
    written_ += out_size;
    bytes.remove_prefix(take);
  }
  return {};
}

// ---- Header values ----

bool is_ascii(std::string_view text) {
  // The cast matters where char is signed, as bytes from 0x80 up would then be negative and pass
  // the test.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool header_value_is_safe(std::string_view text) {
  // The length is given because the set starts with NUL, which would otherwise end the literal and
  // leave nothing to search for.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::vector<std::string> encoded_words(std::string_view text) {
  std::vector<std::string> words;
  // Empty text also takes this way and gives one word without content, so the result is never
  // empty.
  if (text.size() <= kEncodedWordBytes) {
    words.push_back(encoded_word(text));
    return words;
  }
  while (!text.empty()) {
    std::size_t cut = std::min(text.size(), kEncodedWordBytes);
    if (cut < text.size()) {
      // Back to the start of the character that the cut would split.
      std::size_t at = cut;
      while (at > cut - 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      // With 44 letters and then a two-byte character, the cut at 45 falls on its second byte and
      // moves back to 44. If no character start is found within four bytes, the text is not valid
      // UTF-8 and the cut stays at 45, so the loop still moves on.
      if (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) cut = at;
    }
    words.push_back(encoded_word(text.substr(0, cut)));
    text.remove_prefix(cut);
  }
  return words;
}

std::string header_word(std::string_view text) { return is_ascii(text) ? std::string(text) : folded_words(text); }

std::string message_id_header_value(std::string_view message_id) {
  const std::string_view trimmed = text::trim_unicode(message_id);
  if (!trimmed.empty() && trimmed.front() == '<' && trimmed.back() == '>') return std::string(trimmed);
  return "<" + std::string(trimmed) + ">";
}

std::optional<std::string> rfc5322_date(std::int64_t epoch_ms) {
  using namespace std::chrono;
  // 0000-01-01T00:00:00Z and the last millisecond of 9999.
  constexpr std::int64_t kFirst = -62'167'219'200'000;
  constexpr std::int64_t kLast = 253'402'300'799'999;
  // Outside these years the four digits written below would not hold the year.
  if (epoch_ms < kFirst || epoch_ms > kLast) return std::nullopt;
  const sys_time<milliseconds> at{milliseconds{epoch_ms}};
  // Rounds down, not toward zero, so times before 1970 work: -1 ms is 23:59:59 on 31 December
  // 1969, not a negative time on 1 January.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{floor<seconds>(at - day)};
  std::string out;
  out += kWeekdays[weekday{day}.c_encoding()];
  out += ", ";
  // The day has no leading zero: 0 ms gives "Thu, 1 Jan 1970 00:00:00 +0000".
  out += std::to_string(static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonths[static_cast<unsigned>(date.month()) - 1];
  out += ' ';
  const int year = static_cast<int>(date.year());
  out += static_cast<char>('0' + year / 1000);
  out += static_cast<char>('0' + year / 100 % 10);
  append_two_digits(out, static_cast<unsigned>(year % 100));
  out += ' ';
  append_two_digits(out, static_cast<unsigned>(time.hours().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(time.minutes().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(time.seconds().count()));
  out += " +0000";
  return out;
}

HeaderField::HeaderField(std::string_view name) {
  text_.reserve(name.size() + 64);
  text_ += name;
  text_ += ": ";
  name_end_ = text_.size();
}

// Text may bring folds of its own, so the line start moves behind the last one. Appending 7
// characters with a break at 2 to a 9-character field gives 16 - 7 + 2 + 2 = 13.
void HeaderField::append(std::string_view text) {
  text_ += text;
  if (const std::size_t fold = text.rfind("\r\n"); fold != std::string_view::npos) {
    line_start_ = text_.size() - text.size() + fold + 2;
  }
}

// Does nothing while the value is empty, so the name never stands alone on its line. The next text
// appended must start with a blank.
void HeaderField::fold() {
  if (text_.size() == name_end_) return;
  text_ += "\r\n";
  line_start_ = text_.size();
}

// Moves the text out, so the field is finished once and not used afterwards.
std::string HeaderField::finish() && {
  text_ += "\r\n";
  return std::move(text_);
}

// Breaks only in front of blanks the value already has, so unfolding gives the value back
// unchanged. A value that fits within kMaxLineOctets stays on one line even beyond kFoldWidth.
// None means that a piece without a break is too long for a line.
std::optional<std::string> folded_unstructured(std::string_view name, std::string_view value) {
  HeaderField field(name);
  if (field.column() + value.size() <= kMaxLineOctets) {
    field.append(value);
    return std::move(field).finish();
  }
  // Pieces that start with the blanks before them; a fold goes in front of
  // a piece that holds more than blanks.
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = start;
    while (end < value.size() && is_blank(value[end])) ++end;
    // "ab  cd " splits into "ab", "  cd" and " ". The last piece gets no fold, as it would leave a
    // line of nothing but blanks.
    const bool only_blanks = end == value.size();
    while (end < value.size() && !is_blank(value[end])) ++end;
    const std::string_view piece = value.substr(start, end - start);
    if (start > 0 && !only_blanks && field.column() + piece.size() > kFoldWidth && is_blank(piece.front())) {
      field.fold();
    }
    if (field.column() + piece.size() > kMaxLineOctets) return std::nullopt;
    field.append(piece);
    start = end;
  }
  return std::move(field).finish();
}

std::string text_field(std::string_view name, std::string_view value) {
  if (is_ascii(value)) {
    if (auto folded = folded_unstructured(name, value)) return std::move(*folded);
  }
  HeaderField field(name);
  // Reached by text beyond ASCII and also by ASCII with a word too long for one line, since
  // encoded words can be split anywhere between characters.
  field.append(folded_words(value));
  return std::move(field).finish();
}

std::string address_list_field(std::string_view name, std::span<const std::string> addresses) {
  HeaderField field(name);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) {
      // The 2 stands for the comma and blank. Breaks come only after a comma, so an address is
      // never split, however long it is.
      if (field.column() + 2 + addresses[i].size() > kFoldWidth) {
        field.append(",");
        field.fold();
        field.append(" ");
      } else {
        field.append(", ");
      }
    }
    field.append(addresses[i]);
  }
  return std::move(field).finish();
}

std::string display_phrase(std::string_view name) {
  // Tested before the special characters, because encoded words are not recognised inside a quoted
  // string.
  if (!is_ascii(name)) return folded_words(name);
  return has_special(name) ? text::backslash_quoted(name) : std::string(name);
}

std::string from_field(std::string_view address, std::optional<std::string_view> display_name) {
  HeaderField field("From");
  if (!display_name || display_name->empty()) {
    field.append(address);
    return std::move(field).finish();
  }
  std::string phrase = display_phrase(*display_name);
  std::string tail = " <" + std::string(address) + ">";
  // Only an ASCII phrase can be too long here; other names are folded words already.
  if (is_ascii(*display_name) && field.column() + phrase.size() + tail.size() > kMaxLineOctets) {
    phrase = folded_words(*display_name);
  }
  field.append(phrase);
  if (field.column() + tail.size() > kFoldWidth && phrase.find("\r\n") != std::string::npos) {
    // The address goes on a line of its own after folded words.
    field.fold();
  }
  field.append(tail);
  return std::move(field).finish();
}

// Column is where the value starts on its line. The extra 1 keeps room for a character after the
// value.
std::string quoted_parameter(std::string_view value, std::size_t column) {
  if (is_ascii(value)) {
    std::string quoted = text::backslash_quoted(value);
    if (column + quoted.size() + 1 <= kMaxLineOctets) return quoted;
  }
  return "\"" + folded_words(value) + "\"";
}

// ---- Body parts ----

bool fits_7bit(std::string_view body, std::span<const std::string_view> boundaries) {
  std::size_t line_start = 0;
  const std::size_t size = body.size();
  auto line_ok = [&](std::size_t line_end) {
    if (line_end - line_start > kMaxLineOctets) return false;
    const std::string_view line = body.substr(line_start, line_end - line_start);
    // A reader takes a line that starts with two hyphens and the boundary as a delimiter, whatever
    // follows. With boundary "alt_0" the line "--alt_0xyz" therefore sends the body to base64 as
    // well.
    if (!line.starts_with("--")) return true;
    for (std::string_view boundary : boundaries)
      if (!boundary.empty() && line.substr(2).starts_with(boundary)) return false;
    return true;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80 || c == 0) return false;
    if (c == '\r') {
      if (i + 1 >= size || body[i + 1] != '\n') return false;
      if (!line_ok(i)) return false;
      ++i;
      line_start = i + 1;
    } else if (c == '\n') {
      return false;  // an LF without its CR
    }
  }
  // Checks the last line, which has no CRLF of its own. An empty body passes.
  return line_ok(size);
}

std::expected<void, std::string> write_text_part(MimeSink& sink, std::string_view content_type, std::string_view body,
                                                 std::span<const std::string_view> boundaries) {
  std::string headers = "Content-Type: ";
  headers += content_type;
  headers += "; charset=UTF-8\r\n";
  if (fits_7bit(body, boundaries)) {
    headers += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    if (auto w = sink.write(headers); !w) return w;
    if (auto w = sink.write(body); !w) return w;
    // This CRLF counts as part of the delimiter that follows, so the reader gets the body without
    // an added line end. The base64 way needs none, since its last line already ends in CRLF.
    return sink.write("\r\n");
  }
  headers += "Content-Transfer-Encoding: base64\r\n\r\n";
  if (auto w = sink.write(headers); !w) return w;
  return sink.write_base64_lines(body);
}

// Plain text comes before HTML because readers show the last alternative they support. The
// boundary should also be in boundaries, as only those are looked for in the bodies.
std::expected<void, std::string> write_alternative_body(MimeSink& sink, std::string_view boundary,
                                                        std::string_view plain_body,
                                                        std::optional<std::string_view> html_body,
                                                        std::span<const std::string_view> boundaries) {
  const std::string delimiter = "--" + std::string(boundary) + "\r\n";
  std::string head = "Content-Type: multipart/alternative; boundary=\"" + std::string(boundary) + "\"\r\n\r\n";
  head += delimiter;
  if (auto w = sink.write(head); !w) return w;
  if (auto w = write_text_part(sink, "text/plain", plain_body, boundaries); !w) return w;
  if (html_body) {
    if (auto w = sink.write(delimiter); !w) return w;
    if (auto w = write_text_part(sink, "text/html", *html_body, boundaries); !w) return w;
  }
  // Has to start a line, which holds because both forms of write_text_part end with CRLF.
  return sink.write("--" + std::string(boundary) + "--\r\n");
}

}  // namespace pimo::send
