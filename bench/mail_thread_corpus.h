// The mail of the reading-pane benchmarks: threads of twenty messages with
// plain bodies of 8 KB or HTML newsletters of 60 KB, written into the cache
// the core created, and the event-loop waits the benchmarks share.
#pragma once

#include <sqlite3.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app_core_root.h"

namespace pimo::bench::reading_corpus {

// Fills an existing SQLite mail cache with generated threads and gives benchmarks two ways to pump
// the Qt event loop while they wait. seed writes the rows, taking ids from threadID and messageID,
// so a benchmark can name a stored thread or message without querying for it. Message text comes
// from words, shaped by plainBody or htmlBody, and depends on nothing but the seed number, so runs
// see identical mail. The tables must exist before seed runs, because it inserts rows but creates
// no schema.
constexpr char kAccount[] = "acct-0";
constexpr int kMessages = 20;
constexpr int kTimed = 10;  // threads of each kind opened and timed
constexpr int kPlainBytes = 8 * 1024;
constexpr int kHtmlBytes = 60 * 1024;

enum class Kind { plain, html };

inline std::string threadID(Kind kind, int t) { return (kind == Kind::plain ? "plain-" : "html-") + std::to_string(t); }
// Message 19 of HTML thread 3 is "html-3-m19".
inline std::string messageID(Kind kind, int t, int k) { return threadID(kind, t) + "-m" + std::to_string(k); }

// Runs the event loop until `done` holds or 60 s pass; whether it held.
inline bool runUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asks once more, so a condition met during the last pass still counts after the time limit. The
  // predicate therefore has to tolerate repeated calls.
  return done();
}

// Pumps events for the full time with no early exit, unlike runUntil.
inline void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Returns at least the requested bytes: the last word and its separator may overshoot by up to
// eight.
inline std::string words(std::size_t bytes, std::size_t seed, const char* lineEnd) {
  static const char* list[] = {"meeting", "report", "quarter", "invoice", "travel", "review", "update", "schedule",
                               "project", "budget", "draft", "summary", "numbers", "plans", "team", "notes"};
  std::string out;
  std::size_t n = seed * 7919;
  std::size_t line = 0;
  while (out.size() < bytes) {
    // A 64-bit linear congruential step whose overflow wraps by design. The top four bits give an
    // index from 0 to 15, so the list must keep sixteen entries.
    const char* word = list[(n = n * 6364136223846793005ULL + 1442695040888963407ULL) >> 60];
    out += word;
    line += std::string_view(word).size() + 1;
    // The break follows the word that takes the count past 72, so a line can reach 80 visible
    // characters.
    if (line > 72) {
      out += lineEnd;
      line = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

// Fourteen paragraphs fill the body, fewer than the seed stride of 31, so neighbouring messages
// share no paragraph seed.
inline std::string plainBody(std::size_t seed) {
  std::string text;
  std::size_t paragraph = 0;
  while (text.size() < kPlainBytes) text += words(600, seed * 31 + paragraph++, "\n") + "\n\n";
  // The text is ASCII, so the cut cannot split a character.
  return text.substr(0, kPlainBytes);
}

// A newsletter of about 60 KB: a table layout with styled sections.
inline std::string htmlBody(std::size_t seed) {
  std::string html = "<html><head><style>td{font:14px sans-serif;padding:8px}h2{color:#235}</style></head><body>"
                     "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">";
  std::size_t section = 0;
  // Stops 600 bytes short because a section adds about 800, which keeps the result within a few
  // hundred bytes of the target.
  while (html.size() < kHtmlBytes - 600) {
    html += "<tr><td><h2>Section " + std::to_string(section) + "</h2><p>" + words(700, seed * 53 + section, " ") +
            "</p><p><a href=\"https://news.example.org/s" + std::to_string(section) + "\">Read more</a></p></td></tr>";
    ++section;
  }
  html += "</table></body></html>";
  return html;
}

// The threads, written into the cache the core created: eleven of each kind,
// twenty messages each, every body stored, nothing unread.
inline void seed(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the mailbox");
  bench::execSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* thread = nullptr;
  sqlite3_stmt* message = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                     "subject, snippet, time_label, unread, starred, has_attachment, body, internal_ts) "
                     "VALUES (?1, 'inbox', ?2, ?3, 'Sender', 'news@example.org', ?4, 'The latest news', 'Mon', 0, 0, "
                     "0, '', ?5)",
                     -1, &thread, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, "
                     "recipients_to, subject, snippet, body_text, body_html, label_ids, unread, has_attachment, "
                     "internal_ts) VALUES (?1, ?2, ?3, 'inbox', 'Sender', 'news@example.org', 'reader@bench.test', "
                     "?4, 'The latest news', ?5, ?6, 'INBOX', 0, 0, ?7)",
                     -1, &message, nullptr);
  // A failed prepare leaves its pointer null, for instance when a table is absent.
  if (!thread || !message) throw std::runtime_error(sqlite3_errmsg(db));
  std::int64_t ts = 1'700'000'000'000;
  for (Kind kind : {Kind::plain, Kind::html}) {
    for (int t = 0; t <= kTimed; ++t) {
      const std::string id = threadID(kind, t);
      const std::string subject = "Thread " + id;
      // The untimed thread (t == kTimed) is the oldest of its kind.
      const std::int64_t threadTs = ts - (t == kTimed ? 10'000'000 : 0) - t * 100'000;
      for (int k = 0; k < kMessages; ++k) {
        // Twenty messages fit in the stride of 100, so variants stay distinct within a kind:
        // html-3-m7 gets 1307.
        const std::size_t variant = static_cast<std::size_t>((kind == Kind::plain ? 0 : 1000) + t * 100 + k);
        const std::string text = kind == Kind::plain ? plainBody(variant) : "";
        const std::string html = kind == Kind::html ? htmlBody(variant) : "";
        const std::string mid = messageID(kind, t, k);
        sqlite3_bind_text(message, 1, mid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 3, kAccount, -1, SQLITE_STATIC);
        sqlite3_bind_text(message, 4, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 5, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 6, html.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 7, threadTs - (kMessages - 1 - k) * 1000);  // k = 19 is the newest
        if (sqlite3_step(message) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        // A stepped statement must be reset before it accepts new bindings.
        sqlite3_reset(message);
      }
      // The thread row points at its last message, whose timestamp equals threadTs.
      const std::string newest = messageID(kind, t, kMessages - 1);
      sqlite3_bind_text(thread, 1, kAccount, -1, SQLITE_STATIC);
      sqlite3_bind_text(thread, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(thread, 3, newest.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(thread, 4, subject.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(thread, 5, threadTs);
      if (sqlite3_step(thread) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(thread);
    }
    // Puts HTML threads 0 to 9 after plain threads 0 to 9 in newest-first order, since the plain
    // ones span 900,000. The two untimed threads follow at the end.
    ts -= 1'000'000;
  }
  // Both statements must be finalized, or sqlite3_close refuses to close the connection.
  sqlite3_finalize(thread);
  sqlite3_finalize(message);
  // The checkpoint needs the transaction committed first; ANALYZE then gathers planner statistics
  // from the full tables.
  bench::execSql(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
  sqlite3_close(db);
}

}  // namespace pimo::bench::reading_corpus
