// The thread rows of the mail store (mail_threads) and their full-text rows
// (mail_threads_fts), beside the whole full-text refresh of core/db.h.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/db.h"

namespace pimo::db {

// The order of a thread's messages, newest first, as its conversation
// shows them: the arrival time (internal_ts, the server's INTERNALDATE),
// then the Date header's moment (date_ts; a message without one comes
// before every message with one), then the message's key. Whatever names a
// thread's newest message (its row, its newest labels, the body to fetch
// first, a rebuilt row) orders by it. `table` is the name mail_messages has
// in the statement, or empty.
std::string newest_message_first(std::string_view table = {});
// The same order, oldest first.
std::string oldest_message_first(std::string_view table = {});

// Whether the message of a projection upsert's row (excluded) takes over the
// display columns of the stored thread row: it arrived after the thread's
// newest, or at the same time and does not come before the message the row
// shows in the order of newest_message_first. Both Date moments are read
// from their message rows, which the writers store before the thread row;
// a message without a stored row takes over, as one the row no longer
// holds gives way.
inline constexpr std::string_view kThreadProjectionTakesOver =
    "(excluded.internal_ts > mail_threads.internal_ts OR (excluded.internal_ts = mail_threads.internal_ts AND "
    "NOT EXISTS (SELECT 1 FROM mail_messages shown, mail_messages incoming "
    "WHERE shown.account_id = excluded.account_id AND shown.message_id = mail_threads.message_id "
    "AND incoming.account_id = excluded.account_id AND incoming.message_id = excluded.message_id "
    "AND (shown.internal_ts, COALESCE(shown.date_ts, -9223372036854775808), shown.message_id) > "
    "(excluded.internal_ts, COALESCE(incoming.date_ts, -9223372036854775808), excluded.message_id))))";

// The display columns of a thread row, which its newest message gives.
inline constexpr std::string_view kThreadDisplayColumns[] = {"folder",  "message_id", "sender",    "sender_email",
                                                             "subject", "snippet",    "time_label"};

// One thread projection row, ?1..?15 = account, folder, thread, message,
// sender, sender email, subject, snippet, time label, unread, starred,
// attachment, internal time, update time, newsletter: the thread's newest
// message (kThreadProjectionTakesOver) takes over the display columns, the
// flags only ever rise (the writers settle them from the thread's messages
// afterwards). The message's own row is written first.
const std::string& thread_projection_upsert();

// The body_text a writer has just stored in a message row, in the same
// transaction: the full-text refresh takes it in place of reading the
// column back (a long body lies in overflow pages). It must be exactly
// the stored text.
struct WrittenBody {
  std::string_view message_id;
  std::string_view body_text;
};

// db::rebuild_mail_thread_fts with the body of one message taken from its
// writer.
TextResult rebuild_mail_thread_fts(Connection& conn, std::string_view account_id,
                                   std::span<const std::string> thread_ids, const WrittenBody& written);

// A phrase query that finds the full-text rows whose thread_id is `id`
// (among others, which the exact comparison drops): the whole id in double
// quotes with inner quotes doubled, so the phrase holds every word of the id
// in order. None when the id may give the tokenizer no token (no ASCII letter
// or digit): an empty phrase finds nothing.
//
// Every word, not one chosen word: the index steps through the words' rows
// together, so a lookup costs about as much as the id's rarest word, while a
// single word may be one that every id shares ("example" in
// "bench-41@example.com"), and then each lookup reads every row of the
// table.
std::optional<std::string> thread_id_phrase(std::string_view id);

// Deletes the full-text rows of the listed threads of an account through
// the full-text index, one phrase lookup per thread, when that reads fewer
// rows than one pass over the table; false when it did not run (the caller
// then deletes in one pass).
SqlResult<bool> delete_thread_fts_rows_by_phrase(Connection& conn, std::string_view account_id,
                                                 const std::set<std::string>& thread_ids);

}  // namespace pimo::db
