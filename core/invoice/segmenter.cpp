/*
 * Cuts Chinese text into words with a frequency dictionary, and with a four-state hidden Markov
 * model where the dictionary finds only single characters. from_text loads both from one text
 * table. cut_precise takes the most probable route through the words that dag finds and hands
 * leftover single characters to cut_hmm and viterbi; cut_full lists the dictionary words of each
 * Chinese run, overlapping ones included. The pieces are views into the caller's text, which must
 * outlive them. instance() unpacks the linked-in table once and shares the result across the
 * process.
 */
#include "core/invoice/segmenter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

extern "C" {
// The bounds of the zlib-compressed table linked into the program; the end is one past the last
// byte.
extern const char pimo_segmenter_data_begin[];
extern const char pimo_segmenter_data_end[];
}

namespace pimo::invoice::segmenter {
namespace {

// Stands for the logarithm of a zero probability. It is finite, so sums that contain it can still
// be compared, which minus infinity would not allow.
constexpr double kMinLogP = -3.14e100;
// State indexes in byte order of their letters, so that a tie between two
// states is decided the same way as comparing the letters.
constexpr int kB = 0, kE = 1, kM = 2, kS = 3;
// The states each state may follow.
constexpr std::array<std::array<int, 2>, 4> kPrevious = {{{kE, kS}, {kB, kM}, {kM, kB}, {kS, kE}}};

std::optional<int> state_index(std::string_view s) {
  if (s == "B") return kB;
  if (s == "E") return kE;
  if (s == "M") return kM;
  if (s == "S") return kS;
  return std::nullopt;
}

// One code point at `at` (a malformed byte counts as one character).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  // The lead byte tells the length; 0 marks a byte that cannot start a sequence, such as a stray
  // continuation byte. Each failure below returns a length of 1, so callers always move forward.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > text.size()) return {0xFFFD, 1};
  if (len == 1) return {b0, 1};
  // The mask keeps the payload bits of the lead byte, 0x0F for three bytes. E4 B8 AD gives 0x4,
  // then 0x138, then 0x4E2D.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// Byte offsets into the decoded text, with `end` exclusive, so that slices by character need no
// second decoding.
struct CharSpan {
  std::size_t begin, end;
  char32_t cp;
};

std::vector<CharSpan> chars_of(std::string_view text) {
  std::vector<CharSpan> out;
  out.reserve(text.size() / 2 + 1);
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, len] = decode_at(text, at);
    out.push_back({at, at + len, cp});
    at += len;
  }
  return out;
}

// This one range decides what goes to the dictionary and model as Chinese; ideographs outside it
// are treated like any other symbol.
bool is_han(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FD5; }
bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}
// Characters of the runs the precise mode cuts with the dictionary.
bool is_precise_word_char(char32_t cp) {
  return is_han(cp) || is_ascii_alnum(cp) || cp == '+' || cp == '#' || cp == '&' || cp == '.' || cp == '_' ||
         cp == '%' || cp == '-';
}
// Characters the full mode keeps outside Chinese runs.
bool is_full_kept_char(char32_t cp) { return is_ascii_alnum(cp) || cp == '+' || cp == '#' || cp == '\n'; }
bool is_space(char32_t cp) {
  return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v' || cp == 0x3000 ||
         cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x1680 ||
         cp == 0x202F || cp == 0x205F || cp == 0x85;
}

// `to` must be greater than `from`, since the last character is read at `to - 1`.
std::string_view slice(std::string_view text, const std::vector<CharSpan>& chars, std::size_t from, std::size_t to) {
  // Characters [from, to) of `chars`.
  return text.substr(chars[from].begin, chars[to - 1].end - chars[from].begin);
}

