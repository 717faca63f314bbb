// The Chinese word segmenter: a word list with frequencies and a
// hidden Markov model over the four character states B, M, E, S (begin,
// middle, end of a word, single-character word).
//
// Two ways of cutting a text:
// - full: every dictionary word found in each run of Chinese characters,
//   overlapping words included, in text order; a character that starts no
//   word and lies inside no word already given comes out alone. Runs of
//   ASCII letters and digits come out whole; other characters (spaces,
//   punctuation) are dropped.
// - precise: the most likely sequence of words without overlaps (the
//   maximum-probability route through the graph of dictionary words), with
//   the model's Viterbi guess for runs of characters that form no dictionary
//   word. Spaces and punctuation come out as words of their own.
//
// The words are views into the text cut. The process-wide segmenter is
// built from the data linked into the core on first use; later callers wait
// for the build, and it is read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pimo::invoice::segmenter {

// The dictionary's words and their prefixes, each with its frequency (0 for
// a prefix that is no word): one open-addressing table of views into the
// data, without an allocation per entry. Every process that creates a core
// builds it, so building it is part of every start.
class WordTable {
 public:
  // Room for `entries` without growing.
  void reserve(std::size_t entries);
  // The frequency of `key`, made 0 when the table did not hold it.
  std::uint32_t& operator[](std::string_view key);
  // The frequency of `key`, or none when the table does not hold it.
  const std::uint32_t* find(std::string_view key) const;
  // Every entry, in no particular order.
  template <class F>
  void for_each(F f) const {
    for (const Slot& slot : slots_)
      if (slot.data) f(std::string_view(slot.data, slot.size), slot.value);
  }

 private:
  struct Slot {
    const char* data = nullptr;  // none: the slot is free
    std::uint32_t size = 0;
    std::uint32_t value = 0;
  };
  std::size_t home(std::string_view key) const;
  void grow(std::size_t slots);

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::size_t used_ = 0;
};

class Segmenter {
 public:
  // Reads the data text, one record a line (see tools/segmenter_data.py):
  //   start STATE LOGP | trans FROM TO LOGP | emit STATE CHAR LOGP | word WORD FREQ
  // Failure: "segmenter data line N: " and what is wrong.
  static std::expected<Segmenter, std::string> from_text(std::string text);

  std::vector<std::string_view> cut_full(std::string_view text) const;
  std::vector<std::string_view> cut_precise(std::string_view text) const;
  // The model alone over `text` (Chinese runs by Viterbi, ASCII runs whole).
  std::vector<std::string_view> cut_hmm(std::string_view text) const;

  std::size_t word_count() const { return words_; }
  // The frequency of a dictionary word (0 when it is none).
  std::uint32_t frequency(std::string_view word) const;
  // Every dictionary word, in byte order.
  std::vector<std::string_view> words() const;

 private:
  Segmenter() = default;
  struct Char {
    std::size_t begin;
    std::size_t end;
    char32_t cp;
  };
  // Each character's list of word ends (inclusive character indexes).
  std::vector<std::vector<std::size_t>> dag(std::string_view run, const std::vector<Char>& chars) const;
  void cut_run_precise(std::string_view run, std::vector<std::string_view>& out) const;
  void cut_run_full(std::string_view run, std::vector<std::string_view>& out) const;
  void viterbi(std::string_view run, std::vector<std::string_view>& out) const;

  std::unique_ptr<std::string> data_;  // the words below are views into it
  WordTable prefixes_;  // words and their prefixes (0)
  std::size_t words_ = 0;
  double log_total_ = 0;
  std::array<double, 4> start_{};
  std::array<std::array<double, 4>, 4> trans_{};
  std::array<std::unordered_map<char32_t, double>, 4> emit_;
};

// The process-wide segmenter over the data linked into the core.
const Segmenter& instance();
// Builds it now, or waits for a build under way (a core's start runs this on
// the blocking pool, so that neither the start nor the first search waits
// for the dictionary).
void preload();
// Whether the process-wide segmenter is built; false while a build runs.
bool is_built();

}  // namespace pimo::invoice::segmenter
