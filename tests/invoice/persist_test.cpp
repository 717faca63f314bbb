/*
 * Checks what storing an extracted invoice does to the database: insert it, merge it into one
 * already held, hold back for a missing thread, or fail without a trace. Tests vary a baseline
 * draft, run it through the fixture and read the rows back as text. A draft can meet a held
 * invoice through its file hash, its mail attachment or the invoice's own identity; confidence and
 * the kind of reading then decide which fields win. Calls within a test share one database, so
 * earlier inserts are what later calls find.
 */
#include "core/invoice/persist.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/invoice/fts.h"
#include "support/schema_support.h"
#include "support/store_fixture.h"

namespace pimo::invoice::persist {
namespace {

using extractor::ExtractionDraft;

money::Money cny(std::int64_t minor) { return {minor, money::Currency(money::CurrencyCode::CNY)}; }

// The baseline that tests copy and change. Its file hash, seller tax id, 20-digit number and total
// are what lookups can match on, so a test that wants a second invoice has to change enough of
// them. Here 10600 is 106.00 yuan.
ExtractionDraft vat_draft() {
  ExtractionDraft d;
  d.provider_kind = "vat_cn_xml";
  d.issuer = "北京百度网讯科技有限公司";
  d.issuer_tax_id = "91110000802100433B";
  d.buyer = "ACME Ltd";
  d.invoice_number = "24112000000012345678";
  d.amount_total = cny(10600);
  d.amount_tax = cny(600);
  d.confidence_bp = 9500;
  d.blob_sha256 = std::string(64, 'a');
  for (int i = 1; i <= 3; ++i) {
    extractor::LineItem item;
    item.line_no = i;
    item.name = "item " + std::to_string(i);
    item.amount_minor = 1000 * i;
    d.line_items.push_back(item);
  }
  return d;
}

// Without a thread no thread row is needed, so most tests can use mail sources with an empty mail
// store.
InvoiceSourceRef attachment(std::string message, std::string attachment_id = "att-1",
                            std::optional<std::string> thread = std::nullopt) {
  return {EmailAttachmentSource{"acct", std::move(message), std::move(attachment_id), std::move(thread)}};
}
// Carries no account, so the invoice's account_id stays null. Sharing this one path does not make
// two drafts the same invoice.
InvoiceSourceRef manual_file() { return {ManualSource{"file://a.pdf"}}; }
// The last two numbers are the cheap and deep probe scores stored with the extraction run.
ExtractionRecord record(std::string scope = "personal") { return {"vat_cn_xml", std::move(scope), 12, 9000, 8000}; }

class InvoicePersist : public test::StoreTest {
 public:
  PersistOutcome persist(const ExtractionDraft& d, const InvoiceSourceRef& s, const ExtractionRecord& r = record()) {
    return run_persist(c(), d, s, r);
  }
  // For steps that must create a new invoice. Any other outcome, a merge included, fails the test
  // but does not stop it; the empty id returned then matches no row in later queries.
  std::string inserted(const ExtractionDraft& d, const InvoiceSourceRef& s, const ExtractionRecord& r = record()) {
    auto out = persist(d, s, r);
    const auto* ins = std::get_if<Inserted>(&out);
    EXPECT_TRUE(ins) << out.index() << (std::holds_alternative<Failure>(out) ? std::get<Failure>(out).error : "");
    return ins ? ins->invoice_id : "";
  }
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    EXPECT_TRUE(v) << sql;
    // A null value, an absent row and a failed query all give "<null>"; only the failed query is
    // also reported as a test failure.
    return v && *v ? **v : "<null>";
  }
  std::string col(const std::string& id, const std::string& column) {
    return text("SELECT " + column + " FROM invoices WHERE invoice_id = '" + id + "'");
  }
};

TEST_F(InvoicePersist, InsertsTheInvoiceWithEverythingThatBelongsToIt) {
  // The source names thread t1, so its row must exist first. The spaces around the message id are
  // there to be trimmed before hashing.
  exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acct', 'INBOX', 't1', 'm1');"
       "INSERT INTO mail_messages (message_id, thread_id, account_id, rfc_message_id, imap_mailbox, imap_uidvalidity, "
       "imap_uid) VALUES ('m1', 't1', 'acct', '  <x@pimo.test> ', 'INBOX', 7, 42)");
  const auto id = inserted(vat_draft(), attachment("m1", "att-1", "t1"));
  ASSERT_TRUE(id.starts_with("inv-"));
  EXPECT_EQ(col(id, "source"), "email.attachment");
  EXPECT_EQ(col(id, "account_id"), "acct");
  EXPECT_EQ(col(id, "status"), "inbox");
  EXPECT_EQ(col(id, "system_flags"), "0");
  EXPECT_EQ(col(id, "external_ref"), "<null>");
  EXPECT_EQ(count("SELECT count(*) FROM invoice_line_items WHERE invoice_id = '" + id + "'"), 3);
  EXPECT_EQ(text("SELECT line_id FROM invoice_line_items WHERE line_no = 2"), "line-" + id + "-2");
  // The full-text row holds the prepared form of the issuer, not the raw text, so a plain
  // comparison with the name would fail.
  EXPECT_EQ(text("SELECT issuer FROM invoices_fts WHERE invoice_id = '" + id + "'"),
            fts::prepare_for_fts("北京百度网讯科技有限公司"));
  EXPECT_EQ(text("SELECT invoice_number FROM invoices_fts WHERE invoice_id = '" + id + "'"), "24112000000012345678");
  // The inner double quotes make this a phrase query; it has to find the four characters inside
  // the longer company name.
  EXPECT_EQ(count("SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH '\"有限公司\"'"), 1);
  EXPECT_EQ(text("SELECT run_id || '|' || extractor || '|' || probe_cheap_score || '|' || probe_deep_score || '|' || "
                 "outcome FROM invoice_extraction_runs"),
            "run-" + id + "|vat_cn_xml|9000|8000|success");
  // The source row copies mailbox, uidvalidity and uid from the mail row, and hashes the message
  // id without its spaces.
  EXPECT_EQ(text("SELECT rfc_message_id_hash || '|' || mailbox || '|' || uidvalidity || '|' || uid || '|' || "
                 "provider_message_key FROM invoice_sources"),
            blob_store::sha256_hex("<x@pimo.test>") + "|INBOX|7|42|m1");
}