// Splits `text` into maximal runs of characters for which `in_run` holds and
// calls `run(view, true)` for them and `run(view, false)` for each gap.
template <class Pred, class F>
void split_runs(std::string_view text, Pred in_run, F run) {
  const auto chars = chars_of(text);
  std::size_t i = 0;
  while (i < chars.size()) {
    const bool inside = in_run(chars[i].cp);
    std::size_t j = i + 1;
    while (j < chars.size() && in_run(chars[j].cp) == inside) ++j;
    // The two iterators carry offsets relative to the whole `text`, not to the view passed beside
    // them; a callback that slices its view must subtract the first one's `begin`.
    run(slice(text, chars, i, j), inside, chars.begin() + static_cast<std::ptrdiff_t>(i),
        chars.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
}

// The whole text must be a number: "1.5x" gives none rather than 1.5.
std::optional<double> parse_double(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unpacks a complete zlib stream, or throws when it is damaged or cut short.
std::string inflate_all(const char* begin, const char* end) {
  std::string out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("segmenter data: inflateInit failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(begin));
  zs.avail_in = static_cast<uInt>(end - begin);
  int rc = Z_OK;
  std::size_t have = 0;
  out.resize(std::size_t(end - begin) * 3);
  while (rc != Z_STREAM_END) {
    // Doubling when full means inflate always has room to write. An input that ends early
    // therefore comes back as an error code and throws below, instead of looping.
    if (have == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&zs, Z_NO_FLUSH);
    // `have` is the number of bytes written so far. The output pointer is set again from it on
    // each round, because a resize may move the buffer.
    have = out.size() - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("segmenter data: inflate failed");
    }
  }
  inflateEnd(&zs);
  out.resize(have);
  return out;
}

}  // namespace

// Slot counts are powers of two and at least twice the entries: 100 entries need 256 slots, as 128
// is less than 200.
void WordTable::reserve(std::size_t entries) {
  std::size_t slots = 16;
  while (slots < 2 * entries) slots *= 2;
  if (slots > slots_.size()) grow(slots);
}

// The mask replaces a modulo and works only for a power of two. The table must have slots:
// operator[] grows an empty one first and find returns early.
std::size_t WordTable::home(std::string_view key) const {
  return std::hash<std::string_view>{}(key) & (slots_.size() - 1);
}

// Places each entry again by linear probing, since its home depends on the slot count. Keys are
// already distinct, so they need no comparison. References handed out by operator[] do not survive
// this.
void WordTable::grow(std::size_t slots) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots));
  for (const Slot& slot : old) {
    if (!slot.data) continue;
    std::size_t at = home(std::string_view(slot.data, slot.size));
    while (slots_[at].data) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
  }
}

// Finds the key or adds it with value 0. The slot keeps a pointer to the key's bytes, not a copy,
// so they must outlive the table. Growth happens before the probe, keeping at least half of the
// slots empty so that the loop ends.
std::uint32_t& WordTable::operator[](std::string_view key) {
  if (2 * (used_ + 1) > slots_.size()) grow(std::max<std::size_t>(16, 2 * slots_.size()));
  std::size_t at = home(key);
  for (;; at = (at + 1) & (slots_.size() - 1)) {
    Slot& slot = slots_[at];
    if (!slot.data) break;
    if (std::string_view(slot.data, slot.size) == key) return slot.value;
  }
  ++used_;
  slots_[at] = Slot{key.data(), static_cast<std::uint32_t>(key.size()), 0};
  return slots_[at].value;
}

// Null means the key is absent; a pointer to 0 means it is present with value 0, a difference dag
// depends on. The first empty slot on the probe path proves absence.
const std::uint32_t* WordTable::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[at];
    if (!slot.data) return nullptr;
    if (std::string_view(slot.data, slot.size) == key) return &slot.value;
  }
}

