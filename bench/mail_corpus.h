// The large local mailbox the mail benchmarks read: PIMO_MAIL_BENCH_MESSAGES
// messages (default 1,000,000) in 30 % as many threads over 3 accounts, built
// once per run in a private temporary folder. Subjects, snippets and bodies
// are drawn from a fixed-seed vocabulary with Zipf-like frequencies (so rare,
// medium and common words exist), senders vary, and the full-text rows are
// written by the store's own writer in batches.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db.h"

namespace pimo::bench {

// Thread t belongs to the account at index t % 3. The batch array and the flush loop in
// corpus_mailbox also use a literal 3, so a change in the number of accounts must reach those
// places too.
inline constexpr const char* kCorpusAccounts[] = {"acct-0", "acct-1", "acct-2"};
inline constexpr std::size_t kVocabularySize = 20'000;

inline std::filesystem::path corpus_root() {
  namespace fs = std::filesystem;
  static const fs::path root = [] {
    // The process id keeps concurrent benchmark runs apart; a folder left behind under the same id
    // is removed before the new one is made.
    auto p = fs::temp_directory_path() / ("pimo-mail-bench-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    // std::atexit takes a plain function pointer, so the lambda can't capture p and builds the
    // path again. The two expressions must stay identical, or the folder outlives the process.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("pimo-mail-bench-" + std::to_string(::getpid()))); });
    return p;
  }();
  return root;
}

inline std::int64_t corpus_message_count() {
  const char* n = std::getenv("PIMO_MAIL_BENCH_MESSAGES");
  const std::int64_t v = n ? std::atoll(n) : 1'000'000;
  // Text that is not a number reads as 0 and so gets the default, as does any count up to 1000.
  // The mailbox therefore always has room for the 50 messages of its first thread.
  return v > 1000 ? v : 1'000'000;
}

// The word of frequency rank `rank` (0 is the most common): letters only,
// distinct for every rank.
inline std::string corpus_word(std::size_t rank) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                                    "do", "fe", "gu", "hi", "jo", "be", "cu", "wa", "xi", "yo"};
  std::string word;
  // Writes rank + 20 in base 20, lowest digit first, one syllable a digit. The offset gives even
  // rank 0 two syllables: 20 has the digits 0 and 1, hence "kalo"; rank 25 gives 45, digits 5 and
  // 2, hence "sami". Words stay distinct because the syllables differ and all have two letters.
  std::size_t n = rank + 20;
  while (n > 0) {
    word += syllables[n % 20];
    n /= 20;
  }
  return word;
}

// Draws word ranks with probability proportional to 1 / (rank + 1).
class ZipfWords {
 public:
  ZipfWords() {
    double sum = 0;
    cumulative_.reserve(kVocabularySize);
    for (std::size_t k = 0; k < kVocabularySize; ++k) {
      sum += 1.0 / static_cast<double>(k + 1);
      cumulative_.push_back(sum);
    }
    // Dividing by the total turns the running sums into a cumulative distribution that ends at 1,
    // which text() can search with a number from 0 to 1.
    for (auto& c : cumulative_) c /= sum;
    for (std::size_t k = 0; k < kVocabularySize; ++k) words_.push_back(corpus_word(k));
  }
  std::string text(std::mt19937_64& rng, int count) const {
    std::string out;
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < count; ++i) {
      const double u = unit(rng);
      // The first entry not below u is the drawn rank. The sum of the weights is about 10.48, so
      // rank 0 ends near 0.095 and rank 1 near 0.143; u = 0.12 gives rank 1. The clamp below keeps
      // the index inside words_.
      const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
      const std::size_t rank = std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()), kVocabularySize - 1);
      if (!out.empty()) out += ' ';
      out += words_[rank];
    }
    return out;
  }

 private:
  std::vector<double> cumulative_;
  std::vector<std::string> words_;
};

