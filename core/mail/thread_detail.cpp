/*
 * Reads one conversation out of SQLite and shapes it as the JSON a mail view shows.
 * read_thread_detail drives the work: it looks up the thread's folder, fetches a page of messages,
 * keeps the attachments belonging to that page and takes the headline fields from the page's
 * newest message. An empty page leads to the summary row in mail_threads instead, and a missing
 * summary row to a placeholder. Failures travel up as text prefixed with the step that failed.
 * Bodies the caller has just stored can be passed in as `handed`; they move through the page
 * reader into the matching message record.
 */
#include "core/mail/thread_detail.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/db_thread_fts.h"
#include "core/mail/neighbours.h"
#include "core/mail/thread_item.h"
#include "core/remote_content.h"

namespace pimo::mail {

namespace {

// Copies sharing a non-blank rfc_message_id within the thread collapse to one row, chosen by
// folder rank and then by lowest message_id: with copies in archive and inbox, the inbox one is
// shown. Rows with a blank id are never collapsed. The two EXISTS columns look across the copies,
// so a hidden copy in spam or with an authentication concern still marks the shown one. With ?6
// and ?7 NULL the comparisons are not true, so the bodies are read, and COALESCE keeps the marker
// column from becoming NULL.
constexpr std::string_view kMessagePageHead = R"sql(
SELECT m.message_id, m.sender, m.sender_email, m.recipients_to, m.recipients_cc, m.subject,
       CASE WHEN m.message_id = ?6 AND m.updated_at_ms = ?7 AND m.body_materialized = 1 THEN NULL
            ELSE m.body_text END,
       CASE WHEN m.message_id = ?6 AND m.updated_at_ms = ?7 AND m.body_materialized = 1 THEN NULL
            ELSE m.body_html END,
       m.snippet, m.gmail_message_id, m.rfc_message_id, m.in_reply_to,
       m.reference_ids, m.label_ids, m.unread, m.starred, m.has_attachment, m.internal_ts,
       m.list_unsubscribe, m.list_id,
       COALESCE(m.imap_body_materialized, 0), COALESCE(m.body_materialized, 0),
       COALESCE(m.remote_content_auth_concern, 0), m.folder,
       EXISTS(SELECT 1 FROM mail_messages risk
              WHERE risk.account_id = m.account_id AND risk.thread_id = m.thread_id
                AND (risk.message_id = m.message_id OR
                     (trim(m.rfc_message_id) <> '' AND risk.rfc_message_id = m.rfc_message_id))
                AND lower(risk.folder) IN ('spam','junk')),
       EXISTS(SELECT 1 FROM mail_messages risk
              WHERE risk.account_id = m.account_id AND risk.thread_id = m.thread_id
                AND (risk.message_id = m.message_id OR
                     (trim(m.rfc_message_id) <> '' AND risk.rfc_message_id = m.rfc_message_id))
                AND risk.remote_content_auth_concern = 1),
       m.delivery_addresses,
       COALESCE(m.message_id = ?6 AND m.updated_at_ms = ?7 AND m.body_materialized = 1, 0),
       m.date_ts
FROM mail_messages m
WHERE m.account_id = ?1 AND m.thread_id = ?2
  AND (?5 IS NULL OR m.message_id = ?5)
  AND (trim(COALESCE(m.rfc_message_id, '')) = ''
       OR m.message_id = (SELECT m2.message_id FROM mail_messages m2
                          WHERE m2.account_id = m.account_id AND m2.thread_id = m.thread_id
                            AND m2.rfc_message_id = m.rfc_message_id
                          ORDER BY CASE lower(m2.folder)
                                     WHEN 'inbox' THEN 0 WHEN 'sent' THEN 1
                                     WHEN 'archive' THEN 2 WHEN 'trash' THEN 3 ELSE 4 END,
                                   m2.message_id
                          LIMIT 1))
ORDER BY )sql";

// Newest first is needed for LIMIT and OFFSET to count from the recent end of the thread;
// read_thread_messages turns the page round afterwards.
const std::string kMessagePageSql = std::string(kMessagePageHead) + db::newest_message_first("m") + " LIMIT ?3 OFFSET ?4";

// An optional text column: NULL gives none; another storage type fails.
std::expected<std::string, std::string> optional_text(const db::Statement& row, int col) {
  // NULL and an empty string look the same to the caller. The body columns the query blanks for
  // handed bodies rely on this: they arrive here as NULL and pass as empty text.
  if (sqlite3_column_type(row.handle(), col) == SQLITE_NULL) return std::string();
  return required_text_column(row, col);
}

// The fallback covers a missing key or a value that is not a string. An empty string counts as
// present and is returned as it is, so an empty sender does not become "Unknown".
std::string string_or(const nlohmann::json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// Carries fewer keys than a full thread (no folder, labelIds or address lists), but attachments
// and messages are present as empty arrays.
nlohmann::json placeholder(std::string_view thread_id, std::string_view subject) {
  return nlohmann::json{{"threadId", thread_id},
                        {"subject", subject},
                        {"sender", "Unknown"},
                        {"senderEmail", ""},
                        {"participantLabel", "Unknown · to me"},
                        {"timeLabel", ""},
                        {"body", ""},
                        {"attachments", nlohmann::json::array()},
                        {"messages", nlohmann::json::array()}};
}

// Answers from the mail_threads summary when the page has no messages, which also happens when the
// offset lies past the last one. `folder` is the value the caller read earlier and is only echoed;
// the review reason uses the folder read here.
std::expected<nlohmann::json, std::string> read_fallback(db::Connection& conn, const ThreadDetailQuery& query,
                                                         const std::optional<std::string>& folder) {
  auto stmt = conn.prepare_cached(
      "SELECT sender, sender_email, subject, time_label, body, has_attachment, folder FROM mail_threads "
      "WHERE account_id = ?1 AND thread_id = ?2 LIMIT 1");
  if (!stmt) return std::unexpected("prepare mail_threads fallback: " + stmt.error().text());
  stmt->bind_all(query.account_id, query.thread_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("read mail_threads fallback: " + row.error().text());
  // A missing row is a successful answer with a placeholder, not an error; the error path is kept
  // for failed reads.
  if (!*row) return nlohmann::json{{"thread", placeholder(query.thread_id, "Thread not found")}};

  // Indexes follow the SELECT order: 0 sender, 1 sender_email, 2 subject, 3 time_label, 4 body.
  // Reordering the columns means changing the uses of `texts` below.
  std::string texts[5];
  for (int col = 0; col < 5; ++col) {
    auto value = required_text_column(*stmt, col);
    if (!value) return std::unexpected("read mail_threads fallback: " + value.error());
    texts[col] = std::move(*value);
  }
  auto has_attachment = required_int_column(*stmt, 5);
  if (!has_attachment) return std::unexpected("read mail_threads fallback: " + has_attachment.error());
  auto row_folder = required_text_column(*stmt, 6);
  if (!row_folder) return std::unexpected("read mail_threads fallback: " + row_folder.error());

  auto attachments = nlohmann::json::array();
  // The summary row has only a flag, with no names or ids, so one generic entry stands for however
  // many attachments there are.
  if (*has_attachment == 1) {
    attachments.push_back(
        {{"filename", "attachment"}, {"sizeLabel", "Attachment"}, {"mimeType", "application/octet-stream"}});
  }
  // No message row is at hand to supply labels or an authentication concern, so the folder is the
  // only varying input.
  auto reason = remote_content::review_reason(*row_folder, "", 0);
  const std::string& sender = texts[0];
  const std::string& subject = texts[2];
  nlohmann::json thread{{"threadId", query.thread_id},
                        {"folder", folder ? nlohmann::json(*folder) : nlohmann::json(nullptr)},
                        {"subject", subject},
                        {"sender", sender},
                        {"senderEmail", texts[1]},
                        {"participantLabel", sender + " · to me"},
                        {"timeLabel", texts[3]},
                        {"body", texts[4]},
                        {"remoteContentReviewReason", reason ? nlohmann::json(*reason) : nlohmann::json(nullptr)},
                        {"attachments", std::move(attachments)},
                        {"messages", nlohmann::json::array()}};
  return nlohmann::json{{"thread", std::move(thread)}};
}

}  // namespace

// The view points into a string with static storage, so callers may keep it without copying.
std::string_view thread_message_page_sql() { return kMessagePageSql; }

// A column of an unexpected type fails the whole record, and read_thread_messages then fails the
// whole page rather than skipping the row.
std::expected<nlohmann::json, std::string> thread_message_row_to_json(const BodyFailureMap& failures,
                                                                      const db::Statement& row,
                                                                      StoredBodies* handed) {
  auto message_id = required_text_column(row, 0);
  if (!message_id) return std::unexpected(message_id.error());
  // Column numbers refer to the SELECT list of the page query, so a column inserted there shifts
  // the numbers here, in the integer loop and in the single reads below.
  static constexpr std::pair<int, const char*> kTexts[] = {
      {1, "sender"},          {2, "senderEmail"},    {3, "recipientsTo"},   {4, "recipientsCc"},
      {5, "subject"},         {6, "bodyText"},       {7, "bodyHtml"},       {8, "snippet"},
      {9, "gmailMessageId"},  {10, "rfcMessageId"},  {11, "inReplyTo"},     {12, "referenceIds"},
      {13, "labelIds"},       {18, "listUnsubscribe"}, {19, "listId"}};
  nlohmann::json out = nlohmann::json::object();
  out["messageId"] = *message_id;
  for (const auto& [col, key] : kTexts) {
    auto value = optional_text(row, col);
    if (!value) return std::unexpected(value.error());
    out[key] = std::move(*value);
  }
  // Indexed by column number, with unused slots left at 0, so ints[14] is column 14. The size of
  // 28 just covers the highest index, 27; column 28 may be NULL and is read on its own.
  std::int64_t ints[28] = {};
  for (int col : {14, 15, 16, 17, 20, 21, 22, 24, 25, 27}) {
    auto value = required_int_column(row, col);
    if (!value) return std::unexpected(value.error());
    ints[col] = *value;
  }
  auto folder = required_text_column(row, 23);
  if (!folder) return std::unexpected(folder.error());
  auto delivery = optional_text(row, 26);
  if (!delivery) return std::unexpected(delivery.error());

  out["unread"] = ints[14] == 1;
  out["starred"] = ints[15] == 1;
  out["hasAttachment"] = ints[16] == 1;
  out["internalTs"] = ints[17];
  // The Date header's moment, where one was read: what orders messages that
  // share one arrival time.
  if (sqlite3_column_type(row.handle(), 28) != SQLITE_NULL) out["dateTs"] = sqlite3_column_int64(row.handle(), 28);
  out["isNewsletter"] = !out["listUnsubscribe"].get_ref<const std::string&>().empty() ||
                        !out["listId"].get_ref<const std::string&>().empty();
  out["deliveryAddresses"] = neighbours::normalized_addresses(*delivery);
  // Has to run before the body state is worked out, since that tests bodyText and bodyHtml. The
  // moves use up the bodies in `handed`, so the caller must not read them afterwards; if no row is
  // marked, they stay untouched.
  if (ints[27] == 1 && handed) {
    // The row still holds the bodies just stored; the query left them out.
    out["bodyText"] = std::move(handed->plain_text);
    out["bodyHtml"] = std::move(handed->html);
  }

  // Risk found on any copy outweighs the shown row's own folder: an inbox copy with a twin in junk
  // is judged as "spam".
  const bool spam_copy = ints[24] != 0;
  const bool concern_copy = ints[25] != 0;
  auto reason = remote_content::review_reason(spam_copy ? std::string("spam") : *folder,
                                              out["labelIds"].get_ref<const std::string&>(),
                                              concern_copy || ints[22] != 0 ? 1 : 0);
  out["remoteContentReviewReason"] = reason ? nlohmann::json(*reason) : nlohmann::json(nullptr);

  auto failure = failures.find(*message_id);
  // A recorded failure wins, giving "unavailable" even when text is stored. Otherwise either
  // stored flag gives "available", even for a message whose body is truly empty. With both flags
  // 0, some text or html still gives "available", and neither gives "metadataOnly".
  const bool stored_flag = ints[20] == 1 || ints[21] == 1 || !out["bodyText"].get_ref<const std::string&>().empty();
  std::string state;
  if (stored_flag || failure != failures.end()) {
    state = failure != failures.end() ? "unavailable" : "available";
  } else {
    state = out["bodyHtml"].get_ref<const std::string&>().empty() ? "metadataOnly" : "available";
  }
  out["bodyState"] = state;
  // Both failure keys are present in either case, null when there is no failure.
  if (failure != failures.end()) {
    out["bodyFailureCode"] = failure->second.code;
    out["bodyFailureRetryable"] = failure->second.retryable;
  } else {
    out["bodyFailureCode"] = nullptr;
    out["bodyFailureRetryable"] = nullptr;
  }
  return out;
}

std::expected<std::vector<nlohmann::json>, std::string> read_thread_messages(
    db::Connection& conn, std::string_view account_id, std::string_view thread_id, const BodyFailureMap& failures,
    std::uint64_t offset, std::uint64_t limit, const std::optional<std::string>& message_id, StoredBodies* handed) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A limit of 0 is raised to 1, so an empty page means no matching row and not a page of no size.
  if (limit == 0) limit = 1;
  // SQLite integers are signed 64-bit. A larger value would turn negative in the cast, and SQLite
  // reads a negative LIMIT as no limit and a negative OFFSET as 0.
  if (limit > kMax) return std::unexpected(std::string("thread message page limit exceeds SQLite range"));
  if (offset > kMax) return std::unexpected(std::string("thread message offset exceeds SQLite range"));
  auto stmt = conn.prepare_cached(kMessagePageSql);
  if (!stmt) return std::unexpected("prepare thread messages: " + stmt.error().text());
  stmt->bind(1, account_id)
      .bind(2, thread_id)
      .bind(3, static_cast<std::int64_t>(limit))
      .bind(4, static_cast<std::int64_t>(offset))
      .bind(5, message_id);
  // The id and stamp go in together: if the row was rewritten after the bodies were stored,
  // updated_at_ms differs and the stored text is read instead.
  if (handed) {
    stmt->bind(6, handed->message_id).bind(7, handed->updated_at_ms);
  } else {
    stmt->bind(6, nullptr).bind(7, nullptr);
  }
  std::vector<nlohmann::json> page;
  // Only tells the error texts apart: a failure on the first step is reported as the query, a
  // later one as decoding.
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((first ? "query thread messages: " : "decode thread messages: ") + more.error().text());
    }
    first = false;
    if (!*more) break;
    auto message = thread_message_row_to_json(failures, *stmt, handed);
    if (!message) return std::unexpected("decode thread messages: " + message.error());
    page.push_back(std::move(*message));
  }
  // For 25 messages and a limit of 20, offset 0 gives messages 6 to 25 and offset 20 gives 1 to 5,
  // both oldest first after this.
  std::reverse(page.begin(), page.end());
  return page;
}