// Reads lines of the forms "word TEXT FREQ", "start STATE LOGP", "trans FROM TO LOGP" and "emit
// STATE CHAR LOGP". The first malformed line fails the whole load with its number.
std::expected<Segmenter, std::string> Segmenter::from_text(std::string text) {
  Segmenter s;
  // The text lives behind a pointer because prefixes_ holds views into it: moving the Segmenter
  // then leaves the characters where they are.
  s.data_ = std::make_unique<std::string>(std::move(text));
  // The words and their prefixes are about 1.3 entries a line (498k
  // entries of 384k lines in the data linked in).
  s.prefixes_.reserve(static_cast<std::size_t>(std::count(s.data_->begin(), s.data_->end(), '\n')) * 13 / 10);
  // Transitions and start states that the data does not name keep this floor.
  for (auto& row : s.trans_) row.fill(kMinLogP);
  s.start_.fill(kMinLogP);
  std::string_view all(*s.data_);
  double total = 0;
  std::size_t line_no = 0;
  auto fail = [&](std::string_view what) {
    return std::unexpected("segmenter data line " + std::to_string(line_no) + ": " + std::string(what));
  };
  while (!all.empty()) {
    ++line_no;
    const auto nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
    // Empty lines are skipped but still counted, so reported numbers match the text.
    if (line.empty()) continue;
    const auto sp = line.find(' ');
    const auto kind = line.substr(0, sp);
    const auto rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    // The value follows the last space, so a word may itself contain spaces.
    const auto last = rest.rfind(' ');
    if (last == std::string_view::npos || last == 0) return fail("too few fields");
    const auto head = rest.substr(0, last);
    const auto value = rest.substr(last + 1);
    if (kind == "word") {
      std::uint32_t freq = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), freq);
      if (ec != std::errc() || p != value.data() + value.size()) return fail("bad frequency");
      // Replaces the 0 that a longer word may have left here when it registered this text as a
      // prefix.
      s.prefixes_[head] = freq;
      total += freq;
      ++s.words_;
      // Registers every shorter prefix that ends on a character boundary. For ABC these are A and
      // AB: new ones get 0, and one that is already a word keeps its frequency.
      for (std::size_t at = 0; at < head.size();) {
        at += decode_at(head, at).second;
        if (at < head.size()) (void)s.prefixes_[head.substr(0, at)];
      }
      continue;
    }
    const auto logp = parse_double(value);
    if (!logp) return fail("bad probability");
    if (kind == "start") {
      const auto st = state_index(head);
      if (!st) return fail("bad state");
      s.start_[*st] = *logp;
    } else if (kind == "trans") {
      const auto mid = head.find(' ');
      const auto from = state_index(head.substr(0, mid));
      const auto to = mid == std::string_view::npos ? std::nullopt : state_index(head.substr(mid + 1));
      if (!from || !to) return fail("bad state");
      s.trans_[*from][*to] = *logp;
    } else if (kind == "emit") {
      const auto mid = head.find(' ');
      const auto st = state_index(head.substr(0, mid));
      if (!st || mid == std::string_view::npos) return fail("bad state");
      const auto ch = head.substr(mid + 1);
      const auto [cp, len] = decode_at(ch, 0);
      if (ch.empty() || len != ch.size()) return fail("bad character");
      s.emit_[*st][cp] = *logp;
    } else {
      return fail("unknown record");
    }
  }
  // Without any frequencies the total is taken as 1, whose logarithm is 0, in place of the
  // logarithm of 0.
  s.log_total_ = std::log(total > 0 ? total : 1);
  return s;
}

// Returns 0 both for an unknown text and for one that is merely the prefix of a word.
std::uint32_t Segmenter::frequency(std::string_view word) const {
  const std::uint32_t* freq = prefixes_.find(word);
  return freq ? *freq : 0;
}

// Leaves out pure prefixes and sorts, because the table yields entries in hash order. The views
// point into the Segmenter's own data, not into the caller's text.
std::vector<std::string_view> Segmenter::words() const {
  std::vector<std::string_view> out;
  out.reserve(words_);
  prefixes_.for_each([&](std::string_view word, std::uint32_t freq) {
    if (freq > 0) out.push_back(word);
  });
  std::sort(out.begin(), out.end());
  return out;
}

// For each character k, lists in ascending order the last characters of the words that start at k.
// If characters 0 to 1 and 0 to 2 are words but 0 alone is not, entry 0 is {1, 2}.
std::vector<std::vector<std::size_t>> Segmenter::dag(std::string_view run, const std::vector<Char>& chars) const {
  std::vector<std::vector<std::size_t>> out(chars.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    for (std::size_t i = k; i < chars.size(); ++i) {
      const auto frag = run.substr(chars[k].begin, chars[i].end - chars[k].begin);
      const std::uint32_t* freq = prefixes_.find(frag);
      // Every prefix of a word is in the table, so once a fragment is missing no longer word can
      // start at k.
      if (!freq) break;
      if (*freq > 0) out[k].push_back(i);
    }
    // A character that starts no word stands for itself, so no list is empty and a route exists
    // from every position.
    if (out[k].empty()) out[k].push_back(k);
  }
  return out;
}