// Builds the mailbox (with its full-text rows when `full_text`) and points
// the core's database at it.
inline const std::filesystem::path& corpus_mailbox(bool full_text = false) {
  // Built once per process: the first call's full_text decides whether full-text rows exist, and
  // later calls return the same path whatever they pass.
  static const std::filesystem::path path = [full_text] {
    auto p = corpus_root() / "mail_cache.db";
    auto made = db::create_fresh_database(p);
    if (!made) throw std::runtime_error(made.error());
    auto opened = db::Connection::open(p);
    if (!opened) throw std::runtime_error(opened.error().text());
    auto& c = **opened;
    (void)c.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    const std::int64_t messages = corpus_message_count();
    const std::int64_t threads = messages * 3 / 10;
    // All random choices share this one generator, so an added, removed or moved draw changes
    // everything generated after it.
    std::mt19937_64 rng(11);
    const ZipfWords words;
    // Repeated entries act as weights: four threads in ten land in the inbox, two in the archive
    // and one in each other folder.
    const char* folders[] = {"inbox", "inbox", "inbox", "inbox", "archive", "archive", "sent", "trash", "spam", "imap:projects"};
    const char* labels[] = {"INBOX", "INBOX,UNREAD", "INBOX,Work", "IMPORTANT", "Work,Travel", ""};
    // Thread ids waiting for their full-text rows, kept per account because the writer takes one
    // account at a time.
    std::set<std::string> batch[3];
    const auto flush = [&] {
      for (int a = 0; a < 3; ++a) {
        if (full_text && !batch[a].empty()) {
          auto done = db::refresh_thread_fts_targets(c, kCorpusAccounts[a], batch[a]);
          if (!done) throw std::runtime_error(done.error());
        }
        // Cleared even without full text, so the sets don't grow with the mailbox.
        batch[a].clear();
      }
    };
    (void)c.exec("BEGIN");
    // Limits the messages of later threads: each gets 3 or 4 while more than 50 of the requested
    // count remain, then none, so the total never exceeds the request.
    std::int64_t written = 0;
    for (std::int64_t t = 0; t < threads; ++t) {
      const int a = static_cast<int>(t % 3);
      const std::string account = kCorpusAccounts[a];
      const std::string thread = "t" + std::to_string(t);
      // Threads 0 and 1 share a timestamp, and 2 and 3 share one a second older. Neighbours belong
      // to different accounts, so the ties fall across accounts.
      const std::int64_t ts = 1'700'000'000'000 - (t / 2) * 1000;  // pairs of equal timestamps
      // The first thread of acct-0 holds 50 messages with attachments.
      const std::int64_t per = t == 0 ? 50 : (messages - 50 - written > 0 ? 3 + (rng() % 10 < 3 ? 1 : 0) : 0);
      // Drawn once per thread, so the thread row and its messages agree.
      const bool unread = rng() % 4 == 0;
      const char* folder = folders[rng() % 10];
      const std::string sender = "user" + std::to_string(rng() % 5000) + "@host" + std::to_string(rng() % 50) + ".example";
      const std::string subject = words.text(rng, 4);
      const std::string snippet = words.text(rng, 8);
      (void)c.execute("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                      "subject, snippet, time_label, unread, starred, has_attachment, body, internal_ts) "
                      "VALUES (?1, ?2, ?3, ?4, 'Sender', ?5, ?6, ?7, 'Mon', ?8, ?9, ?10, '', ?11)",
                      account, folder, thread, thread + "-0", sender, subject, snippet, unread ? 1 : 0,
                      rng() % 20 == 0 ? 1 : 0, t == 0 ? 1 : 0, ts);
      // Message 0 carries the thread's timestamp and each later one is a millisecond older.
      // Sender, subject and snippet repeat the thread's; body and labels are drawn anew.
      for (std::int64_t m = 0; m < per; ++m) {
        const std::string id = account + "-" + thread + "-" + std::to_string(m);
        (void)c.execute("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, "
                        "subject, snippet, body_text, label_ids, unread, has_attachment, internal_ts) "
                        "VALUES (?1, ?2, ?3, ?4, 'Sender', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                        id, thread, account, folder, sender, subject, snippet, words.text(rng, 20), labels[rng() % 6],
                        unread ? 1 : 0, t == 0 ? 1 : 0, ts - m);
        if (t == 0) {
          (void)c.execute("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, "
                          "size_bytes) VALUES (?1, ?2, ?3, ?4, 'a.pdf', 1000)",
                          id + "_att_0", id, thread, account);
        }
        ++written;
      }
      batch[a].insert(thread);
      // Runs before the commit check below; 50,000 is a multiple of 2,000, so each periodic commit
      // includes the full-text rows of all its threads.
      if (t % 2'000 == 1'999) flush();
      if (t % 50'000 == 49'999) (void)c.exec("COMMIT; BEGIN");
    }
    // Writes the threads left since the last full batch, while the transaction is still open.
    flush();
    (void)c.exec("COMMIT");
    (void)c.exec("PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
    ::setenv("PIMO_MAIL_DB_PATH", p.c_str(), 1);
    return p;
  }();
  return path;
}

}  // namespace pimo::bench
