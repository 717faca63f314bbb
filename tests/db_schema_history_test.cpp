// Older databases brought forward by the schema history: every data change
// of the history on a database that predates it, and the migrated schema
// against a database created fresh.
#include <unistd.h>

#include <filesystem>

#include "core/db.h"
#include "core/db_schema.h"
#include "support/schema_support.h"

namespace pimo::test {
namespace {

// Migration target for the cases and fixtures below, taken from the core so that a new schema
// version is run through them without an edit here. Expected rows therefore describe the newest
// schema, not the version a case is named after: a later version that alters the same columns
// changes what the older cases must expect.
constexpr int kLatest = pimo::db::kLatestSchemaVersion;

// The schema of a database file made by the core's fresh-database path.
std::map<std::string, std::string> fresh_schema() {
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Within one process the path is the same on each call, which is enough because the only caller
  // stores the result in a static.
  const auto dir = std::filesystem::temp_directory_path() / ("pimo-fresh-schema-" + std::to_string(::getpid()));
  // Clears what an aborted run with the same process id may have left behind, so the database file
  // starts out absent. remove_all accepts a path that does not exist.
  std::filesystem::remove_all(dir);
  const auto path = dir / "mail_cache.db";
  auto created = pimo::db::create_fresh_database(path);
  // The ASSERT macros expand to a plain return, which a function with a return value cannot use. A
  // failure here is recorded and the code goes on; error() is evaluated only when the expectation
  // fails.
  EXPECT_TRUE(created) << created.error();
  // Lives outside the inner block because it must outlast the connection it is read through.
  std::map<std::string, std::string> dump;
  {
    // The inner block ends the lifetime of conn before the directory that holds its file is
    // removed.
    auto conn = pimo::db::Connection::open(path);
    EXPECT_TRUE(conn);
    // Opening yields a result whose value in turn points to the connection, hence the two levels
    // of access. If opening failed, the dump stays empty and the caller's emptiness check reports
    // it.
    if (conn) dump = schema_dump((*conn)->handle());
  }
  std::filesystem::remove_all(dir);
  return dump;
}

// Compares two schema dumps, keyed by object, in both directions: the first loop finds objects
// that are missing or have other text, the second finds leftovers. Mismatches are recorded without
// stopping, so one run lists all of them. The ASSERT only leaves this helper; the calling test
// carries on after it.
void expect_same_schema_as_fresh(sqlite3* migrated) {
  // Built on the first call and shared by the later ones in this process, since the fresh schema
  // does not depend on the case. A failed build is kept as well: the dump then stays empty and
  // each later call stops at the next line.
  static const auto fresh = fresh_schema();
  // With an empty reference the first loop would compare nothing and the second would report each
  // migrated object as a leftover, hiding the real cause.
  ASSERT_FALSE(fresh.empty());
  const auto actual = schema_dump(migrated);
  for (const auto& [object, text] : fresh) {
    auto found = actual.find(object);
    if (found == actual.end()) {
      ADD_FAILURE() << object << " is missing after migration";
      // Skips the comparison below, which would otherwise dereference the end iterator, and lets
      // the remaining objects be checked.
      continue;
    }
    EXPECT_EQ(found->second, text) << object;
  }
  // The loop above sees only objects that the fresh schema has. This one catches what a migration
  // should have dropped, for example an old index or a helper table left over from a table
  // rebuild.
  for (const auto& [object, text] : actual) {
    EXPECT_TRUE(fresh.contains(object)) << object << " exists only after migration";
  }
}

// Checks the state of a migrated database apart from its schema text: the recorded version, the
// file structure and the references between rows.
void expect_healthy(sqlite3* db) {
  EXPECT_EQ(user_version(db), kLatest);
  EXPECT_EQ(query_value(db, "PRAGMA integrity_check"), "ok");
  // Lists rows whose reference has no target, whether or not enforcement is switched on. That
  // matters here because the history cases store their rows with enforcement off, and switching it
  // on later does not examine rows already present.
  EXPECT_EQ(query_value(db, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
}

// One query on the migrated database with the result it must give. Values are compared as text, so
// numbers are written as strings and an SQL null is written as "NULL".
struct Check {
  // May also write: the V60 case uses UPDATE with RETURNING to change rows between two reads. The
  // position of a check within its case therefore matters.
  std::string query;
  // Compared as a whole, including the order of rows, so a query that gives several rows needs a
  // defined order. Example from the V38 case: the id is a 12-character prefix, 32 hex digits and a
  // 21-character ending, so the shortest and longest are both 65, and three distinct ids give "3",
  // "65", "65".
  std::vector<Row> rows;
};

// One row of the table of cases: a starting version, the data stored at that version, and what
// must be readable once the database has reached the latest version.
struct HistoryCase {
  // Becomes the last part of the test's name, so it must be unique and not empty, and made of
  // letters, digits or underscores; GoogleTest refuses to run with anything else.
  std::string name;
  // The cases use the version just before the first one in their name, so that this version's
  // change is the first to meet the rows: V14 stores at 13, V30AndV50 at 29.
  int stored_version;  // the database was last written at this version
  // May name only columns that exist at stored_version. The cases put ordinary, boundary and
  // excluded rows side by side. In V34, account acct-a has key-1 at times 200 and 100, and the
  // earlier row q-early gets the key; key-2 is tied at 50, and q-tie-a wins over q-tie-b by its
  // smaller id; the blank key and the null key are not registered at all.
  std::string rows;    // what that version stored
  // Run in order after the whole migration. In V46, for example, a failing folder turns the
  // account's status to error and its updated_at_ms becomes the later of the old value and the
  // last completion: 500 with 900 gives 900, while 500 with 100, or with no completion, stays 500.
  std::vector<Check> checks;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of HistoryCase. Without it, a parameter would be printed as the raw bytes of the struct.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; each test builds its database in the test body, so cases cannot
// affect one another through the fixture.
class SchemaHistory : public ::testing::TestWithParam<HistoryCase> {};

// Builds the old database, stores the rows, migrates, and only then looks at the outcome. The
// steps that the rest depends on use ASSERT, while the comparisons use EXPECT, so one case can
// report several wrong results.
TEST_P(SchemaHistory, MigratesStoredRows) {
  const auto& c = GetParam();
  auto db = database_at(c.stored_version);
  // Older builds did not always enforce references, so their rows are
  // stored without the checks.
  ASSERT_TRUE(exec_sql(db.get(), "PRAGMA foreign_keys=OFF"));
  // The rows may break references on purpose. V16, for instance, stores an attachment of the
  // message 'gone', which is not in mail_messages, and expects the migration to leave it out.
  auto stored = exec_sql(db.get(), c.rows);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(exec_sql(db.get(), "PRAGMA foreign_keys=ON"));
  auto migrated = migrate_to(db, kLatest);
  // Stops here on failure, because the checks below query tables and columns that may not exist at
  // an intermediate version, and their errors would bury the message of the migration.
  ASSERT_TRUE(migrated) << migrated.error();
  // The order carries meaning in V60. After the migration both states read null; the first UPDATE
  // marks h-1 absent and h-2 present, so the next read expects 0 for 'own-file' and 1 for
  // 'document'; changing the document's size from 7 to 8, which no longer matches the stored 7
  // bytes, must then bring 'document' to 0.
  for (const auto& check : c.checks) {
    // The query is added to the failure message, since the case name alone does not tell which of
    // its checks went wrong.
    EXPECT_EQ(query_rows(db.get(), check.query), check.rows) << check.query;
  }
  // Runs after the checks, so changes made by a check that writes are covered as well.
  expect_healthy(db.get());
  expect_same_schema_as_fresh(db.get());
}

// Each entry gives name, stored version, SQL and checks; a check is a query followed by a braced
// list of rows. Names of stored rows often state the expected outcome. V58 shows the style: bit 2
// of system_flags is removed and the other bits stay, so 10 becomes 8 and 2 becomes 0. Confidence
// 7500 and 10000 qualify, while 7499 and 10001 just miss. Flags 6 and 34 also contain bit 2 but
// stay as they are, because bit 4 or bit 32 is set too.
const HistoryCase kHistoryCases[] = {
    {"V14CopiesSingleFolderSyncState", 13,
     "INSERT INTO account_state (account_id, next_page_token, imap_uidvalidity, imap_last_uid, updated_at_ms) VALUES"
     " ('gmail-token', 'tok-1', NULL, NULL, 100),"
     " ('gmail-blank', '  ', NULL, NULL, 200),"
     " ('gmail-none', NULL, NULL, NULL, 300),"
     " ('imap-validity', NULL, 7, NULL, 400),"
     " ('imap-uid', NULL, NULL, 42, 500),"
     " ('imap-zero', NULL, 0, 0, 600);",
     {{"SELECT account_id, folder_key, next_page_token, updated_at_ms, query_fingerprint "
       "FROM gmail_folder_sync_state ORDER BY account_id",
       {{"gmail-token", "inbox", "tok-1", "100", ""}}},
      {"SELECT account_id, mailbox, logical_folder, uidvalidity, last_uid, last_sync_ms, history_complete, uid_next "
       "FROM imap_mailbox_state ORDER BY account_id",
       {{"imap-uid", "INBOX", "inbox", "0", "42", "500", "0", "0"},
        {"imap-validity", "INBOX", "inbox", "7", "0", "400", "0", "0"}}},
      {"SELECT count(*), min(next_page_token) FROM account_state", {{"6", "  "}}}}},

    {"V16KeepsOnlyAttachmentsOfTheirAccountsMessages", 15,
     "INSERT INTO mail_messages (message_id, thread_id, account_id, subject) VALUES"
     " ('m1', 't1', 'acct-a', 'first'), ('m2', 't2', 'acct-b', 'second');"
     "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, blob_sha256,"
     " imap_body_section) VALUES"
     " ('m1_att_1', 'm1', 't1', 'acct-a', 'kept.pdf', 'aa', '2'),"
     " ('m1_att_2', 'm1', 't1', 'acct-b', 'other-account.pdf', NULL, NULL),"
     " ('gone_att_1', 'gone', 't9', 'acct-a', 'orphan.pdf', NULL, NULL);",
     {{"SELECT account_id, message_id, subject FROM mail_messages ORDER BY message_id",
       {{"acct-a", "m1", "first"}, {"acct-b", "m2", "second"}}},
      {"SELECT attachment_id, account_id, filename, blob_sha256, imap_body_section, content_transfer_encoding "
       "FROM mail_attachments",
       {{"m1_att_1", "acct-a", "kept.pdf", "aa", "2", "NULL"}}}}},

    {"V17QueuesEveryStoredMessageForInvoiceScan", 16,
     "INSERT INTO mail_messages (message_id, thread_id, account_id, updated_at_ms) VALUES"
     " ('m1', 't1', 'acct-a', 10), ('m1', 't1', 'acct-b', 20);",
     {{"SELECT account_id, message_id, source_updated_at_ms FROM invoice_scan_outbox ORDER BY account_id",
       {{"acct-a", "m1", "10"}, {"acct-b", "m1", "20"}}}}},

    {"V30AndV50MarkMaterialisedBodies", 29,
     "INSERT INTO mail_messages (message_id, thread_id, account_id, imap_uid, body_text, body_html) VALUES"
     " ('imap', 't', 'a', 5, NULL, NULL),"
     " ('blank', 't', 'a', NULL, '   ', NULL),"
     " ('text', 't', 'a', NULL, 'hello', NULL),"
     " ('html', 't', 'a', NULL, '', '<p>x</p>'),"
     " ('none', 't', 'a', NULL, NULL, NULL);",
     {{"SELECT message_id, imap_body_materialized, body_materialized, imap_local_identity_stable "
       "FROM mail_messages ORDER BY message_id",
       {{"blank", "NULL", "0", "0"},
        {"html", "NULL", "1", "0"},
        {"imap", "1", "1", "0"},
        {"none", "NULL", "0", "0"},
        {"text", "NULL", "1", "0"}}}}},

    {"V31AndV32UpgradePendingMailboxChanges", 30,
     "INSERT INTO mail_messages (message_id, thread_id, account_id) VALUES ('m1', 'thread-1', 'acct-a');"
     "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, attempts, last_error,"
     " target_kind) VALUES"
     " ('op-clean', 'acct-a', 'm1', 100, 0, NULL, 'message'),"
     " ('op-blank', 'acct-a', 'm1', 200, 1, '  ', 'message'),"
     " ('op-failed', 'acct-a', 'm1', 300, 3, 'HTTP 500', 'message'),"
     " ('op-thread', 'acct-a', 'thread-7', 400, 0, NULL, 'thread'),"
     " ('op-other-account', 'acct-b', 'm1', 500, 0, NULL, 'message'),"
     " ('op-missing', 'acct-a', 'm-gone', 600, 0, NULL, 'message');",
     {{"SELECT op_id, status, revision, next_attempt_at_ms, lease_until_ms, updated_at_ms, error_class, last_error,"
       " thread_id FROM pending_modify_ops ORDER BY created_at_ms",
       {{"op-clean", "pending", "1", "0", "0", "100", "NULL", "NULL", "thread-1"},
        {"op-blank", "pending", "1", "0", "0", "200", "NULL", "NULL", "thread-1"},
        {"op-failed", "pending", "1", "0", "0", "300", "legacy_unclassified", "legacy_unclassified", "thread-1"},
        {"op-thread", "pending", "1", "0", "0", "400", "NULL", "NULL", "thread-7"},
        {"op-other-account", "pending", "1", "0", "0", "500", "NULL", "NULL", "NULL"},
        {"op-missing", "pending", "1", "0", "0", "600", "NULL", "NULL", "NULL"}}}}},

    {"V34DerivesDeliveryStagesAndRegistersEarliestKeys", 33,
     "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms,"
     " idempotency_key) VALUES"
     " ('q-late', 'acct-a', 'r', 's', 'b', 'sending', 200, 200, 'key-1'),"
     " ('q-early', 'acct-a', 'r', 's', 'b', 'deliveryUnknown', 100, 100, 'key-1'),"
     " ('q-tie-b', 'acct-a', 'r', 's', 'b', 'sent', 50, 50, 'key-2'),"
     " ('q-tie-a', 'acct-a', 'r', 's', 'b', 'failed', 50, 50, 'key-2'),"
     " ('q-other', 'acct-b', 'r', 's', 'b', 'cancelled', 300, 300, 'key-1'),"
     " ('q-blank', 'acct-a', 'r', 's', 'b', 'queued', 10, 10, '   '),"
     " ('q-none', 'acct-a', 'r', 's', 'b', 'retrying', 20, 20, NULL);",
     {{"SELECT queue_id, delivery_stage, reconciliation_attempt_count FROM send_queue ORDER BY queue_id",
       {{"q-blank", "queued", "0"},
        {"q-early", "outcome_unknown", "0"},
        {"q-late", "outcome_unknown", "0"},
        {"q-none", "queued", "0"},
        {"q-other", "cancelled", "0"},
        {"q-tie-a", "rejected", "0"},
        {"q-tie-b", "provider_accepted", "0"}}},
      {"SELECT account_id, idempotency_key, queue_id, payload_hash, created_at_ms FROM send_idempotency_keys "
       "ORDER BY account_id, idempotency_key",
       {{"acct-a", "key-1", "q-early", "NULL", "100"},
        {"acct-a", "key-2", "q-tie-a", "NULL", "50"},
        {"acct-b", "key-1", "q-other", "NULL", "300"}}}}},

    {"V38GivesEveryDraftAMessageId", 37,
     "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms) VALUES"
     " ('d1', 'a', 1, 1), ('d2', 'a', 2, 2), ('d3', NULL, 3, 3);",
     {{"SELECT count(DISTINCT rfc_message_id), min(length(rfc_message_id)), max(length(rfc_message_id)) "
       "FROM composer_drafts WHERE rfc_message_id GLOB '<pimo.draft.*@drafts.pimo.invalid>' "
       "AND substr(rfc_message_id, 13, 32) NOT GLOB '*[^0-9a-f]*'",
       {{"3", "65", "65"}}},
      {"SELECT draft_id, local_revision, sync_state FROM composer_drafts ORDER BY draft_id",
       {{"d1", "1", "local_only"}, {"d2", "1", "local_only"}, {"d3", "1", "local_only"}}}}},

    {"V40AndV45ClassifyConflictsAndKeepThemThroughTheColumnSwap", 39,
     "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, conflict_group_id,"
     " conflict_role, rfc_message_id) VALUES"
     " ('d-deleted', 'a', 0, 0, 'remote-deleted-17', 'local', '<a@x>'),"
     " ('d-changed', 'a', 0, 0, 'group-4', 'remote', '<b@x>'),"
     " ('d-plain', 'a', 0, 0, NULL, NULL, '<c@x>');",
     {{"SELECT draft_id, conflict_kind, rfc_message_id FROM composer_drafts ORDER BY draft_id",
       {{"d-changed", "content_changed", "<b@x>"},
        {"d-deleted", "remote_deleted", "<a@x>"},
        {"d-plain", "NULL", "<c@x>"}}},
      {"SELECT name FROM pragma_table_info('composer_drafts') ORDER BY cid DESC LIMIT 1", {{"conflict_kind"}}}}},

    {"V45KeepsEveryConflictKind", 44,
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms, rfc_message_id, conflict_kind) VALUES"
     " ('d1', 0, 0, '<1@x>', 'content_changed'), ('d2', 0, 0, '<2@x>', 'remote_deleted'),"
     " ('d3', 0, 0, '<3@x>', NULL);",
     {{"SELECT draft_id, conflict_kind FROM composer_drafts ORDER BY draft_id",
       {{"d1", "content_changed"}, {"d2", "remote_deleted"}, {"d3", "NULL"}}}}},

    {"V41MarksSyncedDraftsAsGmail", 40,
     "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, rfc_message_id,"
     " provider_account_id) VALUES"
     " ('d-account', 'a', 0, 0, '<1@x>', 'gmail-a'),"
     " ('d-op', 'a', 0, 0, '<2@x>', NULL),"
     " ('d-local', 'a', 0, 0, '<3@x>', NULL);"
     "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, rfc_message_id,"
     " stage, created_at_ms, updated_at_ms) VALUES ('op1', 'd-op', 'a', 'delete', 1, '<2@x>', 'queued', 0, 0);",
     {{"SELECT draft_id, provider_kind FROM composer_drafts ORDER BY draft_id",
       {{"d-account", "gmail"}, {"d-local", "NULL"}, {"d-op", "gmail"}}},
      {"SELECT op_id, provider_kind FROM draft_provider_ops", {{"op1", "gmail"}}}}},

    {"V42DropsUnprovenImapDestinations", 41,
     "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, rfc_message_id) VALUES"
     " ('d1', 'a', 0, 0, '<1@x>');"
     "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash,"
     " rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind, source_mailbox, source_uid_validity,"
     " source_uid, source_identity_hash, destination_mailbox, destination_uid_validity,"
     " destination_uidnext_before) VALUES"
     " ('op-dest', 'd1', 'a', 'upsert', 1, 'h', '<1@x>', 'queued', 0, 0, 'qq', 'Drafts', 3, 9, 'id-hash',"
     " 'Drafts', 3, 12),"
     " ('op-gmail', 'd1', 'a', 'upsert', 2, 'h', '<1@x>', 'queued', 0, 0, 'gmail', NULL, NULL, NULL, NULL, NULL,"
     " NULL, NULL);",
     {{"SELECT op_id, provider_kind, source_mailbox, source_uid, destination_mailbox, destination_uid_validity,"
       " destination_uidnext_before, destination_uid FROM draft_provider_ops ORDER BY op_id",
       {{"op-dest", "qq", "Drafts", "9", "NULL", "NULL", "NULL", "NULL"},
        {"op-gmail", "gmail", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}}}},

    {"V46DemotesSuccessHiddenByAFailingMailbox", 45,
     "INSERT INTO account_state (account_id, last_sync_status, last_sync_error, last_sync_completed_ms,"
     " updated_at_ms) VALUES"
     " ('failing', 'ok', NULL, 900, 500),"
     " ('failing-old-completion', 'ok', NULL, 100, 500),"
     " ('failing-no-completion', 'ok', NULL, NULL, 500),"
     " ('blank-error', 'ok', NULL, 900, 500),"
     " ('no-folder', 'ok', NULL, 900, 500),"
     " ('already-error', 'error', 'AUTH', 900, 500);"
     "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_error) VALUES"
     " ('failing', 'INBOX', 'inbox', 'timeout'),"
     " ('failing', 'Sent', 'sent', NULL),"
     " ('failing-old-completion', 'INBOX', 'inbox', 'timeout'),"
     " ('failing-no-completion', 'INBOX', 'inbox', 'timeout'),"
     " ('blank-error', 'INBOX', 'inbox', '   '),"
     " ('no-folder', 'Odd', '  ', 'timeout'),"
     " ('already-error', 'INBOX', 'inbox', 'timeout');",
     {{"SELECT account_id, last_sync_status, last_sync_error, updated_at_ms FROM account_state ORDER BY account_id",
       {{"already-error", "error", "AUTH", "500"},
        {"blank-error", "ok", "NULL", "500"},
        {"failing", "error", "IMAP_PARTIAL_MAILBOX_FAILURE", "900"},
        {"failing-no-completion", "error", "IMAP_PARTIAL_MAILBOX_FAILURE", "500"},
        {"failing-old-completion", "error", "IMAP_PARTIAL_MAILBOX_FAILURE", "500"},
        {"no-folder", "ok", "NULL", "500"}}}}},

    {"V47RekeysAttachmentsByAccount", 46,
     "INSERT INTO mail_messages (message_id, thread_id, account_id) VALUES ('m1', 't1', 'a'), ('m2', 't2', 'b');"
     "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type,"
     " size_bytes, gmail_attachment_id, blob_sha256, imap_body_section, content_transfer_encoding) VALUES"
     " ('m1_att_1', 'm1', 't1', 'a', 'x.pdf', 'application/pdf', 12, 'g1', 'aa', '1.2', 'base64'),"
     " ('m2_att_1', 'm2', 't2', 'b', 'y.txt', 'text/plain', 3, NULL, NULL, NULL, NULL);",
     {{"SELECT * FROM mail_attachments ORDER BY attachment_id",
       {{"m1_att_1", "m1", "t1", "a", "x.pdf", "application/pdf", "12", "g1", "aa", "1.2", "base64"},
        {"m2_att_1", "m2", "t2", "b", "y.txt", "text/plain", "3", "NULL", "NULL", "NULL", "NULL"}}}}},

    {"V55CopiesInvoiceSourcesAndLetsAMailFeedSeveralInvoices", 54,
     "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
     " updated_at_ms) VALUES ('inv-1', 'mail', 'generic', 'EUR', 100, 0, 0), ('inv-2', 'mail', 'generic', 'EUR',"
     " 200, 0, 0);"
     "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
     " rfc_message_id_hash, mailbox, uidvalidity, uid, first_seen_at_ms, updated_at_ms) VALUES"
     " ('src-1', 'inv-1', 'a', 'qq', 'mail-1', 'h1', 'INBOX', 7, 70, 10, 11);"
     "INSERT INTO invoice_documents (document_id, invoice_id, attachment_id, filename, mime_type, blob_sha256,"
     " format, created_at_ms) VALUES ('doc-1', 'inv-1', 'att-1', 'a.pdf', 'application/pdf', 'h-a', 'pdf', 0);",
     {{"SELECT * FROM invoice_sources", {{"src-1", "inv-1", "a", "qq", "mail-1", "h1", "INBOX", "7", "70", "10", "11"}}},
      {"SELECT count(*) FROM sqlite_schema WHERE name = 'idx_invoice_documents_attachment'", {{"0"}}}}},

    {"V58ClearsReviewFlagOfConfidentCompleteInvoicesOnly", 57,
     "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
     " updated_at_ms, status, system_flags, confidence, ocr_engine, issued_at_ms, issuer, buyer, invoice_number,"
     " deleted_at_ms) VALUES"
     " ('clear', 'mail', 'k', 'CNY', 1, 0, 0, 'inbox', 10, 10000, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('clear-7500', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 7500, 'vision', 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-7499', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 7499, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-10001', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 10001, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-manual', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 9000, 'manual', 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-lower-currency', 'mail', 'k', 'eur', 1, 0, 0, 'inbox', 2, 9000, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-long-currency', 'mail', 'k', 'EURO', 1, 0, 0, 'inbox', 2, 9000, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-deleted', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 9000, NULL, 1, 'Shop', 'Me', 'N1', 5),"
     " ('keep-void', 'mail', 'k', 'EUR', 1, 0, 0, 'void', 2, 9000, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-bit4', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 6, 9000, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-bit32', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 34, 9000, NULL, 1, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-undated', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 9000, NULL, 0, 'Shop', 'Me', 'N1', NULL),"
     " ('keep-blank-issuer', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 9000, NULL, 1, char(9, 10, 13, 32), 'Me',"
     " 'N1', NULL),"
     " ('keep-no-buyer', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 9000, NULL, 1, 'Shop', NULL, 'N1', NULL),"
     " ('keep-blank-number', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 2, 9000, NULL, 1, 'Shop', 'Me', ' ', NULL),"
     " ('untouched-no-bit2', 'mail', 'k', 'EUR', 1, 0, 0, 'inbox', 8, 9000, NULL, 1, 'Shop', 'Me', 'N1', NULL);",
     {{"SELECT invoice_id, system_flags FROM invoices ORDER BY invoice_id",
       {{"clear", "8"},
        {"clear-7500", "0"},
        {"keep-10001", "2"},
        {"keep-7499", "2"},
        {"keep-bit32", "34"},
        {"keep-bit4", "6"},
        {"keep-blank-issuer", "2"},
        {"keep-blank-number", "2"},
        {"keep-deleted", "2"},
        {"keep-long-currency", "2"},
        {"keep-lower-currency", "2"},
        {"keep-manual", "2"},
        {"keep-no-buyer", "2"},
        {"keep-undated", "2"},
        {"keep-void", "2"},
        {"untouched-no-bit2", "8"}}}}},

    {"V59IndexesTheInvoicesOwnFilesAndKeepsEveryRow", 58,
     "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
     " updated_at_ms, blob_sha256) VALUES ('with-file', 'mail', 'k', 'EUR', 1, 0, 0, 'h-1'),"
     " ('same-file', 'manual', 'k', 'EUR', 2, 0, 0, 'h-1'), ('no-file', 'mail', 'k', 'EUR', 3, 0, 0, NULL);",
     {{"SELECT invoice_id FROM invoices INDEXED BY idx_invoices_blob WHERE blob_sha256 = 'h-1' ORDER BY invoice_id",
       {{"same-file"}, {"with-file"}}},
      {"SELECT count(*) FROM invoices", {{"3"}}}}},

    // The files of an earlier store are not looked at during the migration:
    // their state is unknown until the fill, and the writes after it keep
    // the invoices' state.
    {"V60KeepsTheOriginalStateOfLaterWrites", 59,
     "INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms) VALUES ('h-1', 5, 0), ('h-2', 7, 0);"
     "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
     " updated_at_ms, blob_sha256) VALUES ('own-file', 'mail', 'k', 'EUR', 1, 0, 0, 'h-1'),"
     " ('document', 'manual', 'k', 'EUR', 2, 0, 0, NULL), ('no-file', 'mail', 'k', 'EUR', 3, 0, 0, NULL);"
     "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, size_bytes, blob_sha256, format,"
     " created_at_ms) VALUES ('d-1', 'document', 'a.pdf', 'application/pdf', 7, 'h-2', 'pdf', 0);",
     {{"SELECT sha256, present FROM attachment_blobs ORDER BY sha256", {{"h-1", "NULL"}, {"h-2", "NULL"}}},
      {"SELECT invoice_id, kept_original_ready FROM invoices ORDER BY invoice_id",
       {{"document", "NULL"}, {"no-file", "NULL"}, {"own-file", "NULL"}}},
      {"UPDATE attachment_blobs SET present = (sha256 = 'h-2') RETURNING sha256", {{"h-1"}, {"h-2"}}},
      {"SELECT invoice_id, kept_original_ready FROM invoices ORDER BY invoice_id",
       {{"document", "1"}, {"no-file", "NULL"}, {"own-file", "0"}}},
      {"UPDATE invoice_documents SET size_bytes = 8 RETURNING document_id", {{"d-1"}}},
      {"SELECT kept_original_ready FROM invoices WHERE invoice_id = 'document'", {{"0"}}}}},

    // One seller's invoices read in page order from the sellers' index.
    {"V62ListsOneSellersInvoicesFromTheirIndexNewestFirst", 61,
     "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
     " updated_at_ms, issuer, issued_at_ms) VALUES ('old', 'mail', 'k', 'EUR', 1, 0, 0, 'Shop', 10),"
     " ('new', 'mail', 'k', 'EUR', 2, 0, 0, 'Shop', 30), ('tie', 'mail', 'k', 'EUR', 3, 0, 0, 'Shop', 30),"
     " ('other', 'mail', 'k', 'EUR', 4, 0, 0, 'Cafe', 20);",
     {{"SELECT invoice_id FROM invoices INDEXED BY idx_invoice_issuers WHERE issuer = 'Shop' AND"
       " issuer_tax_id IS NULL ORDER BY issued_at_ms DESC, invoice_id DESC",
       {{"tie"}, {"new"}, {"old"}}},
      {"SELECT count(*) FROM invoices", {{"4"}}}}},
};

// ValuesIn takes the whole array, so a new entry in the table becomes a test without further
// registration. The lambda supplies the suffix, giving names such as
// DataChanges/SchemaHistory.MigratesStoredRows/V14CopiesSingleFolderSyncState, which can be used
// in a test filter.
INSTANTIATE_TEST_SUITE_P(DataChanges, SchemaHistory, ::testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return info.param.name; });

// A populated database of the public version-23 layout, the oldest one an
// unmarked database may have, carried to the latest version.
TEST(SchemaHistoryFixtures, Version23DatabaseMigratesToTheFreshSchema) {
  // Written by a build that did not yet mark its databases.
  auto db = open_memory_db();
  ASSERT_TRUE(exec_sql(db.get(), "PRAGMA foreign_keys=OFF"));
  // Calls apply_migrations directly with a history cut off at 23. This route leaves the
  // application id at 0, which the test needs in order to stand for an unmarked database;
  // migrate_to would end with the id set, as the check after it shows.
  auto written = pimo::db::apply_migrations(*db.conn, 0, history_up_to(23));
  ASSERT_TRUE(written) << written.error();
  // Unlike the table of cases, this data has to satisfy the references that version 23 declares,
  // so enforcement is on while it is stored. Parents therefore come before their children below:
  // messages before attachments, invoices before documents and sources, the scan run before its
  // shard.
  ASSERT_TRUE(exec_sql(db.get(), "PRAGMA foreign_keys=ON"));
  // The rows refer to each other across tables, so a rebuild that loses one side shows up. Hash
  // 'ab', for example, links attachment m1_att_2, its blob and document doc-1. m1 has an IMAP uid
  // and a body, m2 has neither, and the results expected below rely on that difference. The row
  // counts further down have to follow any change here.
  ASSERT_TRUE(exec_sql(db.get(), R"sql(
    INSERT INTO mail_messages (message_id, thread_id, account_id, folder, subject, body_text, imap_mailbox,
      imap_uid, imap_uidvalidity, internal_ts, updated_at_ms)
      VALUES ('m1', 't1', 'acct-imap', 'inbox', 'Invoice', 'see attached', 'INBOX', 11, 7, 1000, 1000),
             ('m2', 't2', 'acct-gmail', 'inbox', 'Hello', '', NULL, NULL, NULL, 2000, 2000);
    INSERT INTO mail_threads (account_id, folder, thread_id, message_id, subject, internal_ts)
      VALUES ('acct-imap', 'inbox', 't1', 'm1', 'Invoice', 1000), ('acct-gmail', 'inbox', 't2', 'm2', 'Hello', 2000);
    INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body)
      VALUES ('acct-imap', 't1', 'shop', 'Invoice', '', 'see attached');
    INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, blob_sha256,
      imap_body_section, content_transfer_encoding)
      VALUES ('m1_att_2', 'm1', 't1', 'acct-imap', 'invoice.pdf', 'ab', '2', 'base64');
    INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms) VALUES ('ab', 10, 5);
    INSERT INTO account_state (account_id, history_id, next_page_token, last_sync_status, updated_at_ms)
      VALUES ('acct-gmail', 'h-9', 'page-2', 'ok', 50), ('acct-imap', NULL, NULL, 'ok', 60);
    INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, last_error,
      history_before_uid, history_complete)
      VALUES ('acct-imap', 'INBOX', 'inbox', 7, 11, 'timeout', 3, 0);
    INSERT INTO pending_modify_ops (op_id, account_id, message_id, add_label_ids, created_at_ms, last_error,
      target_kind) VALUES ('op1', 'acct-gmail', 'm2', 'STARRED', 70, 'boom', 'message');
    INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms,
      payload_json, idempotency_key) VALUES ('q1', 'acct-gmail', 'x@y', 's', 'b', 'sent', 80, 80, '{}', 'k1');
    INSERT INTO composer_drafts (draft_id, account_id, subject, created_at_ms, updated_at_ms, from_identity_id)
      VALUES ('d1', 'acct-gmail', 'Draft', 90, 90, 'id-1');
    INSERT INTO account_identities (identity_id, account_id, email, is_primary, created_at_ms, updated_at_ms)
      VALUES ('id-1', 'acct-gmail', 'me@example.test', 1, 0, 0);
    INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,
      updated_at_ms) VALUES ('inv-1', 'mail', 'generic', 'EUR', 1234, 0, 0);
    INSERT INTO invoice_documents (document_id, invoice_id, account_id, message_id, attachment_id, filename,
      mime_type, blob_sha256, format, is_primary, created_at_ms)
      VALUES ('doc-1', 'inv-1', 'acct-imap', 'm1', 'm1_att_2', 'invoice.pdf', 'application/pdf', 'ab', 'pdf', 1, 0);
    INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,
      first_seen_at_ms, updated_at_ms) VALUES ('src-1', 'inv-1', 'acct-imap', 'qq', 'm1', 0, 0);
    INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, time_zone,
      status, created_at_ms, updated_at_ms) VALUES ('run-1', '["acct-imap"]', 0, 10, 'UTC', 'running', 0, 0);
    INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, received_before_ms,
      created_at_ms, updated_at_ms) VALUES ('sh-1', 'run-1', 'acct-imap', 'inbox', 0, 10, 0, 0);
  )sql"));
  // The core recognises it as its own unmarked version-23 data.
  EXPECT_EQ(pimo::db::read_application_id(*db.conn), 0);
  // Has to be asked before migrate_to runs, because the migration marks the database and it would
  // no longer be an unmarked one.
  EXPECT_EQ(pimo::db::inspect_legacy_table(*db.conn), true);

  // Carries the data through the versions after 23 in one call, with foreign keys enforced.
  auto migrated = migrate_to(db, kLatest);
  ASSERT_TRUE(migrated) << migrated.error();
  // Together with the check for 0 above, this shows that the migration itself set the mark.
  EXPECT_EQ(pimo::db::read_application_id(*db.conn), pimo::db::APPLICATION_ID);
  expect_healthy(db.get());
  expect_same_schema_as_fresh(db.get());

  // Most counts equal the number of rows stored above. Four tables are not filled by this test's
  // own SQL: the scope and its preferences hold one row each, send_idempotency_keys gets one from
  // key 'k1' of q1, and invoice_scan_outbox holds two, as many as there are messages.
  const std::pair<const char*, const char*> counts[] = {
      {"mail_messages", "2"},     {"mail_threads", "2"},        {"mail_attachments", "1"},
      {"attachment_blobs", "1"},  {"account_state", "2"},       {"imap_mailbox_state", "1"},
      {"pending_modify_ops", "1"}, {"send_queue", "1"},         {"composer_drafts", "1"},
      {"account_identities", "1"}, {"invoices", "1"},           {"invoice_documents", "1"},
      {"invoice_sources", "1"},   {"invoice_scan_runs", "1"},   {"invoice_scan_shards", "1"},
      {"invoice_scopes", "1"},    {"invoice_scope_prefs", "1"}, {"send_idempotency_keys", "1"},
      {"invoice_scan_outbox", "2"},
  };
  for (const auto& [table, count] : counts) {
    // The table name is joined into the text because SQLite cannot bind an identifier as a
    // parameter; the names come from the fixed list above.
    EXPECT_EQ(query_value(db.get(), std::string("SELECT count(*) FROM ") + table), count) << table;
  }
  // The failing INBOX keeps the account from claiming success.
  EXPECT_EQ(query_rows(db.get(), "SELECT account_id, last_sync_status, last_sync_error FROM account_state "
                                 "ORDER BY account_id"),
            (std::vector<Row>{{"acct-gmail", "ok", "NULL"}, {"acct-imap", "error", "IMAP_PARTIAL_MAILBOX_FAILURE"}}));
  // Same rule as in the V30AndV50 case: m1 has uid 11 and a body, so both columns are 1. m2 has no
  // uid and an empty body, which gives null in the first column and 0 in the second.
  EXPECT_EQ(query_rows(db.get(), "SELECT message_id, imap_body_materialized, body_materialized FROM mail_messages "
                                 "ORDER BY message_id"),
            (std::vector<Row>{{"m1", "1", "1"}, {"m2", "NULL", "0"}}));
  // Searches for a word that occurs only in the stored body, 'see attached', so it proves that the
  // full-text content can still be searched and not merely that a row survived.
  EXPECT_EQ(query_value(db.get(), "SELECT thread_id FROM mail_threads_fts WHERE mail_threads_fts MATCH 'attached'"),
            "t1");
  // The status 'sent' becomes the stage provider_accepted, as it does for q-tie-b in the V34 case.
  EXPECT_EQ(query_rows(db.get(), "SELECT queue_id, delivery_stage FROM send_queue"),
            (std::vector<Row>{{"q1", "provider_accepted"}}));
}

