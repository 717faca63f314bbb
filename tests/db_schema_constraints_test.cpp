// What the latest schema itself refuses or does on its own: every trigger's
// refusal, every foreign key, the CHECK and unique constraints writers rely
// on, and the cascades.
#include <fmt/format.h>

#include "core/db_schema.h"
#include "support/schema_support.h"

namespace pimo::test {
namespace {

// Parent rows the cases build on.
const std::string kMessage =
    "INSERT INTO mail_messages (message_id, thread_id, account_id, updated_at_ms) VALUES ('m1', 't1', 'a1', 100);";
const std::string kInvoice =
    "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
    " updated_at_ms) VALUES ('inv-1', 'mail', 'generic', 'EUR', 100, 0, 0), ('inv-2', 'mail', 'generic', 'EUR', 5,"
    " 0, 0);";
const std::string kDocument =
    "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, blob_sha256, format,"
    " created_at_ms) VALUES ('doc-1', 'inv-1', 'a.pdf', 'application/pdf', 'sha-a', 'pdf', 0);";
const std::string kDraft =
    "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms) VALUES ('d1', 'a1', 0, 0);";
const std::string kRun =
    "INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, time_zone,"
    " status, created_at_ms, updated_at_ms) VALUES ('run-1', '[]', 0, 10, 'UTC', 'queued', 0, 0);";
const std::string kSend =
    "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms)"
    " VALUES ('q1', 'a1', 'r', 's', 'b', 'queued', 0, 0);";
const std::string kReconcile =
    "INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, started_at_ms, updated_at_ms)"
    " VALUES ('a1', 'rr-1', 'enumerating', 'h1', 0, 0);";
const std::string kImapInboxFailing =
    "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_error) VALUES"
    " ('a1', 'INBOX', 'inbox', 'timeout');";

std::string attachment(std::string_view id, std::string_view account, std::string_view message) {
  return fmt::format(
      "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) VALUES"
      " ('{}', '{}', 't1', '{}', 'x.pdf');",
      id, message, account);
}

std::string draft_with_identity(std::string_view kind, std::string_view account, std::string_view mailbox,
                                std::string_view uid) {
  return fmt::format(
      "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, provider_kind,"
      " provider_account_id, provider_mailbox, provider_uid_validity, provider_uid, provider_identity_hash)"
      " VALUES ('d-imap', 'a1', 0, 0, {}, {}, {}, 7, {}, 'hash');",
      kind, account, mailbox, uid);
}

// A draft operation for d1 with the given provider kind and IMAP columns.
std::string draft_op(std::string_view kind, std::string_view source, std::string_view destination) {
  return fmt::format(
      "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash,"
      " rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind, source_mailbox, source_uid_validity,"
      " source_uid, source_identity_hash, destination_mailbox, destination_uid_validity,"
      " destination_uidnext_before, destination_uid) VALUES ('op-1', 'd1', 'a1', 'upsert', 1, 'h', '<1@x>',"
      " 'queued', 0, 0, '{}', {}, {});",
      kind, source, destination);
}

std::string send_blob(std::string_view sha, std::string_view size, std::string_view raw) {
  return fmt::format(
      "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms,"
      " raw_message_blob_sha256, raw_message_size_bytes, raw_message) VALUES ('q-blob', 'a1', 'r', 's', 'b',"
      " 'queued', 0, 0, {}, {}, {});",
      sha, size, raw);
}

std::string op_blob(std::string_view sha, std::string_view size, std::string_view raw) {
  return fmt::format(
      "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, rfc_message_id,"
      " stage, created_at_ms, updated_at_ms, raw_message_blob_sha256, raw_message_size_bytes, raw_message) VALUES"
      " ('op-blob', 'd1', 'a1', 'delete', 1, '<1@x>', 'queued', 0, 0, {}, {}, {});",
      sha, size, raw);
}

const std::string kLowerSha = "'" + std::string(64, 'a') + "'";
const std::string kUpperSha = "'" + std::string(64, 'A') + "'";

struct ConstraintCase {
  std::string name;
  std::string setup;
  std::string statement;
  // "" when the statement must succeed; otherwise the start of the refusal.
  std::string refusal;
  // Optional query run after a successful statement, with its expected
  // first value.
  std::string check = {};
  std::string expected = {};
};

void PrintTo(const ConstraintCase& c, std::ostream* os) { *os << c.name; }

class SchemaConstraints : public ::testing::TestWithParam<ConstraintCase> {
 protected:
  static void SetUpTestSuite() {
    holder_ = new TestDb(database_at(pimo::db::kLatestSchemaVersion));
    db_ = holder_->get();
  }
  static void TearDownTestSuite() {
    delete holder_;
    holder_ = nullptr;
    db_ = nullptr;
  }
  static inline TestDb* holder_ = nullptr;
  static inline sqlite3* db_ = nullptr;
};

TEST_P(SchemaConstraints, Case) {
  const auto& c = GetParam();
  ASSERT_EQ(query_value(db_, "PRAGMA foreign_keys"), "1");
  ASSERT_TRUE(exec_sql(db_, "SAVEPOINT constraint_case"));
  auto setup = exec_sql(db_, c.setup);
  std::string error = setup ? exec_error(db_, c.statement) : "setup: " + setup.error();
  std::string checked = error.empty() && !c.check.empty() ? query_value(db_, c.check) : "";
  exec_sql(db_, "ROLLBACK TO constraint_case; RELEASE constraint_case");

  if (c.refusal.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_THAT(error, ::testing::StartsWith(c.refusal));
  }
  if (!c.check.empty()) {
    EXPECT_EQ(checked, c.expected) << c.check;
  }
}

const char kFk[] = "FOREIGN KEY constraint failed";
const char kCheck[] = "CHECK constraint failed";
const char kUnique[] = "UNIQUE constraint failed";
const char kAccountConflict[] = "IMAP account success conflicts with mailbox failure";
const char kDraftIdentity[] = "incomplete IMAP draft physical identity";
const char kOpProof[] = "incomplete IMAP draft operation proof";
const char kSendBlob[] = "invalid send raw-message blob reference";
const char kDraftBlob[] = "invalid draft raw-message blob reference";

const ConstraintCase kForeignKeys[] = {
    {"AttachmentOfMissingMessage", "", attachment("m1_att_1", "a1", "m1"), kFk},
    {"AttachmentOfMessageInAnotherAccount", kMessage, attachment("m1_att_1", "a2", "m1"), kFk},
    {"SameAttachmentIdInTwoAccounts",
     kMessage + "INSERT INTO mail_messages (message_id, thread_id, account_id) VALUES ('m1', 't1', 'a2');" +
         attachment("m1_att_1", "a1", "m1"),
     attachment("m1_att_1", "a2", "m1"), "", "SELECT count(*) FROM mail_attachments", "2"},
    {"ReconcileSeenOfMissingRun", "",
     "INSERT INTO gmail_reconcile_seen (account_id, run_id, message_id) VALUES ('a1', 'rr-1', 'm1');", kFk},
    {"DraftOpOfMissingDraft", "", draft_op("gmail", "NULL, NULL, NULL, NULL", "NULL, NULL, NULL, NULL"), kFk},
    {"IdempotencyKeyOfMissingQueueItem", "",
     "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, created_at_ms) VALUES"
     " ('a1', 'k', 'q-gone', 0);",
     kFk},
    {"LineItemOfMissingInvoice", "",
     "INSERT INTO invoice_line_items (line_id, invoice_id, line_no, name, amount_minor) VALUES"
     " ('l1', 'inv-1', 1, 'x', 1);",
     kFk},
    {"DocumentOfMissingInvoice", "", kDocument, kFk},
    {"SourceOfMissingInvoice", "",
     "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
     " first_seen_at_ms, updated_at_ms) VALUES ('s1', 'inv-1', 'a1', 'qq', 'm1', 0, 0);",
     kFk},
    {"VoidOfMissingOriginal", kInvoice,
     "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms)"
     " VALUES ('v1', 'inv-gone', 'inv-2', 1, 'r', 0);",
     kFk},
    {"VoidByMissingInvoice", kInvoice,
     "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms)"
     " VALUES ('v1', 'inv-1', 'inv-gone', 1, 'r', 0);",
     kFk},
    {"LocalImportOfMissingInvoice", "",
     "INSERT INTO invoice_local_imports (invoice_id, blob_sha256, filename, imported_at_ms) VALUES"
     " ('inv-1', 'sha', 'a.pdf', 0);",
     kFk},
    {"ArchiveStateOfMissingDocument", "",
     "INSERT INTO invoice_archive_state (document_id, destination, updated_at_ms) VALUES ('doc-1', '/x', 0);", kFk},
    {"PrefsOfMissingScope", "",
     "INSERT INTO invoice_scope_prefs (scope_id, updated_at_ms) VALUES ('work', 0);", kFk},
    {"AuditOfMissingInvoice", "",
     "INSERT INTO invoice_llm_audit (audit_id, scope_id, invoice_id, summary_json, model_id, provider,"
     " requested_at_ms) VALUES ('au1', 'personal', 'inv-1', '{}', 'm', 'p', 0);",
     kFk},
    {"AuditWithoutInvoice", "",
     "INSERT INTO invoice_llm_audit (audit_id, scope_id, invoice_id, summary_json, model_id, provider,"
     " requested_at_ms) VALUES ('au1', 'personal', NULL, '{}', 'm', 'p', 0);",
     ""},
    {"ShardOfMissingRun", "",
     "INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, received_before_ms,"
     " created_at_ms, updated_at_ms) VALUES ('sh1', 'run-1', 'a1', 'inbox', 0, 10, 0, 0);",
     kFk},
    {"CandidateFailureOfMissingRun", "",
     "INSERT INTO invoice_scan_candidate_failures (run_id, account_id, message_id, failure_class, created_at_ms,"
     " updated_at_ms) VALUES ('run-1', 'a1', 'm1', 'x', 0, 0);",
     kFk},
    {"ExtractionRunNamesAnyInvoice", "",
     "INSERT INTO invoice_extraction_runs (run_id, invoice_id, extractor, outcome, ran_at_ms) VALUES"
     " ('er1', 'inv-gone', 'pdf', 'ok', 0);",
     ""},
};
INSTANTIATE_TEST_SUITE_P(ForeignKeys, SchemaConstraints, ::testing::ValuesIn(kForeignKeys),
                         [](const auto& info) { return info.param.name; });

const ConstraintCase kCascades[] = {
    {"DeletingInvoiceDeletesItsRows",
     kInvoice + kDocument +
         "INSERT INTO invoice_line_items (line_id, invoice_id, line_no, name, amount_minor) VALUES"
         " ('l1', 'inv-1', 1, 'x', 1);"
         "INSERT INTO invoice_archive_state (document_id, destination, updated_at_ms) VALUES ('doc-1', '/x', 0);"
         "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
         " first_seen_at_ms, updated_at_ms) VALUES ('s1', 'inv-1', 'a1', 'qq', 'm1', 0, 0);"
         "INSERT INTO invoice_local_imports (invoice_id, blob_sha256, filename, imported_at_ms) VALUES"
         " ('inv-1', 'sha', 'a.pdf', 0);",
     "DELETE FROM invoices WHERE invoice_id = 'inv-1';", "",
     "SELECT (SELECT count(*) FROM invoice_line_items) + (SELECT count(*) FROM invoice_documents) +"
     " (SELECT count(*) FROM invoice_archive_state) + (SELECT count(*) FROM invoice_sources) +"
     " (SELECT count(*) FROM invoice_local_imports)",
     "0"},
    {"DeletingVoidedInvoiceIsRefused",
     kInvoice +
         "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason,"
         " voided_at_ms) VALUES ('v1', 'inv-1', 'inv-2', 1, 'r', 0);",
     "DELETE FROM invoices WHERE invoice_id = 'inv-1';", kFk},
    {"DeletingInvoiceClearsAuditReference",
     kInvoice +
         "INSERT INTO invoice_llm_audit (audit_id, scope_id, invoice_id, summary_json, model_id, provider,"
         " requested_at_ms) VALUES ('au1', 'personal', 'inv-1', '{}', 'm', 'p', 0);",
     "DELETE FROM invoices WHERE invoice_id = 'inv-1';", "",
     "SELECT count(*) || ':' || COALESCE(invoice_id, 'NULL') FROM invoice_llm_audit", "1:NULL"},
    {"DeletingScopeDeletesPrefsButNotInvoices",
     kInvoice, "DELETE FROM invoice_scopes WHERE scope_id = 'personal';", "",
     "SELECT (SELECT count(*) FROM invoice_scope_prefs) || ':' || (SELECT count(*) FROM invoices WHERE scope_id ="
     " 'personal')",
     "0:2"},
    {"DeletingReconcileRunDeletesSeen",
     kReconcile + "INSERT INTO gmail_reconcile_seen (account_id, run_id, message_id) VALUES ('a1', 'rr-1', 'm1');",
     "DELETE FROM gmail_reconcile_state;", "", "SELECT count(*) FROM gmail_reconcile_seen", "0"},
    {"DeletingDraftDeletesItsOperations", kDraft + draft_op("gmail", "NULL, NULL, NULL, NULL", "NULL, NULL, NULL, NULL"),
     "DELETE FROM composer_drafts;", "", "SELECT count(*) FROM draft_provider_ops", "0"},
    {"DeletingScanRunDeletesShardsAndFailures",
     kRun +
         "INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms,"
         " received_before_ms, created_at_ms, updated_at_ms) VALUES ('sh1', 'run-1', 'a1', 'inbox', 0, 10, 0, 0);"
         "INSERT INTO invoice_scan_candidate_failures (run_id, account_id, message_id, failure_class, created_at_ms,"
         " updated_at_ms) VALUES ('run-1', 'a1', 'm1', 'x', 0, 0);",
     "DELETE FROM invoice_scan_runs;", "",
     "SELECT (SELECT count(*) FROM invoice_scan_shards) + (SELECT count(*) FROM invoice_scan_candidate_failures)",
     "0"},
    {"DeletingQueueItemWithRegisteredKeyIsRefused",
     kSend +
         "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, created_at_ms) VALUES"
         " ('a1', 'k', 'q1', 0);",
     "DELETE FROM send_queue;", kFk},
};
INSTANTIATE_TEST_SUITE_P(Cascades, SchemaConstraints, ::testing::ValuesIn(kCascades),
                         [](const auto& info) { return info.param.name; });

const ConstraintCase kTriggers[] = {
    // Invoice scan outbox fed by message writes.
    {"MessageInsertQueuesScan", "", kMessage, "",
     "SELECT account_id || ':' || message_id || ':' || source_updated_at_ms FROM invoice_scan_outbox", "a1:m1:100"},
    {"MessageUpdateRaisesScanTime", kMessage, "UPDATE mail_messages SET unread = 1, updated_at_ms = 300;", "",
     "SELECT source_updated_at_ms FROM invoice_scan_outbox", "300"},
    {"MessageUpdateNeverLowersScanTime", kMessage, "UPDATE mail_messages SET unread = 1, updated_at_ms = 50;", "",
     "SELECT source_updated_at_ms FROM invoice_scan_outbox", "100"},
    {"MessageUpdateRequeuesScannedMessage", kMessage + "DELETE FROM invoice_scan_outbox;",
     "UPDATE mail_messages SET unread = 1;", "", "SELECT count(*) FROM invoice_scan_outbox", "1"},

    // IMAP account success against failing mailboxes.
    {"AccountSuccessInsertWithFailingInbox", kImapInboxFailing,
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'ok');", kAccountConflict},
    {"AccountSuccessUpdateWithFailingInbox",
     kImapInboxFailing + "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'running');",
     "UPDATE account_state SET last_sync_status = 'ok';", kAccountConflict},
    {"AccountSuccessWithBlankMailboxError",
     "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_error) VALUES"
     " ('a1', 'INBOX', 'inbox', '   ');",
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'ok');", ""},
    {"AccountSuccessWithRetiredFailingMailbox",
     "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_error, dynamic_retired_at_ms)"
     " VALUES ('a1', 'Old', 'imap:Old', 'gone', 5);",
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'ok');", ""},
    {"AccountSuccessWithFailingMailboxWithoutFolder",
     "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_error) VALUES"
     " ('a1', 'Odd', '', 'timeout');",
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'ok');", ""},
    {"AccountSuccessWithOtherAccountFailing", kImapInboxFailing,
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a2', 'ok');", ""},
    {"AccountErrorWithFailingInbox", kImapInboxFailing,
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'error');", ""},
    {"AccountOtherColumnUpdateWhileInboxFails",
     "INSERT INTO account_state (account_id, last_sync_status) VALUES ('a1', 'ok');" + kImapInboxFailing,
     "UPDATE account_state SET inbox_unread_count = 4;", ""},

    // IMAP physical identity of drafts.
    {"DraftIdentityWithoutUid", "", draft_with_identity("'qq'", "'qq-a'", "'Drafts'", "NULL"), kDraftIdentity},
    {"DraftIdentityForGmail", "", draft_with_identity("'gmail'", "'g-a'", "'Drafts'", "9"), kDraftIdentity},
    {"DraftIdentityWithoutKind", "", draft_with_identity("NULL", "'qq-a'", "'Drafts'", "9"), kDraftIdentity},
    {"DraftIdentityWithoutProviderAccount", "", draft_with_identity("'qq'", "NULL", "'Drafts'", "9"), kDraftIdentity},
    {"DraftIdentityComplete", "", draft_with_identity("'qq'", "'qq-a'", "'Drafts'", "9"), ""},
    {"DraftIdentityUpdateToGmail", draft_with_identity("'qq'", "'qq-a'", "'Drafts'", "9"),
     "UPDATE composer_drafts SET provider_kind = 'gmail';", kDraftIdentity},
    {"DraftIdentityUpdateDropsUid", draft_with_identity("'qq'", "'qq-a'", "'Drafts'", "9"),
     "UPDATE composer_drafts SET provider_uid = NULL;", kDraftIdentity},
    {"DraftIdentityClearedEntirely", draft_with_identity("'qq'", "'qq-a'", "'Drafts'", "9"),
     "UPDATE composer_drafts SET provider_mailbox = NULL, provider_uid_validity = NULL, provider_uid = NULL,"
     " provider_identity_hash = NULL, provider_kind = 'gmail';",
     ""},
    {"DraftPhysicalIdentityIsUnique",
     draft_with_identity("'qq'", "'qq-a'", "'Drafts'", "9"),
     "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, provider_kind,"
     " provider_account_id, provider_mailbox, provider_uid_validity, provider_uid, provider_identity_hash)"
     " VALUES ('d-copy', 'a1', 0, 0, 'qq', 'qq-a', 'Drafts', 7, 9, 'other');",
     kUnique},

    // IMAP proof of draft operations.
    {"OpDestinationWithoutUidForIcloud", kDraft, draft_op("icloud", "NULL, NULL, NULL, NULL", "'Drafts', 3, 10, NULL"),
     ""},
    {"OpDestinationForGmail", kDraft, draft_op("gmail", "NULL, NULL, NULL, NULL", "'Drafts', 3, 10, NULL"), kOpProof},
    {"OpDestinationWithoutUidNext", kDraft, draft_op("qq", "NULL, NULL, NULL, NULL", "'Drafts', 3, NULL, NULL"),
     kOpProof},
    {"OpDestinationUidAlone", kDraft, draft_op("qq", "NULL, NULL, NULL, NULL", "NULL, NULL, NULL, 11"), kOpProof},
    {"OpSourceComplete", kDraft, draft_op("custom", "'Drafts', 3, 9, 'hash'", "NULL, NULL, NULL, NULL"), ""},
    {"OpSourceWithoutHash", kDraft, draft_op("custom", "'Drafts', 3, 9, NULL", "NULL, NULL, NULL, NULL"), kOpProof},
    {"OpSourceForGmail", kDraft, draft_op("gmail", "'Drafts', 3, 9, 'hash'", "NULL, NULL, NULL, NULL"), kOpProof},
    {"OpUpdateSetsDestinationUidOnGmail",
     kDraft + draft_op("gmail", "NULL, NULL, NULL, NULL", "NULL, NULL, NULL, NULL"),
     "UPDATE draft_provider_ops SET destination_uid = 12;", kOpProof},
    {"OpUpdateCompletesDestination",
     kDraft + draft_op("icloud", "NULL, NULL, NULL, NULL", "'Drafts', 3, 10, NULL"),
     "UPDATE draft_provider_ops SET destination_uid = 10;", ""},

    // Raw-message blob references.
    {"SendBlobUpperCase", "", send_blob(kUpperSha, "10", "NULL"), kSendBlob},
    {"SendBlobLowerCase", "", send_blob(kLowerSha, "10", "NULL"), ""},
    {"SendBlobWithInlineMessage", "", send_blob(kLowerSha, "10", "x'00'"), kSendBlob},
    {"SendBlobWithoutSize", "", send_blob(kLowerSha, "NULL", "NULL"), kSendBlob},
    {"SendSizeWithoutBlob", "", send_blob("NULL", "10", "NULL"), kSendBlob},
    {"SendBlobTooShort", "", send_blob("'" + std::string(63, 'a') + "'", "10", "NULL"), kSendBlob},
    {"SendInlineMessageOnly", "", send_blob("NULL", "NULL", "x'00'"), ""},
    {"SendBlobUpdateToUpperCase", send_blob(kLowerSha, "10", "NULL"),
     "UPDATE send_queue SET raw_message_blob_sha256 = upper(raw_message_blob_sha256);", kSendBlob},
    {"SendBlobUpdateAddsInlineMessage", send_blob(kLowerSha, "10", "NULL"),
     "UPDATE send_queue SET raw_message = x'01';", kSendBlob},
    {"SendNegativeBlobSize", "", send_blob(kLowerSha, "-1", "NULL"), kCheck},
    {"DraftBlobUpperCase", kDraft, op_blob(kUpperSha, "10", "NULL"), kDraftBlob},
    {"DraftBlobLowerCase", kDraft, op_blob(kLowerSha, "10", "NULL"), ""},
    {"DraftBlobWithInlineMessage", kDraft, op_blob(kLowerSha, "10", "x'00'"), kDraftBlob},
    {"DraftBlobWithoutSize", kDraft, op_blob(kLowerSha, "NULL", "NULL"), kDraftBlob},
    {"DraftBlobUpdateToUpperCase", kDraft + op_blob(kLowerSha, "10", "NULL"),
     "UPDATE draft_provider_ops SET raw_message_blob_sha256 = upper(raw_message_blob_sha256);", kDraftBlob},
};
INSTANTIATE_TEST_SUITE_P(Triggers, SchemaConstraints, ::testing::ValuesIn(kTriggers),
                         [](const auto& info) { return info.param.name; });

const ConstraintCase kChecksAndKeys[] = {
    {"IdentityEmailUniqueWithoutCase",
     "INSERT INTO account_identities (identity_id, account_id, email, created_at_ms, updated_at_ms) VALUES"
     " ('i1', 'a1', 'Me@Example.test', 0, 0);",
     "INSERT INTO account_identities (identity_id, account_id, email, created_at_ms, updated_at_ms) VALUES"
     " ('i2', 'a1', 'me@example.TEST', 0, 0);",
     kUnique},
    {"IdentitySameEmailOtherAccount",
     "INSERT INTO account_identities (identity_id, account_id, email, created_at_ms, updated_at_ms) VALUES"
     " ('i1', 'a1', 'me@example.test', 0, 0);",
     "INSERT INTO account_identities (identity_id, account_id, email, created_at_ms, updated_at_ms) VALUES"
     " ('i2', 'a2', 'me@example.test', 0, 0);",
     ""},
    {"IdentitySecondPrimary",
     "INSERT INTO account_identities (identity_id, account_id, email, is_primary, created_at_ms, updated_at_ms)"
     " VALUES ('i1', 'a1', 'one@example.test', 1, 0, 0), ('i2', 'a1', 'two@example.test', 0, 0, 0);",
     "UPDATE account_identities SET is_primary = 1 WHERE identity_id = 'i2';", kUnique},
    {"IdentitySecondDefaultCompose",
     "INSERT INTO account_identities (identity_id, account_id, email, is_default_compose, created_at_ms,"
     " updated_at_ms) VALUES ('i1', 'a1', 'one@example.test', 1, 0, 0);",
     "INSERT INTO account_identities (identity_id, account_id, email, is_default_compose, created_at_ms,"
     " updated_at_ms) VALUES ('i2', 'a1', 'two@example.test', 1, 0, 0);",
     kUnique},
    {"PendingOpStatusDone", "",
     "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, status) VALUES"
     " ('p1', 'a1', 'm1', 0, 'done');",
     kCheck},
    {"PendingOpRevisionZero", "",
     "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, revision) VALUES"
     " ('p1', 'a1', 'm1', 0, 0);",
     kCheck},
    {"UpsertOpWithoutContentHash", kDraft,
     "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, rfc_message_id,"
     " stage, created_at_ms, updated_at_ms) VALUES ('op-1', 'd1', 'a1', 'upsert', 1, '<1@x>', 'queued', 0, 0);",
     kCheck},
    {"DeleteOpWithoutContentHash", kDraft,
     "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, rfc_message_id,"
     " stage, created_at_ms, updated_at_ms) VALUES ('op-1', 'd1', 'a1', 'delete', 1, '<1@x>', 'queued', 0, 0);",
     ""},
    {"SecondOpForSameRevision",
     kDraft + draft_op("gmail", "NULL, NULL, NULL, NULL", "NULL, NULL, NULL, NULL"),
     "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash,"
     " rfc_message_id, stage, created_at_ms, updated_at_ms) VALUES ('op-2', 'd1', 'a1', 'upsert', 1, 'h', '<1@x>',"
     " 'queued', 0, 0);",
     kUnique},
    {"DraftSyncStateUnknown", "",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms, sync_state) VALUES ('d1', 0, 0, 'x');",
     kCheck},
    {"DraftMailboxGenerationConflict", "",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms, conflict_kind) VALUES"
     " ('d1', 0, 0, 'mailbox_generation_changed');",
     ""},
    {"DraftUnknownConflictKind", "",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms, conflict_kind) VALUES"
     " ('d1', 0, 0, 'other');",
     kCheck},
    {"TwoDraftsReplaceOneQueueItem",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms, source_unknown_queue_id) VALUES"
     " ('d1', 0, 0, 'q1');",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms, source_unknown_queue_id) VALUES"
     " ('d2', 0, 0, 'q1');",
     kUnique},
    {"DraftsWithoutReplacedQueueItem",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms) VALUES ('d1', 0, 0);",
     "INSERT INTO composer_drafts (draft_id, created_at_ms, updated_at_ms) VALUES ('d2', 0, 0), ('d3', 0, 0);", ""},
    {"ImapScanHighWaterAtMaximum", "",
     "INSERT INTO imap_draft_scan_state (account_id, provider_kind, generation, mailbox, uid_validity,"
     " high_water_uid, next_uid, status, started_at_ms, updated_at_ms) VALUES ('a1', 'qq', 1, 'Drafts', 4294967295,"
     " 4294967295, 4294967295, 'idle', 0, 0);",
     kCheck},
    {"ImapScanLargestValues", "",
     "INSERT INTO imap_draft_scan_state (account_id, provider_kind, generation, mailbox, uid_validity,"
     " high_water_uid, next_uid, status, started_at_ms, updated_at_ms) VALUES ('a1', 'qq', 1, 'Drafts', 4294967295,"
     " 4294967294, 4294967295, 'idle', 0, 0);",
     ""},
    {"ImapScanForGmail", "",
     "INSERT INTO imap_draft_scan_state (account_id, provider_kind, generation, mailbox, uid_validity,"
     " high_water_uid, next_uid, status, started_at_ms, updated_at_ms) VALUES ('a1', 'gmail', 1, 'Drafts', 1, 0, 1,"
     " 'idle', 0, 0);",
     kCheck},
    {"SendDeliveryStageUnknown", "",
     "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms,"
     " delivery_stage) VALUES ('q1', 'a1', 'r', 's', 'b', 'queued', 0, 0, 'sent');",
     kCheck},
    {"InvoiceVerified", "",
     "INSERT INTO invoices (invoice_id, source, provider_kind, currency, amount_total_minor, created_at_ms,"
     " updated_at_ms, verify_status) VALUES ('inv-9', 'mail', 'generic', 'EUR', 1, 0, 0, 'verified');",
     kCheck},
    {"VoidOfZero", kInvoice,
     "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms)"
     " VALUES ('v1', 'inv-1', 'inv-2', 0, 'r', 0);",
     kCheck},
    {"VoidOfItself", kInvoice,
     "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms)"
     " VALUES ('v1', 'inv-1', 'inv-1', 1, 'r', 0);",
     kCheck},
    {"SecondVoidOfSamePair",
     kInvoice +
         "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason,"
         " voided_at_ms) VALUES ('v1', 'inv-1', 'inv-2', 1, 'r', 0);",
     "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms)"
     " VALUES ('v2', 'inv-1', 'inv-2', 2, 'r', 0);",
     kUnique},
    {"SameDocumentTwiceForOneInvoice", kInvoice + kDocument,
     "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, blob_sha256, format,"
     " created_at_ms) VALUES ('doc-2', 'inv-1', 'b.pdf', 'application/pdf', 'sha-a', 'pdf', 0);",
     kUnique},
    {"SameDocumentForTwoInvoices", kInvoice + kDocument,
     "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, blob_sha256, format,"
     " created_at_ms) VALUES ('doc-2', 'inv-2', 'b.pdf', 'application/pdf', 'sha-a', 'pdf', 0);",
     ""},
    {"SameAttachmentForOneInvoiceTwice",
     kInvoice +
         "INSERT INTO invoice_documents (document_id, invoice_id, attachment_id, filename, mime_type, blob_sha256,"
         " format, created_at_ms) VALUES ('doc-1', 'inv-1', 'att-1', 'a.pdf', 'application/pdf', 'sha-a', 'pdf', 0);",
     "INSERT INTO invoice_documents (document_id, invoice_id, attachment_id, filename, mime_type, blob_sha256,"
     " format, created_at_ms) VALUES ('doc-2', 'inv-1', 'att-1', 'a.xml', 'text/xml', 'sha-b', 'xml', 0);",
     ""},
    {"OneMailSourcesTwoInvoices",
     kInvoice +
         "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
         " first_seen_at_ms, updated_at_ms) VALUES ('s1', 'inv-1', 'a1', 'qq', 'm1', 0, 0);",
     "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
     " first_seen_at_ms, updated_at_ms) VALUES ('s2', 'inv-2', 'a1', 'qq', 'm1', 0, 0);",
     ""},
    {"OneMailSourcesOneInvoiceTwice",
     kInvoice +
         "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
         " first_seen_at_ms, updated_at_ms) VALUES ('s1', 'inv-1', 'a1', 'qq', 'm1', 0, 0);",
     "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
     " first_seen_at_ms, updated_at_ms) VALUES ('s2', 'inv-1', 'a1', 'qq', 'm1', 0, 0);",
     kUnique},
    {"ExportConfidenceBelowRange", "", "UPDATE invoice_scope_prefs SET export_min_confidence_bp = 4999;", kCheck},
    {"ExportConfidenceAboveRange", "", "UPDATE invoice_scope_prefs SET export_min_confidence_bp = 9501;", kCheck},
    {"ExportConfidenceAtBounds", "",
     "UPDATE invoice_scope_prefs SET export_min_confidence_bp = 5000;"
     "UPDATE invoice_scope_prefs SET export_min_confidence_bp = 9500;",
     ""},
    {"DensityDense", "", "UPDATE invoice_scope_prefs SET density = 'dense';", kCheck},
    {"RetainOnEditAlways", "", "UPDATE invoice_scope_prefs SET reviewed_retain_on_edit = 'always';", kCheck},
    {"SecondDefaultTitle",
     "INSERT INTO invoice_title_book (title_id, scope_id, display_name, is_default, created_at_ms, updated_at_ms)"
     " VALUES ('t1', 'personal', 'Me', 1, 0, 0);",
     "INSERT INTO invoice_title_book (title_id, scope_id, display_name, is_default, created_at_ms, updated_at_ms)"
     " VALUES ('t2', 'personal', 'Also me', 1, 0, 0);",
     kUnique},
    {"ManyNonDefaultTitles",
     "INSERT INTO invoice_title_book (title_id, scope_id, display_name, is_default, created_at_ms, updated_at_ms)"
     " VALUES ('t1', 'personal', 'Me', 1, 0, 0);",
     "INSERT INTO invoice_title_book (title_id, scope_id, display_name, created_at_ms, updated_at_ms)"
     " VALUES ('t2', 'personal', 'A', 0, 0), ('t3', 'personal', 'B', 0, 0);",
     ""},
    {"SecondShardOfSameWindow",
     kRun +
         "INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms,"
         " received_before_ms, created_at_ms, updated_at_ms) VALUES ('sh1', 'run-1', 'a1', 'inbox', 0, 10, 0, 0);",
     "INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, received_before_ms,"
     " created_at_ms, updated_at_ms) VALUES ('sh2', 'run-1', 'a1', 'inbox', 0, 10, 0, 0);",
     kUnique},
    {"OriginalTaskFailedState", "",
     "INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, updated_at_ms) VALUES"
     " ('a1', 'm1', 'att', 'failed', 0);",
     kCheck},
    {"ImapFailureAttemptZero", "",
     "INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, error_class, attempt_count,"
     " created_at_ms, updated_at_ms) VALUES ('a1', 'INBOX', 1, 1, 'x', 0, 0, 0);",
     kCheck},
    {"ReconcileUnknownPhase", "",
     "INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, started_at_ms, updated_at_ms)"
     " VALUES ('a1', 'rr-1', 'done', 'h1', 0, 0);",
     kCheck},
    {"MessageBodyMaterializedTwo", "",
     "INSERT INTO mail_messages (message_id, thread_id, account_id, body_materialized) VALUES ('m1', 't1', 'a1', 2);",
     kCheck},
    {"MailboxNegativeProbeFailures", "",
     "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, dynamic_missing_probe_failures) VALUES"
     " ('a1', 'X', 'imap:X', -1);",
     kCheck},
};
INSTANTIATE_TEST_SUITE_P(ChecksAndKeys, SchemaConstraints, ::testing::ValuesIn(kChecksAndKeys),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pimo::test
