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

// One thread projection row, ?1..?15 = account, folder, thread, message,
// sender, sender email, subject, snippet, time label, unread, starred,
// attachment, internal time, update time, newsletter: a newer message takes
// over the display columns, the flags only ever rise (the writers settle them
// from the thread's messages afterwards).
inline constexpr std::string_view kThreadProjectionUpsert =
    "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
    "snippet, time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, is_newsletter) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, '', ?13, ?14, ?15) "
    "ON CONFLICT(account_id, thread_id) DO UPDATE SET "
    "folder = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.folder ELSE mail_threads.folder END, "
    "message_id = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.message_id ELSE mail_threads.message_id END, "
    "sender = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.sender ELSE mail_threads.sender END, "
    "sender_email = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.sender_email ELSE mail_threads.sender_email END, "
    "subject = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.subject ELSE mail_threads.subject END, "
    "snippet = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.snippet ELSE mail_threads.snippet END, "
    "time_label = CASE WHEN excluded.internal_ts >= mail_threads.internal_ts THEN excluded.time_label ELSE mail_threads.time_label END, "
    "unread = MAX(mail_threads.unread, excluded.unread), "
    "starred = MAX(mail_threads.starred, excluded.starred), "
    "has_attachment = MAX(mail_threads.has_attachment, excluded.has_attachment), "
    "internal_ts = MAX(mail_threads.internal_ts, excluded.internal_ts), "
    "updated_at_ms = MAX(mail_threads.updated_at_ms, excluded.updated_at_ms), "
    "is_newsletter = MAX(mail_threads.is_newsletter, excluded.is_newsletter)";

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
