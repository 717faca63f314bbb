#include "support/invoice_library.h"

#include "core/blob_store.h"
#include "support/invoice_bridge.h"

namespace pimo::test {

void InvoiceLibraryTest::SetUp() {
  core = std::make_unique<CoreOnRoot>(root.path().string());
  ASSERT_EQ(core->init_failure(), "");
  auto opened = db::Connection::open(root.path() / "mail_cache.db");
  ASSERT_TRUE(opened);
  db = std::move(*opened);
  ASSERT_TRUE(db->exec("PRAGMA busy_timeout=5000;"));
  wait_for_start_up_housekeeping(*db);
}

void InvoiceLibraryTest::TearDown() {
  db.reset();
  core.reset();
}

void InvoiceLibraryTest::exec(const std::string& sql) { ASSERT_TRUE(db->exec(sql)) << sql; }

std::string InvoiceLibraryTest::text(const std::string& sql) {
  auto v = db->query_optional_text(sql);
  EXPECT_TRUE(v) << sql;
  return v && *v ? **v : "<null>";
}

void InvoiceLibraryTest::seed(const LibraryInvoiceSeed& s) {
  auto r = db->execute(
      "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, invoice_number,"
      " currency, amount_total_minor, status, confidence, system_flags, deleted_at_ms, created_at_ms, updated_at_ms)"
      " VALUES (?1, ?2, 'manual', 'vat_cn', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, 1)",
      s.id, s.scope, s.issued_at_ms, s.issuer, s.number, s.currency, s.amount, s.status, s.confidence, s.flags,
      s.deleted_at_ms);
  ASSERT_TRUE(r) << r.error().text();
}

std::string InvoiceLibraryTest::attach(const std::string& invoice_id, const std::string& bytes, const DocumentSeed& d) {
  auto sha = blob_store::store(blob_store::default_context(), bytes);
  EXPECT_TRUE(sha) << (sha ? "" : sha.error());
  const std::string document_id = "doc-" + invoice_id + "-" + std::to_string(d.created_at_ms) + "-" + *sha;
  auto r = db->execute(
      "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, size_bytes, blob_sha256, format,"
      " is_primary, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      document_id, invoice_id, d.filename, d.mime, static_cast<std::int64_t>(bytes.size()), *sha, d.format,
      d.primary ? 1 : 0, d.created_at_ms);
  EXPECT_TRUE(r) << r.error().text();
  return document_id;
}

std::filesystem::path InvoiceLibraryTest::blob_path(const std::string& bytes) {
  return *blob_store::path_for(blob_store::default_context(), blob_store::sha256_hex(bytes));
}

nlohmann::json InvoiceLibraryTest::call(const std::string& method, const nlohmann::json& params) {
  return test::call(core->core, method, params);
}
nlohmann::json InvoiceLibraryTest::ok(const std::string& method, const nlohmann::json& params) {
  return test::call_ok(core->core, method, params);
}

}  // namespace pimo::test