std::expected<nlohmann::json, std::string> thread_attachment_json(const db::Statement& row) {
  nlohmann::json out = nlohmann::json::object();
  // Order matches columns 0 to 3 of the attachment query.
  static constexpr const char* kKeys[] = {"attachmentId", "messageId", "filename", "mimeType"};
  for (int col = 0; col < 4; ++col) {
    auto value = required_text_column(row, col);
    if (!value) return std::unexpected(value.error());
    out[kKeys[col]] = std::move(*value);
  }
  auto size = required_int_column(row, 4);
  if (!size) return std::unexpected(size.error());
  out["sizeBytes"] = *size;
  // May be NULL in the store, which gives an empty gmailAttachmentId instead of a failure.
  auto gmail = optional_text(row, 5);
  if (!gmail) return std::unexpected(gmail.error());
  out["gmailAttachmentId"] = std::move(*gmail);
  return out;
}

// Covers the whole thread, whatever page is shown, and has no ORDER BY, so callers must not count
// on an order.
std::expected<std::vector<nlohmann::json>, std::string> read_thread_attachments(db::Connection& conn,
                                                                                std::string_view account_id,
                                                                                std::string_view thread_id) {
  auto stmt = conn.prepare_cached(
      "SELECT attachment_id, message_id, filename, mime_type, size_bytes, gmail_attachment_id FROM mail_attachments "
      "WHERE account_id = ?1 AND thread_id = ?2");
  if (!stmt) return std::unexpected("prepare thread attachments: " + stmt.error().text());
  stmt->bind_all(account_id, thread_id);
  std::vector<nlohmann::json> out;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((first ? "query thread attachments: " : "decode thread attachments: ") +
                             more.error().text());
    }
    first = false;
    if (!*more) break;
    auto attachment = thread_attachment_json(*stmt);
    if (!attachment) return std::unexpected("decode thread attachments: " + attachment.error());
    out.push_back(std::move(*attachment));
  }
  return out;
}

