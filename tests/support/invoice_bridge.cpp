#include "support/invoice_bridge.h"

#include <chrono>

#include "core/invoice/fts.h"
#include "support/eventually.h"

namespace pimo::test {

using nlohmann::json;

void wait_for_start_up_housekeeping(db::Connection& db) {
  const bool ran = eventually([&] {
    return db.query_int64("SELECT count(*) FROM invoice_system_kv WHERE k = 'last_daily_tick_at'").value_or(0) == 1;
  });
  ASSERT_TRUE(ran) << "the start-up daily tick never wrote last_daily_tick_at";
}

void InvoiceBridgeTest::SetUp() {
  auto clock = now_ms_;
  env.set_wall_clock(
      [clock] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(clock->load())); });
  core = std::make_unique<CoreOnRoot>(root.path().string());
  ASSERT_EQ(core->init_failure(), "");
  auto opened = db::Connection::open(root.path() / "mail_cache.db");
  ASSERT_TRUE(opened);
  db = std::move(*opened);
  ASSERT_TRUE(db->exec("PRAGMA busy_timeout=5000;"));
  wait_for_start_up_housekeeping(*db);
}

void InvoiceBridgeTest::TearDown() {
  db.reset();
  core.reset();
}

void InvoiceBridgeTest::exec(const std::string& sql) {
  auto r = db->exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

std::string InvoiceBridgeTest::text(const std::string& sql) {
  auto v = db->query_optional_text(sql);
  EXPECT_TRUE(v) << sql;
  return v && *v ? **v : "<null>";
}

void InvoiceBridgeTest::seed(const InvoiceSeed& s) {
  auto r = db->execute(
      "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, issuer_tax_id, buyer,"
      " invoice_number, currency, amount_total_minor, status, system_flags, tags, notes, created_at_ms, updated_at_ms,"
      " deleted_at_ms) VALUES (?1, ?2, 'manual', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15, ?16)",
      s.id, s.scope, s.provider_kind, s.issued_at_ms, s.issuer, s.issuer_tax_id, s.buyer, s.number, s.currency,
      s.amount, s.status, s.flags, s.tags, s.notes, s.created_at_ms, s.deleted_at_ms);
  ASSERT_TRUE(r) << r.error().text();
  auto seg = [](const std::optional<std::string>& t) { return t ? invoice::fts::prepare_for_fts(*t) : std::string(); };
  r = db->execute(
      "INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6)",
      s.id, seg(s.issuer), seg(s.buyer), seg(s.number), s.notes.value_or(""), s.tags.value_or(""));
  ASSERT_TRUE(r) << r.error().text();
}

json InvoiceBridgeTest::call(const std::string& method, const json& params) {
  return test::call(core->core, method, params);
}
json InvoiceBridgeTest::ok(const std::string& method, const json& params) {
  return test::call_ok(core->core, method, params);
}

std::vector<json> InvoiceBridgeTest::events_until(const std::string& name) {
  std::vector<json> out;
  for (;;) {
    PendingReply event;
    pimo_core_next_event(event.context(), PendingReply::callback, core->core);
    auto got = event.wait_for(std::chrono::seconds(30));
    if (!got || got->empty()) {
      ADD_FAILURE() << "no " << name << " event";
      return {};
    }
    out.push_back(json::parse(*got, nullptr, false));
    if (out.back().is_object() && out.back().value("event", "") == name) return out;
  }
}

std::vector<std::string> InvoiceBridgeTest::ids(const json& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[key]);
  return out;
}

std::vector<std::string> InvoiceBridgeTest::event_names_until(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& e : events_until(name)) names.push_back(e.is_object() ? e.value("event", "") : e.dump());
  return names;
}

}  // namespace pimo::test