// Labels each character as beginning, middle or end of a word, or as a word of its own, choosing
// the most probable sequence, and appends the words it marks out.
void Segmenter::viterbi(std::string_view run, std::vector<std::string_view>& out) const {
  std::vector<Char> chars;
  for (std::size_t at = 0; at < run.size();) {
    auto [cp, len] = decode_at(run, at);
    chars.push_back({at, at + len, cp});
    at += len;
  }
  if (chars.empty()) return;
  const std::size_t n = chars.size();
  auto emit = [&](int state, char32_t cp) {
    const auto it = emit_[state].find(cp);
    return it == emit_[state].end() ? kMinLogP : it->second;
  };
  std::vector<std::array<double, 4>> v(n);
  std::vector<std::array<int, 4>> back(n);
  // The first character has no predecessor, so its score is the start probability plus the
  // emission.
  for (int y = 0; y < 4; ++y) v[0][y] = start_[y] + emit(y, chars[0].cp);
  for (std::size_t t = 1; t < n; ++t) {
    for (int y = 0; y < 4; ++y) {
      const double em = emit(y, chars[t].cp);
      double best = 0;
      int from = -1;
      for (int y0 : kPrevious[y]) {
        const double p = v[t - 1][y0] + trans_[y0][y] + em;
        // The first candidate is taken whatever its score, so the initial 0 in `best` is not a
        // threshold. On a tie the higher state index wins, which makes the order within kPrevious
        // irrelevant.
        if (from < 0 || p > best || (p == best && y0 > from)) {
          best = p;
          from = y0;
        }
      }
      v[t][y] = best;
      back[t][y] = from;
    }
  }
  // A word can finish only in E or S, so the other two are not considered. S wins a tie, in line
  // with the rule above.
  int state = (v[n - 1][kS] >= v[n - 1][kE]) ? kS : kE;
  std::vector<int> states(n);
  // Follows the stored predecessors from the last character to the first; back[0] is never filled
  // in, hence the guard.
  for (std::size_t t = n; t-- > 0;) {
    states[t] = state;
    if (t > 0) state = back[t][state];
  }
  // States B E S over three characters give two words, characters 0 to 1 and character 2. M needs
  // no action, as it lies between a B and its E.
  std::size_t begin = 0, next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (states[i] == kB) {
      begin = i;
    } else if (states[i] == kE) {
      out.push_back(run.substr(chars[begin].begin, chars[i].end - chars[begin].begin));
      next = i + 1;
    } else if (states[i] == kS) {
      out.push_back(run.substr(chars[i].begin, chars[i].end - chars[i].begin));
      next = i + 1;
    }
  }
  if (next < n) out.push_back(run.substr(chars[next].begin));
}

// Sends only Chinese stretches to the model; "ab-12" comes out as "ab", "-" and "12".
std::vector<std::string_view> Segmenter::cut_hmm(std::string_view text) const {
  std::vector<std::string_view> out;
  split_runs(text, is_han, [&](std::string_view piece, bool han, auto, auto) {
    if (han) {
      viterbi(piece, out);
      return;
    }
    // Letters and digits stay together; every other stretch is one piece.
    split_runs(piece, is_ascii_alnum, [&](std::string_view p, bool, auto, auto) { out.push_back(p); });
  });
  return out;
}

// Works in two passes: scoring from right to left to find the best route, then walking it from
// left to right to give out the words.
void Segmenter::cut_run_precise(std::string_view run, std::vector<std::string_view>& out) const {
  std::vector<Char> chars;
  for (std::size_t at = 0; at < run.size();) {
    auto [cp, len] = decode_at(run, at);
    chars.push_back({at, at + len, cp});
    at += len;
  }
  const std::size_t n = chars.size();
  const auto graph = dag(run, chars);
  // The best route from each character to the end: its log probability and
  // the last character of its first word.
  std::vector<std::pair<double, std::size_t>> route(n + 1, {0.0, 0});
  // Goes backwards because each choice needs the finished score of the text after the word. The
  // extra entry at n stands for the empty rest and scores 0.
  for (std::size_t idx = n; idx-- > 0;) {
    std::optional<std::pair<double, std::size_t>> best;
    for (std::size_t x : graph[idx]) {
      const auto f = frequency(run.substr(chars[idx].begin, chars[x].end - chars[idx].begin));
      // Adds log(f / total), with an unknown character counted as frequency 1. With a total of
      // 10000, two words of frequency 100 score about -9.21 and one word of 50 about -5.30, so the
      // single word wins.
      const double p = std::log(f > 0 ? double(f) : 1.0) - log_total_ + route[x + 1].first;
      const std::pair<double, std::size_t> candidate{p, x};
      // Pairs compare by score and then by end position, so the longer word wins a tie.
      if (!best || candidate > *best) best = candidate;
    }
    route[idx] = *best;
  }
  // The start of a row of consecutive single-character steps that are held back; flush gives them
  // out up to `to`, exclusive.
  std::optional<std::size_t> buf_from;
  auto flush = [&](std::size_t to) {
    if (!buf_from) return;
    const std::size_t from = *buf_from;
    buf_from.reset();
    const auto buf = run.substr(chars[from].begin, chars[to - 1].end - chars[from].begin);
    // If the row as a whole is a dictionary word, the route has already preferred single
    // characters to it, so they stay single. Otherwise the model may join them into words the
    // dictionary lacks.
    if (to - from == 1 || frequency(buf) > 0) {
      for (std::size_t i = from; i < to; ++i) out.push_back(run.substr(chars[i].begin, chars[i].end - chars[i].begin));
      return;
    }
    const auto guessed = cut_hmm(buf);
    out.insert(out.end(), guessed.begin(), guessed.end());
  };
  for (std::size_t x = 0; x < n;) {
    const std::size_t y = route[x].second + 1;
    if (y - x == 1) {
      if (!buf_from) buf_from = x;
    } else {
      // The held characters come before this word in the text, so they must be given out first.
      flush(x);
      out.push_back(run.substr(chars[x].begin, chars[y - 1].end - chars[x].begin));
    }
    x = y;
  }
  // Gives out a row that reaches the end of the run, which no longer word has flushed.
  flush(n);
}