TEST_F(InvoicePersist, AMissingThreadWritesNothing) {
  // A thread of the same id in another account is not the source's.
  exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('other', 'INBOX', 't-missing', "
       "'m9')");
  // The draft itself is fine. The missing thread has an outcome of its own, distinct from Failure,
  // and nothing may be written before that check.
  EmailBodySource body{"acct", "m1", "t-missing"};
  EXPECT_EQ(persist(vat_draft(), {body}), PersistOutcome(ThreadNotReady{}));
  EXPECT_EQ(count("SELECT count(*) FROM invoices"), 0);
}

TEST_F(InvoicePersist, FindsTheHeldInvoice) {
  struct Case {
    std::string name;
    // Changes the second document; the first is vat_draft() from mail m1.
    std::function<void(ExtractionDraft&, InvoiceSourceRef&, ExtractionRecord&)> second;
    bool merges;
  };
  // Each row closes some ways of matching to test another: number 999 rules out the invoice's
  // identity, a hash of b's rules out the file, and a manual source rules out the message.
  const Case cases[] = {
      {"same blob, other number",
       [](auto& d, auto& s, auto&) {
         d.invoice_number = "999";
         s = manual_file();
       },
       true},
      {"same blob, other scope",
       [](auto& d, auto& s, auto& r) {
         d.invoice_number = "999";
         s = manual_file();
         // The file is the same, so the scope alone keeps the two apart: a file hash matches only
         // within its scope.
         r.scope_id = "work";
       },
       false},
      {"same message and attachment",
       [](auto& d, auto&, auto&) {
         // With file and number both changed, the message and attachment alone identify the
         // invoice.
         d.blob_sha256 = std::string(64, 'b');
         d.invoice_number = "999";
       },
       true},
      {"same message, other attachment",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         d.invoice_number = "999";
         s = attachment("m1", "att-2");
       },
       false},
      {"same message, other attachment, same number and total",
       [](auto& d, auto& s, auto&) {
         // A scan whose seller tax id the recognition misread, beside the XML.
         d.blob_sha256 = std::string(64, 'b');
         // The misread id has letters O where the seller's has zeros, so the tax ids differ.
         // Within one message, the number and total are enough.
         d.issuer_tax_id = "9111OOOO802100433B";
         s = attachment("m1", "att-2");
       },
       true},
      {"same message, other attachment, same number, other total",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         d.issuer_tax_id = "9111OOOO802100433B";
         // Same number in the same message, but 1 against 10600: the total must agree as well.
         d.amount_total = cny(1);
         s = attachment("m1", "att-2");
       },
       false},
      {"identity by tax id",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         // With the tax id, number and total equal, the issuer's name is not compared.
         d.issuer = "other name";
         s = manual_file();
       },
       true},
      {"identity, other total",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         d.amount_total = cny(1);
         s = manual_file();
       },
       false},
      {"identity, no tax id, 20-digit number",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         // Without a tax id the issuer would have to match, but a 20-digit number identifies the
         // invoice even under another name.
         d.issuer_tax_id.reset();
         d.issuer = "another issuer";
         s = manual_file();
       },
       true},
      {"identity, other invoice code",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         // A field that one side lacks is no contradiction, so an invoice code in the new document
         // alone does not prevent the merge.
         d.invoice_code = "X";
         s = manual_file();
       },
       true},  // the stored one has none
      {"identity, other buyer tax id",
       [](auto& d, auto& s, auto&) {
         d.blob_sha256 = std::string(64, 'b');
         d.buyer_tax_id = "B2";
         s = manual_file();
       },
       true},  // the stored one has none
  };
  for (const auto& c : cases) {
    // The cases share one database, so leftovers of one case could be matched by the next. The
    // full-text table is cleared as well.
    exec("DELETE FROM invoice_line_items; DELETE FROM invoice_sources; DELETE FROM invoice_extraction_runs; "
         "DELETE FROM invoices; DELETE FROM invoices_fts");
    const auto first = inserted(vat_draft(), attachment("m1"));
    auto d = vat_draft();
    auto s = attachment("m1");
    auto r = record();
    c.second(d, s, r);
    const auto out = persist(d, s, r);
    if (c.merges) {
      // The merge must name the first invoice's id, not a new one.
      EXPECT_EQ(out, PersistOutcome(Merged{first})) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<Inserted>(out)) << c.name;
    }
  }
}

