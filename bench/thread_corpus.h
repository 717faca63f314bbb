// The mail corpus of the sync benchmarks: seed-fixed threads of 1-20
// messages with Western and RFC 2047 Chinese names, multipart/alternative
// bodies, a PDF attachment on about one message in six and newsletters
// (List-Unsubscribe, List-ID) on every fifth thread; about 6 KB a message.
// `write_thread_corpus` lays it out as Maildir files before the first login,
// each thread in the folder its index picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace pimo::bench {

// A small fixed-seed generator (xorshift64*).
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

inline std::string corpus_person(Rng& rng, std::size_t n) {
  static const char* western[] = {"Anna Schmidt", "James Miller", "Sofia Rossi", "Lucas Martin", "Emma Jones"};
  // Zhang San, Li Si, Wang Wu, Zhao Liu in UTF-8, encoded words.
  static const char* chinese[] = {"=?UTF-8?B?5byg5LiJ?=", "=?UTF-8?B?5p2O5Zub?=", "=?UTF-8?B?546L5LqU?=",
                                  "=?UTF-8?B?6LW15YWt?="};
  const bool cn = rng.below(3) == 0;
  std::string name = cn ? chinese[rng.below(4)] : western[rng.below(5)];
  return name + " <p" + std::to_string(n) + "@bench.pimo.test>";
}

inline std::string corpus_filler(Rng& rng, std::size_t bytes) {
  static const char* words[] = {"meeting", "report", "quarter", "invoice", "travel", "review", "update", "schedule",
                                "project", "budget", "draft", "summary"};
  std::string out;
  while (out.size() < bytes) {
    out += words[rng.below(12)];
    out += out.size() % 72 < 8 ? "\r\n" : " ";
  }
  return out;
}

// Message k of thread t.
inline std::string thread_corpus_message(Rng& rng, std::size_t t, std::size_t k, bool newsletter) {
  const std::string id = "t" + std::to_string(t) + "-" + std::to_string(k) + "@bench.pimo.test";
  std::string h = "From: " + corpus_person(rng, rng.below(500)) + "\r\nTo: " + corpus_person(rng, rng.below(500)) +
                  "\r\nSubject: " + std::string(k ? "Re: " : "") + "Thread " + std::to_string(t) +
                  "\r\nDate: Mon, 7 Dec 2026 10:" + std::to_string(10 + k % 50) + ":00 +0000\r\nMessage-ID: <" + id +
                  ">\r\nMIME-Version: 1.0\r\n";
  if (k > 0) {
    h += "In-Reply-To: <t" + std::to_string(t) + "-" + std::to_string(k - 1) + "@bench.pimo.test>\r\nReferences: <t" +
         std::to_string(t) + "-0@bench.pimo.test>\r\n";
  }
  if (newsletter) h += "List-Unsubscribe: <https://lists.bench.pimo.test/u>\r\nList-ID: <news.bench.pimo.test>\r\n";
  const bool attachment = rng.below(6) == 0;
  const std::string text = corpus_filler(rng, attachment ? 1800 : 2600);
  std::string alternative = "Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text +
                            "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + text +
                            "</p></body></html>\r\n--alt--\r\n";
  if (!attachment) return h + alternative;
  std::string blob;
  while (blob.size() < 1900) blob += "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+PgpzdHJlYW0K\r\n";
  return h + "Content-Type: multipart/mixed; boundary=mix\r\n\r\n--mix\r\n" + alternative +
         "--mix\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + blob + "--mix--\r\n";
}

// Message n of the corpus (0-based, in mailbox order) is the k-th of thread
// t; `each(t, n, text)` gets them in that order. One message in ten (n % 10
// == 0) is unseen.
inline void for_each_thread_corpus_message(
    std::size_t messages, const std::function<void(std::size_t, std::size_t, const std::string&)>& each) {
  Rng rng;
  std::size_t written = 0;
  for (std::size_t t = 0; written < messages; ++t) {
    const std::size_t size = 1 + rng.below(20);
    const bool newsletter = t % 5 == 0;
    for (std::size_t k = 0; k < size && written < messages; ++k, ++written)
      each(t, written, thread_corpus_message(rng, t, k, newsletter));
  }
}

// Writes `messages` corpus messages as Maildir files; thread t goes to the
// folder `folder_of(t)` gives (its cur/ must exist).
inline void write_thread_corpus(std::size_t messages,
                                const std::function<std::filesystem::path(std::size_t)>& folder_of) {
  for_each_thread_corpus_message(messages, [&](std::size_t t, std::size_t n, const std::string& text) {
    const bool seen = n % 10 != 0;
    auto name = std::to_string(1796000000 + n) + ".M" + std::to_string(n) + "P1.bench,S=" +
                std::to_string(text.size()) + (seen ? ":2,S" : ":2,");
    std::ofstream(folder_of(t) / "cur" / name, std::ios::binary) << text;
  });
}

}  // namespace pimo::bench