// Pins the rows a new database starts with. A version that seeds another row has to be reflected
// here, either in the expected rows or in the list of tables left out of the emptiness check.
TEST(SchemaHistoryFixtures, FreshDatabaseHoldsOnlyThePersonalScope) {
  auto db = database_at(kLatest);
  // Selecting all columns also fixes their number and order, so a column added to this table makes
  // the comparison fail until the expected row is extended.
  EXPECT_EQ(query_rows(db.get(), "SELECT * FROM invoice_scopes"),
            (std::vector<Row>{{"personal", "Personal", "NULL", "NULL", "1", "0", "0"}}));
  EXPECT_EQ(query_rows(db.get(), "SELECT * FROM invoice_scope_prefs"),
            (std::vector<Row>{{"personal", "ask", "comfortable", "7500", "0"}}));
  // No other table holds a row.
  for (const auto& row : query_rows(db.get(), "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                                              "LIKE '%fts%' AND name NOT IN ('invoice_scopes', 'invoice_scope_prefs')")) {
    // Tables with 'fts' in their name are left out of the loop, since the internal tables of a
    // full-text index can hold bookkeeping rows even when no text is indexed. The two scope tables
    // were compared in full above.
    EXPECT_EQ(query_value(db.get(), "SELECT count(*) FROM " + row[0]), "0") << row[0];
  }
}

// A batch that fails leaves the versions before it committed.
TEST(SchemaHistoryFixtures, VersionsCommitOneByOne) {
  // Starting at 39 makes version 40 the first one to run, so the collision is met at once and the
  // version expected afterwards is known exactly.
  auto db = database_at(39);
  // A table that version 40's column would collide with makes it fail.
  ASSERT_TRUE(exec_sql(db.get(), "ALTER TABLE composer_drafts ADD COLUMN conflict_kind TEXT"));
  auto migrated = migrate_to(db, kLatest);
  // The error text can be read only from a failed result, so the test stops here if the migration
  // unexpectedly succeeds.
  ASSERT_FALSE(migrated);
  // Only the prefix is compared: it names the version that failed, while the remainder depends on
  // the wording of the underlying error.
  EXPECT_THAT(migrated.error(), ::testing::StartsWith("Migration v40 failed: "));
  // The recorded version has not moved, so neither the failed version 40 nor a later one was
  // counted as done, and a further attempt would begin again at 40.
  EXPECT_EQ(user_version(db.get()), 39);
}

}  // namespace
}  // namespace pimo::test