// The plans of the reading statements a persist runs on the held
// connection, one row per plan step.
std::vector<std::string> plans_of_reads(sqlite3* db, const std::function<void()>& run) {
  std::vector<std::string> sql;
  // It captures nothing, so it can serve as SQLite's C callback; the list arrives through the
  // context pointer instead. The text has its parameters unexpanded, which EXPLAIN QUERY PLAN
  // accepts without bound values.
  auto collect = [](unsigned, void* out, void*, void* text) {
    const std::string_view statement = static_cast<const char*>(text);
    // Trigger bodies are reported as comments.
    if (statement.starts_with("SELECT") || statement.starts_with("WITH"))
      static_cast<std::vector<std::string>*>(out)->emplace_back(statement);
    return 0;
  };
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, collect, &sql);
  run();
  // Tracing must end before this function returns, or the connection would keep a pointer to the
  // dead list.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  std::vector<std::string> steps;
  for (const auto& statement : sql) {
    // The last column of a plan row is its readable detail. Putting it first lets a caller match
    // on how a step begins.
    for (const auto& row : test::query_rows(db, "EXPLAIN QUERY PLAN " + statement))
      steps.push_back(row.back() + "  <- " + statement);
  }
  return steps;
}

TEST_F(InvoicePersist, LookupsReadTheirIndexesNotTheScope) {
  // A scope of many invoices, and a second scope, so that reading a scope
  // would be a plan worth avoiding.
  for (int i = 0; i < 50; ++i) {
    auto d = vat_draft();
    // Two hex digits of i complete the 64 characters and keep the hashes distinct: i = 17 ends in
    // 11, i = 49 in 31.
    d.blob_sha256 = std::string(62, 'c') + "0123456789abcdef"[i / 16] + "0123456789abcdef"[i % 16];
    d.invoice_number = std::to_string(1000 + i);
    inserted(d, manual_file(), record(i % 2 ? "personal" : "work"));
  }
  std::vector<std::string> steps;
  // The draft matches none of the fifty in file, number or source, so the traced call ends in an
  // insert.
  const auto persist_once = [&] { inserted(vat_draft(), attachment("m1")); };
  steps = plans_of_reads(c().handle(), persist_once);
  ASSERT_FALSE(steps.empty());
  bool by_own_file = false;
  // Matches a scan of the invoices table or its alias i, including one that reads a whole index.
  // The space or end after the name keeps invoices_fts out.
  static const std::regex whole_table(R"(^SCAN (invoices|i)( |$))");
  for (const auto& step : steps) {
    by_own_file = by_own_file || step.find("USING INDEX idx_invoices_blob (blob_sha256=?)") != std::string::npos;
    EXPECT_FALSE(std::regex_search(step, whole_table)) << step;
    EXPECT_EQ(step.find("idx_invoice_browsing"), std::string::npos) << step;
  }
  // Having no scans is not enough: at least one step must look the file hash up by equality in its
  // own index.
  EXPECT_TRUE(by_own_file) << ::testing::PrintToString(steps);
}