std::expected<nlohmann::json, std::string> read_thread_detail(db::Connection& conn, const ThreadDetailQuery& query,
                                                              StoredBodies* handed) {
  // Stays empty when mail_threads has no row; stored messages are still shown then, with a null
  // folder.
  std::optional<std::string> folder;
  {
    auto stmt = conn.prepare_cached("SELECT folder FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2");
    if (!stmt) return std::unexpected("read thread location: " + stmt.error().text());
    stmt->bind_all(query.account_id, query.thread_id);
    auto row = stmt->step();
    if (!row) return std::unexpected("read thread location: " + row.error().text());
    if (*row) {
      auto value = required_text_column(*stmt, 0);
      if (!value) return std::unexpected("read thread location: " + value.error());
      folder = std::move(*value);
    }
  }

  auto page = read_thread_messages(conn, query.account_id, query.thread_id, query.body_failures, query.message_offset,
                                   kThreadMessagePageSize, query.message_id, handed);
  if (!page) return std::unexpected(page.error());
  if (page->empty()) return read_fallback(conn, query, folder);

  // The page is oldest first, so back() is its newest message; on a later page that is not the
  // newest of the thread. This is a reference into `page`, valid for use only until the records
  // are moved out at the end.
  const nlohmann::json& newest = page->back();
  const std::string sender = string_or(newest, "sender", "Unknown");
  const std::string subject = string_or(newest, "subject", "Untitled");
  // Used to drop attachments whose message is not on this page.
  std::set<std::string> page_ids;
  for (const auto& m : *page) {
    if (auto it = m.find("messageId"); it != m.end() && it->is_string()) page_ids.insert(it->get<std::string>());
  }
  auto stored = read_thread_attachments(conn, query.account_id, query.thread_id);
  if (!stored) return std::unexpected(stored.error());
  auto attachments = nlohmann::json::array();
  for (auto& a : *stored) {
    if (page_ids.contains(a["messageId"].get<std::string>())) attachments.push_back(std::move(a));
  }

  // Union of the page's labels in order of first appearance: "INBOX,UNREAD" followed by
  // "INBOX,STARRED" gives INBOX, UNREAD, STARRED. Pieces are not trimmed, so a space after a comma
  // makes a different label.
  std::vector<std::string> label_ids;
  for (const auto& m : *page) {
    const std::string labels = string_or(m, "labelIds", "");
    std::size_t start = 0;
    // For "A,B" (size 3) start goes 0, 2, 4 and the loop ends. An empty list or a trailing comma
    // yields one empty piece, which is skipped.
    while (start <= labels.size()) {
      auto comma = labels.find(',', start);
      if (comma == std::string::npos) comma = labels.size();
      std::string piece = labels.substr(start, comma - start);
      start = comma + 1;
      if (piece.empty()) continue;
      if (std::find(label_ids.begin(), label_ids.end(), piece) == label_ids.end()) label_ids.push_back(std::move(piece));
    }
  }

  // Message records hold internalTs as an integer, so the label is its plain decimal digits, not a
  // formatted time.
  std::string time_label;
  if (auto it = newest.find("internalTs"); it != newest.end()) {
    if (it->is_number_integer()) time_label = std::to_string(it->get<std::int64_t>());
    if (it->is_string()) time_label = it->get<std::string>();
  }
  auto reason = newest.find("remoteContentReviewReason");
  // Headline fields are copied from the newest message of the page. The page query has no bcc
  // column, so bccList is built from an empty string.
  nlohmann::json thread{
      {"threadId", query.thread_id},
      {"folder", folder ? nlohmann::json(*folder) : nlohmann::json(nullptr)},
      {"subject", subject},
      {"sender", sender},
      {"senderEmail", string_or(newest, "senderEmail", "")},
      {"participantLabel", sender + " · to me"},
      {"timeLabel", time_label},
      {"body", string_or(newest, "bodyText", "")},
      {"bodyHtml", string_or(newest, "bodyHtml", "")},
      {"remoteContentReviewReason",
       reason != newest.end() && reason->is_string() ? *reason : nlohmann::json(nullptr)},
      {"attachments", std::move(attachments)},
      {"toList", address_list_to_json(string_or(newest, "recipientsTo", ""))},
      {"ccList", address_list_to_json(string_or(newest, "recipientsCc", ""))},
      {"bccList", address_list_to_json("")},
      {"labelIds", label_ids},
  };
  // Comes last because moving the records empties what `newest` and `reason` refer to.
  auto messages = nlohmann::json::array();
  for (auto& m : *page) messages.push_back(std::move(m));
  thread["messages"] = std::move(messages);
  return nlohmann::json{{"thread", std::move(thread)}};
}

// Gives a failed read the same shape as a missing thread, told apart by its subject and by
// debugError. Both views are copied into the JSON, so the reply does not depend on the caller's
// buffers.
nlohmann::json thread_read_error_response(std::string_view thread_id, std::string_view failure) {
  auto thread = placeholder(thread_id, "Thread not available");
  thread["debugError"] = failure;
  return nlohmann::json{{"thread", std::move(thread)}};
}

}  // namespace pimo::mail