// If AB, ABC and BC are words and no single character is, the run ABC gives AB, ABC and BC; C is
// not repeated, because a word already covers it.
void Segmenter::cut_run_full(std::string_view run, std::vector<std::string_view>& out) const {
  std::vector<Char> chars;
  for (std::size_t at = 0; at < run.size();) {
    auto [cp, len] = decode_at(run, at);
    chars.push_back({at, at + len, cp});
    at += len;
  }
  const auto graph = dag(run, chars);
  std::optional<std::size_t> covered;  // the last character of the words given so far
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const auto& ends = graph[k];
    // A character with one possible end is given here only if no word given before reaches it.
    // This is how characters that belong to no word still appear.
    if (ends.size() == 1 && (!covered || k > *covered)) {
      out.push_back(run.substr(chars[k].begin, chars[ends[0]].end - chars[k].begin));
      covered = ends[0];
      continue;
    }
    for (std::size_t j : ends) {
      // Leaves out the single character itself, even when it is a dictionary word, because longer
      // words start there or earlier ones cover it.
      if (j > k) {
        out.push_back(run.substr(chars[k].begin, chars[j].end - chars[k].begin));
        covered = j;
      }
    }
  }
}

// Outside Chinese runs only stretches of kept characters come out, each in one piece; the rest is
// dropped, so the pieces do not add up to the text.
std::vector<std::string_view> Segmenter::cut_full(std::string_view text) const {
  std::vector<std::string_view> out;
  split_runs(text, is_han, [&](std::string_view piece, bool han, auto, auto) {
    if (han) {
      cut_run_full(piece, out);
      return;
    }
    split_runs(piece, is_full_kept_char, [&](std::string_view p, bool kept, auto, auto) {
      if (kept) out.push_back(p);
    });
  });
  return out;
}

// Unlike the full mode this loses and repeats nothing: the pieces in order give back the input,
// white space and malformed bytes included.
std::vector<std::string_view> Segmenter::cut_precise(std::string_view text) const {
  std::vector<std::string_view> out;
  split_runs(text, is_precise_word_char, [&](std::string_view piece, bool word, auto first, auto last) {
    if (word) {
      cut_run_precise(piece, out);
      return;
    }
    // White space comes out in runs, every other character alone.
    for (auto it = first; it != last;) {
      auto end = it + 1;
      if (is_space(it->cp))
        while (end != last && is_space(end->cp)) ++end;
      out.push_back(piece.substr(it->begin - first->begin, (end - 1)->end - it->begin));
      it = end;
    }
  });
  return out;
}

namespace {
std::once_flag g_once;
// Atomic because is_built reads it without going through the once flag.
std::atomic<const Segmenter*> g_instance{nullptr};
}  // namespace

// The first call unpacks and parses the table while concurrent callers wait. If that throws, the
// once flag stays unset and the next call tries again.
const Segmenter& instance() {
  std::call_once(g_once, [] {
    auto built = Segmenter::from_text(inflate_all(pimo_segmenter_data_begin, pimo_segmenter_data_end));
    if (!built) throw std::runtime_error(built.error());
    // Lives as long as the process; nothing owns it.
    g_instance.store(new Segmenter(std::move(*built)), std::memory_order_release);
  });
  return *g_instance.load(std::memory_order_acquire);
}

// Lets a caller pay the cost of the first build ahead of the first cut.
void preload() { (void)instance(); }

// Only looks; it neither starts a build nor waits for one in progress.
bool is_built() { return g_instance.load(std::memory_order_acquire) != nullptr; }

}  // namespace pimo::invoice::segmenter