TEST_F(InvoicePersist, IdentityWithoutTaxIdNeedsTheIssuerOrATwentyDigitNumber) {
  auto stored = vat_draft();
  stored.issuer_tax_id.reset();
  // Eight digits are too few to identify an invoice alone, so the issuer's name has to decide.
  stored.invoice_number = "12345678";
  const auto first = inserted(stored, manual_file());
  struct Case {
    std::optional<std::string> issuer;
    bool merges;
  };
  char blob = 'c';
  // Spaces around the name do not count; another company does.
  for (const auto& [issuer, merges] : {Case{" 北京百度网讯科技有限公司 ", true}, Case{"其他公司", false}}) {
    auto d = stored;
    // A fresh letter for each case, c and then d, keeps the file hash from matching and hiding the
    // identity rule.
    d.blob_sha256 = std::string(64, blob++);
    d.issuer = issuer;
    const auto out = persist(d, manual_file());
    EXPECT_EQ(std::holds_alternative<Merged>(out), merges) << *issuer;
    // Takes away the invoice just inserted, so the first stays the sole candidate.
    if (!merges) exec("DELETE FROM invoices WHERE invoice_id <> '" + first + "'");
  }
}

TEST_F(InvoicePersist, MergeFieldRulesAndFlags) {
  struct Case {
    std::string name;
    std::uint16_t stored_conf, new_conf;
    bool stored_amount_missing, new_amount_missing;
    std::int64_t stored_total, new_total;
    std::string status = "inbox";
    std::int64_t extra_flags = 0;
    // Expected after the merge.
    std::string issuer, locale, total, flags, confidence;
  };
  // A higher confidence overwrites, an equal one fills gaps, a lower one changes nothing. At 8000
  // against 8000 the issuer stays "old", the absent locale becomes zh-CN, and a total of 100
  // stays; a missing or negative total counts as a gap. User correction or leaving the inbox
  // freezes the fields. Confidence still ends as the higher of the two: the frozen rows go from
  // 7000 to 9000.
  const Case cases[] = {
      {"lower confidence changes nothing", 9000, 8000, false, false, 100, 200, "inbox", 0, "old", "<null>", "100", "0",
       "9000"},
      {"higher confidence takes every present field", 7000, 9000, false, false, 100, 200, "inbox", 0, "new", "zh-CN",
       "200", "0", "9000"},
      {"higher confidence, low and amount missing", 6000, 7000, false, true, 100, 0, "inbox", 0, "new", "zh-CN", "0",
       "34", "7000"},
      {"equal fills the missing only", 8000, 8000, false, false, 100, 200, "inbox", 0, "old", "zh-CN", "100", "0",
       "8000"},
      {"equal replaces a missing total", 8000, 8000, true, false, 0, 200, "inbox", 0, "old", "zh-CN", "200", "0",
       "8000"},
      {"equal replaces the negative total", 8000, 8000, false, false, -200, 200, "inbox", 0, "old", "zh-CN", "200", "0",
       "8000"},
      {"corrected by the user", 7000, 9000, false, false, 100, 200, "inbox", 4, "old", "<null>", "100", "4", "9000"},
      {"out of the inbox", 7000, 9000, false, false, 100, 200, "reviewed", 0, "old", "<null>", "100", "0", "9000"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM invoices; DELETE FROM invoices_fts; DELETE FROM invoice_line_items");
    auto first = vat_draft();
    first.issuer = "old";
    first.confidence_bp = c.stored_conf;
    first.amount_missing = c.stored_amount_missing;
    first.amount_total = cny(c.stored_total);
    first.line_items.clear();
    const auto id = inserted(first, manual_file());
    // Sets the state that a later user action would leave. Bit 2 is cleared and the case's flags
    // are added; the other bits from the insert stay.
    exec("UPDATE invoices SET status = '" + c.status + "', system_flags = (system_flags & ~2) | " +
         std::to_string(c.extra_flags) + " WHERE invoice_id = '" + id + "'");
    // The copy keeps the file hash, so the two meet through the file even though issuer and total
    // differ.
    auto second = first;
    second.issuer = "new";
    second.locale = "zh-CN";
    second.confidence_bp = c.new_conf;
    second.amount_missing = c.new_amount_missing;
    second.amount_total = cny(c.new_total);
    ASSERT_EQ(persist(second, manual_file()), PersistOutcome(Merged{id})) << c.name;
    EXPECT_EQ(col(id, "issuer"), c.issuer) << c.name;
    EXPECT_EQ(col(id, "locale"), c.locale) << c.name;
    EXPECT_EQ(col(id, "amount_total_minor"), c.total) << c.name;
    EXPECT_EQ(col(id, "system_flags"), c.flags) << c.name;
    EXPECT_EQ(col(id, "confidence"), c.confidence) << c.name;
    // The full-text row follows the stored issuer.
    EXPECT_EQ(text("SELECT issuer FROM invoices_fts WHERE invoice_id = '" + id + "'"), c.issuer) << c.name;
    // The merge must replace the full-text row, not add a second one.
    EXPECT_EQ(count("SELECT count(*) FROM invoices_fts"), 1) << c.name;
  }
}

// Whichever of a scan read by the recognition and the invoice's XML comes
// first, the XML's fields stand where both have them, whatever their
// confidences; the scan fills only what the XML lacks.
TEST_F(InvoicePersist, AStructuredDocumentOutranksARecognisedOne) {
  auto xml = vat_draft();
  xml.line_items.clear();
  xml.ocr_engine = "structured_xml";
  xml.confidence_bp = 8500;
  xml.check_code.reset();
  // The scan has the higher confidence, 9000 against 8500, so confidence alone would let its
  // misread tax id and buyer win. Each side also has a field the other lacks: the scan a check
  // code, the XML a tax amount.
  auto scan = xml;
  scan.provider_kind = "vat_cn_e";
  scan.ocr_engine = "apple_pdfkit_vision";
  scan.confidence_bp = 9000;
  scan.issuer_tax_id = "9111OOOO802100433B";
  scan.buyer = "ACME Ltd (scan)";
  scan.check_code = "12345678901234567890";
  scan.amount_tax.reset();
  scan.blob_sha256 = std::string(64, 'b');
  // File, attachment and tax id all differ, so the two meet through the shared message, number and
  // total. Running both orders shows that the result does not depend on which came first.
  for (const bool xml_first : {true, false}) {
    exec("DELETE FROM invoices; DELETE FROM invoices_fts");
    const auto id = inserted(xml_first ? xml : scan, attachment("m1", xml_first ? "att-1" : "att-2"));
    ASSERT_EQ(persist(xml_first ? scan : xml, attachment("m1", xml_first ? "att-2" : "att-1")),
              PersistOutcome(Merged{id}));
    const std::string order = xml_first ? "xml first" : "scan first";
    EXPECT_EQ(col(id, "issuer_tax_id"), "91110000802100433B") << order;
    EXPECT_EQ(col(id, "buyer"), "ACME Ltd") << order;
    // Provider kind and engine follow the XML even when the scan created the row.
    EXPECT_EQ(col(id, "provider_kind"), "vat_cn_xml") << order;
    EXPECT_EQ(col(id, "ocr_engine"), "structured_xml") << order;
    EXPECT_EQ(col(id, "amount_tax_minor"), "600") << order;
    EXPECT_EQ(col(id, "check_code"), "12345678901234567890") << order;
    EXPECT_EQ(col(id, "amount_total_minor"), "10600") << order;
    // The higher confidence is kept although the fields come from the XML with 8500.
    EXPECT_EQ(col(id, "confidence"), "9000") << order;
    EXPECT_EQ(col(id, "system_flags"), "0") << order;
    EXPECT_EQ(count("SELECT count(*) FROM invoices"), 1) << order;
  }
}

TEST_F(InvoicePersist, ALowerConfidenceMergeStillFillsTheAccountAndRecordsTheSource) {
  const auto id = inserted(vat_draft(), manual_file());
  auto d = vat_draft();
  // Far below the stored 9500, so no extracted field may change. The account was absent and is
  // filled from the mail source.
  d.confidence_bp = 100;
  ASSERT_EQ(persist(d, attachment("m9")), PersistOutcome(Merged{id}));
  EXPECT_EQ(col(id, "account_id"), "acct");
  EXPECT_EQ(col(id, "confidence"), "9500");
  EXPECT_EQ(count("SELECT count(*) FROM invoice_sources WHERE invoice_id = '" + id + "' AND provider_message_key = 'm9'"),
            1);
  // Again: one row, updated in place.
  ASSERT_EQ(persist(d, attachment("m9")), PersistOutcome(Merged{id}));
  // Counts the whole table, so it also shows that the manual insert left no source row.
  EXPECT_EQ(count("SELECT count(*) FROM invoice_sources"), 1);
}

TEST_F(InvoicePersist, AFailedMergeLeavesTheInvoiceAsItWas) {
  auto first = vat_draft();
  first.confidence_bp = 7000;
  const auto id = inserted(first, manual_file());
  // Makes the merge fail where it writes system_flags. The temporary trigger belongs to this
  // connection, and its ABORT text is what the Failure must carry.
  exec("CREATE TEMP TRIGGER refuse_flags BEFORE UPDATE OF system_flags ON invoices BEGIN "
       "SELECT RAISE(ABORT, 'flags refused'); END");
  auto second = vat_draft();
  // Confidence 9500 against 7000 would let this name win, so finding the old issuer afterwards
  // proves the undo.
  second.issuer = "new";
  const auto out = persist(second, manual_file());
  EXPECT_EQ(out, PersistOutcome(Failure{"flags refused"}));
  EXPECT_EQ(col(id, "issuer"), "北京百度网讯科技有限公司");
  EXPECT_EQ(col(id, "confidence"), "7000");
  EXPECT_EQ(count("SELECT count(*) FROM invoices_fts"), 1);
  // No transaction of the merge's own may stay open after the failure.
  EXPECT_TRUE(c().autocommit());
}

TEST_F(InvoicePersist, AFailedInsertLeavesNothing) {
  // Fails at the extraction run, so the invoice, its line items and its full-text row must be
  // undone together, whichever were already written.
  exec("CREATE TEMP TRIGGER refuse_runs BEFORE INSERT ON invoice_extraction_runs BEGIN "
       "SELECT RAISE(ABORT, 'runs refused'); END");
  EXPECT_EQ(persist(vat_draft(), manual_file()), PersistOutcome(Failure{"runs refused"}));
  EXPECT_EQ(count("SELECT count(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_line_items"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM invoices_fts"), 0);
}

// Inside the caller's transaction a persist is a part of it: kept by the
// caller's commit, undone by its rollback, a failure undone alone.
TEST_F(InvoicePersist, InsideAnOpenTransactionItBelongsToTheCallersCommit) {
  {
    // Ends at the closing brace without a commit, which rolls it back.
    auto tx = c().begin(db::TxKind::Immediate);
    ASSERT_TRUE(tx);
    EXPECT_FALSE(inserted(vat_draft(), manual_file()).empty());
    // The insert succeeded, yet the caller's transaction must still be open: a persist may not
    // commit it.
    EXPECT_FALSE(c().autocommit());
  }  // rolled back
  EXPECT_EQ(count("SELECT count(*) FROM invoices"), 0);

  auto tx = c().begin(db::TxKind::Immediate);
  ASSERT_TRUE(tx);
  exec("CREATE TEMP TRIGGER refuse_runs BEFORE INSERT ON invoice_extraction_runs BEGIN "
       "SELECT RAISE(ABORT, 'runs refused'); END");
  EXPECT_EQ(persist(vat_draft(), manual_file()), PersistOutcome(Failure{"runs refused"}));
  // With the trigger in place the next persist would fail too.
  exec("DROP TRIGGER refuse_runs");
  // The same draft again: had the failed attempt left its invoice behind, this would merge and the
  // helper would report it.
  const auto id = inserted(vat_draft(), manual_file());
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count("SELECT count(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_line_items WHERE invoice_id = '" + id + "'"), 3);
}

TEST_F(InvoicePersist, AVoidingDocumentCancelsItsInvoiceAndNamesTheExportsThatListedIt) {
  auto original = vat_draft();
  original.invoice_number = "11112222";
  const auto cancelled = inserted(original, manual_file());
  // Shares the seller's tax id with the cancelled invoice but has its own number and file, so it
  // is stored separately and must stay untouched.
  const auto other = inserted([] {
    auto d = vat_draft();
    d.invoice_number = "33334444";
    d.blob_sha256 = std::string(64, 'e');
    return d;
  }(), manual_file());
  // Only e-live should be reported: it is unexpired and lists the cancelled invoice. The others
  // are expired, list just the other invoice, or hold a longer id that merely begins with the
  // cancelled one.
  exec("INSERT INTO invoice_exports (export_id, scope_id, kind, invoice_ids, count, generated_at_ms, expired_at_ms) "
       "VALUES ('e-live', 'personal', 'csv', '[\"" + other + "\",\"" + cancelled + "\"]', 2, 1, NULL),"
       "('e-expired', 'personal', 'csv', '[\"" + cancelled + "\"]', 1, 1, 2),"
       "('e-other', 'personal', 'csv', '[\"" + other + "\"]', 1, 1, NULL),"
       // An id that would match a LIKE pattern built with a wildcard.
       "('e-prefix', 'personal', 'csv', '[\"" + cancelled + "x\"]', 1, 1, NULL)");
  auto red = vat_draft();
  // A file hash and number of its own make the voiding document a new invoice instead of a merge.
  red.blob_sha256 = std::string(64, 'f');
  red.invoice_number = "55556666";
  red.is_reversal = true;
  red.amount_total = cny(-10600);
  // The seller's tax id and the number 11112222 lead to the invoice to cancel.
  red.reference = extractor::ReversalOf{"91110000802100433B", "11112222"};
  const auto out = persist(red, manual_file());
  const auto* ins = std::get_if<Inserted>(&out);
  ASSERT_TRUE(ins);
  // Names the cancelled invoice alone, though e-live lists two.
  EXPECT_EQ(ins->affected_exports, (std::vector<AffectedExport>{{"e-live", {cancelled}}}));
  EXPECT_EQ(col(ins->invoice_id, "status"), "void");
  EXPECT_EQ(col(cancelled, "status"), "void");
  EXPECT_EQ(col(ins->invoice_id, "system_flags"), "0");
  // The void record stores the amount without its sign: -10600 becomes 10600.
  EXPECT_EQ(text("SELECT void_id || '|' || original_invoice_id || '|' || amount_minor || '|' || reason FROM invoice_voids"),
            "void-" + ins->invoice_id + "|" + cancelled + "|10600|extractor_detected");
}

TEST_F(InvoicePersist, AVoidingDocumentWithoutOriginIsMarked) {
  auto red = vat_draft();
  // The total is still positive, so the reversal flag, not the sign, makes this a voiding
  // document. With no reference to follow, it is stored as void with flag 1 and no void record.
  red.is_reversal = true;
  const auto id = inserted(red, manual_file());
  EXPECT_EQ(col(id, "status"), "void");
  EXPECT_EQ(col(id, "system_flags"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM invoice_voids"), 0);
}

TEST_F(InvoicePersist, ForeignOriginsAreStoredAsExternalReferences) {
  auto d = vat_draft();
  d.reference = extractor::StripeCharge{"ch_1"};
  const auto id = inserted(d, manual_file());
  // The kind of reference is put before the id, so ch_1 becomes stripe:charge_ch_1.
  EXPECT_EQ(col(id, "external_ref"), "stripe:charge_ch_1");
  EXPECT_EQ(col(id, "account_id"), "<null>");
  EXPECT_EQ(col(id, "source"), "manual");
}

}  // namespace
}  // namespace pimo::invoice::persist
