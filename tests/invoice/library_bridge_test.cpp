// The library commands through the C bridge, on a library seeded with
// sqlite: invoices, documents, blobs in the blob store's fan-out folders and
// full-text rows of the segmented text persistence writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/handler_support.h"
#include "core/invoice/fts.h"
#include "core/invoice/library.h"
#include "core/invoice/worker_store.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

// One invoice row with defaults that make it a plain, listed invoice; a test names just what
// matters to it. Designated initializers must follow the order of the fields, so moving a field
// breaks the callers. An empty optional is stored as NULL.
struct Seed {
  std::string id;
  std::optional<std::int64_t> issued_at_ms = 1'700'000'000'000;
  std::optional<std::string> issuer = "Issuer";
  std::optional<std::string> issuer_tax_id;
  std::optional<std::string> buyer;
  // Written to `system_flags` as they are. In these tests a row with bit 2 or 32 counts as needing
  // review, and bit 32 also as lacking its amount.
  std::int64_t flags = 0;
  std::int64_t amount = 100;
  std::string currency = "CNY";
  std::string source = "manual";
  std::string status = "inbox";
  std::optional<std::string> tags;
  std::optional<std::string> number;
  std::string scope = "personal";
};

// Holds a running core on a temporary folder and a second connection to the same database.
// Requests go through the core; seeding and checks of stored rows go through `db`.
class InvoiceLibraryBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core starts before the database is opened here, because the seeds write to tables this
    // fixture does not create itself.
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    ASSERT_EQ(core->init_failure(), "");
    auto opened = db::Connection::open(root.path() / "mail_cache.db");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    // The core may be writing to the same file from its own threads. SQLite then waits up to five
    // seconds for the lock here instead of failing at once with a busy error.
    ASSERT_TRUE(db->exec("PRAGMA busy_timeout=5000;"));
  }

  void exec(const std::string& sql) { ASSERT_TRUE(db->exec(sql)) << sql; }
  // A NULL value and a failed query both come back as "<null>"; the failed one is recorded as a
  // test failure as well.
  std::string text(const std::string& sql) {
    auto v = db->query_optional_text(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : "<null>";
  }

  // Writes both the invoice and its full-text row. Searches by words go through the index, so an
  // invoice without the second row could be listed but not found by a word.
  void seed(const Seed& s) {
    auto r = db->execute(
        "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, issuer_tax_id, buyer,"
        " invoice_number, currency, amount_total_minor, status, system_flags, tags, created_at_ms, updated_at_ms)"
        " VALUES (?1, ?2, ?3, 'vat_cn', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1, 1)",
        s.id, s.scope, s.source, s.issued_at_ms, s.issuer, s.issuer_tax_id, s.buyer, s.number, s.currency, s.amount,
        s.status, s.flags, s.tags);
    ASSERT_TRUE(r) << r.error().text();
    // Names and numbers are segmented before they are indexed, so that a word inside a Chinese
    // name written without spaces can match. Tags go in as their raw JSON text.
    auto seg = [](const std::optional<std::string>& t) { return t ? fts::prepare_for_fts(*t) : std::string(); };
    r = db->execute(
        "INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) VALUES (?1, ?2, ?3, ?4, '', ?5)",
        s.id, seg(s.issuer), seg(s.buyer), seg(s.number), s.tags.value_or(""));
    ASSERT_TRUE(r) << r.error().text();
  }

  // A stored blob of `bytes` made the invoice's one document.
  std::string attach(const std::string& id, const std::string& bytes, const std::string& filename = "a.pdf") {
    // Stored through the same default context that `blob_path` uses, so a test can find, truncate
    // or remove this very file afterwards.
    auto sha = blob_store::store(blob_store::default_context(), bytes);
    EXPECT_TRUE(sha) << (sha ? "" : sha.error());
    auto r = db->execute(
        "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, size_bytes, blob_sha256, format,"
        " is_primary, created_at_ms) VALUES (?1, ?2, ?3, 'application/pdf', ?4, ?5, 'pdf', 1, 1)",
        "doc-" + id + "-" + filename, id, filename, static_cast<std::int64_t>(bytes.size()), *sha);
    EXPECT_TRUE(r) << r.error().text();
    // The invoice points at the document attached last. A test that attaches two and wants the
    // first has to set the column back.
    EXPECT_TRUE(db->execute("UPDATE invoices SET blob_sha256 = ?1 WHERE invoice_id = ?2", *sha, id));
    return *sha;
  }
  // Asks the store for the path instead of building it, so the tests do not depend on how the
  // folders fan out.
  std::filesystem::path blob_path(const std::string& sha) {
    return *blob_store::path_for(blob_store::default_context(), sha);
  }

  // `call` keeps the whole reply, which the error checks need; `ok` is for requests that must
  // succeed and gives their data.
  json call(const std::string& method, const json& params) { return test::call(core->core, method, params); }
  json ok(const std::string& method, const json& params) { return test::call_ok(core->core, method, params); }
  // Reduces rows to one field in reply order, so a comparison checks both membership and order.
  // Another key serves rows without an invoice id, such as documents.
  static std::vector<std::string> ids(const json& rows, const char* key = "invoiceId") {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[key]);
    return out;
  }

  // Members are destroyed in reverse order, so the connection and the core are gone before the
  // folder under them is removed.
  test::TempDir root;
  std::unique_ptr<test::CoreOnRoot> core;
  std::unique_ptr<db::Connection> db;
};

TEST_F(InvoiceLibraryBridge, ListRefusesBadRequestsBeforeReading) {
  // The page sizes 0 and 501 sit just outside the range of 1 to 500. An explicit null for a
  // boolean is refused rather than taken as left out.
  const std::pair<json, std::string> cases[] = {
      {{{"pageSize", 0}}, "invalid invoice filter"},
      {{{"pageSize", 501}}, "invalid invoice filter"},
      {{{"includeFacets", nullptr}}, "invoice boolean filters must be booleans"},
      {{{"cursor", "abc"}}, "invalid invoice cursor"},
      {{{"issuerKeys", {""}}}, "issuerKeys must contain at most 100 non-empty party keys"},
  };
  for (const auto& [params, message] : cases)
    test::expect_error(call("invoices.list", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  // An empty library still answers with each facet and total present, as empty lists and zeros.
  const auto empty = ok("invoices.list", {{"includeFacets", true}});
  EXPECT_EQ(empty, json::parse(R"({"buyers":[],"invoices":[],"issuers":[],"nextCursor":null,
    "totals":{"amountMissingCount":0,"amounts":[],"needsReviewCount":0,"originalReadyCount":0,"totalCount":0}})"));
  // Totals are part of the reply on request; without `includeFacets` the key is absent, not null.
  EXPECT_FALSE(ok("invoices.list", json::object()).contains("totals"));
}

TEST_F(InvoiceLibraryBridge, PagesAtEqualIssueTimesKeepFacetsAndTotals) {
  // Four invoices share this time, so a page boundary falls within or beside the tie and the id
  // has to settle the order.
  const std::int64_t t = 1'700'000'000'000;
  // Two spaces here and lower case in the next row, yet both count under the key `name:acme corp`:
  // the key folds case and runs of spaces.
  seed({.id = "inv-1", .issued_at_ms = t, .issuer = "Acme  Corp", .amount = 100});
  seed({.id = "inv-2", .issued_at_ms = t, .issuer = "acme corp", .amount = 200});
  // The tax id loses its spaces and becomes `911`, the same as the next row's. A tax id decides
  // the key ahead of the name, so the two differing names form one seller.
  seed({.id = "inv-3", .issued_at_ms = t, .issuer = "Tax One", .issuer_tax_id = " 91 1 ", .flags = 2, .amount = 300});
  seed({.id = "inv-4", .issued_at_ms = t, .issuer = "Tax One Ltd", .issuer_tax_id = "911", .currency = "USD"});
  seed({.id = "inv-5", .issued_at_ms = t + 1, .issuer = "北京百度网讯科技有限公司", .flags = 32, .amount = 999});
  seed({.id = "inv-6", .issued_at_ms = std::nullopt, .issuer = std::nullopt, .amount = 5});
  seed({.id = "inv-7", .issued_at_ms = std::nullopt, .issuer = "Zed", .amount = 7});
  // Lies in another scope, so it must not show up in the pages, the facets or the totals.
  seed({.id = "inv-gone", .scope = "work"});

  std::vector<std::string> seen;
  std::optional<json> first_totals, first_issuers;
  // Seven invoices at three a page come as inv-5, 4, 3, then 2, 1, 7, then 6. The second page
  // crosses from dated to undated rows.
  json request = {{"pageSize", 3}, {"includeFacets", true}};
  // Three pages suffice; the bound keeps a cursor that never ends from hanging the test.
  for (int page = 0; page < 5; ++page) {
    const auto reply = ok("invoices.list", request);
    for (const auto& id : ids(reply["invoices"])) seen.push_back(id);
    // Facets and totals describe the whole filtered list, not the page, so the first page's values
    // have to come back unchanged on the later ones.
    if (!first_totals) {
      first_totals = reply["totals"];
      first_issuers = reply["issuers"];
    }
    EXPECT_EQ(reply["totals"], *first_totals) << page;
    EXPECT_EQ(reply["issuers"], *first_issuers) << page;
    if (reply["nextCursor"].is_null()) break;
    request["cursor"] = reply["nextCursor"];
  }
  // Newest first, equal times by descending id, undated last.
  EXPECT_EQ(seen, (std::vector<std::string>{"inv-5", "inv-4", "inv-3", "inv-2", "inv-1", "inv-7", "inv-6"}));
  // CNY is 100 + 200 + 300 + 5 + 7 = 612. The 999 of inv-5 is left out because its flag 32 marks
  // the amount as missing. Currencies are summed apart, and the USD 100 is the seed's default.
  EXPECT_EQ(*first_totals, json::parse(R"({"amountMissingCount":1,"amounts":[{"amountTotalMinor":612,"currency":"CNY"},
    {"amountTotalMinor":100,"currency":"USD"}],"needsReviewCount":2,"originalReadyCount":0,"totalCount":7})"));
  // Gathered by key, so this check covers the counts and leaves the order of the facets to the
  // next one.
  json counts = json::object();
  for (const auto& f : *first_issuers) counts[f["key"].get<std::string>()] = f["count"];
  EXPECT_EQ(counts, json::parse(R"({"name:acme corp":2,"name:zed":1,"name:北京百度网讯科技有限公司":1,"tax:911":2,
    "unknown":1})"));
  EXPECT_EQ((*first_issuers)[0]["key"], "unknown");  // no name sorts first

  // Selects inv-5 through flag 32 and inv-3 through flag 2, the same two that the totals count.
  EXPECT_EQ(ids(ok("invoices.list", {{"needsReviewOnly", true}})["invoices"]),
            (std::vector<std::string>{"inv-5", "inv-3"}));
  // The key reaches both stored spellings of the tax id, " 91 1 " and "911".
  EXPECT_EQ(ids(ok("invoices.list", {{"issuerKeys", {"tax:911"}}})["invoices"]),
            (std::vector<std::string>{"inv-4", "inv-3"}));
  // The query is a bound value, never SQL.
  // Lower-cased by the database, not respaced.
  EXPECT_EQ(ids(ok("invoices.list", {{"query", "ACME CORP"}})["invoices"]), std::vector<std::string>{"inv-2"});
  EXPECT_EQ(ok("invoices.list", {{"query", "') OR 1=1 --"}})["invoices"], json::array());
  // A cursor is the last row's time and id. For undated rows the time is written as -1, so this
  // one continues after inv-7 among the undated.
  EXPECT_EQ(ids(ok("invoices.list", {{"cursor", "-1:inv-7"}})["invoices"]), (std::vector<std::string>{"inv-6"}));

  // Pages are written as their rows are read: the same bytes the reply
  // writer makes of the same JSON.
  const std::pair<std::string, json> written[] = {
      {"invoices.list", {{"pageSize", 3}, {"includeFacets", true}}},
      {"invoices.list", {{"cursor", "-1:inv-7"}}},
      {"invoices.search", {{"q", "百度"}}},
      {"invoices.search", {{"filters", {{"minAmountMinor", 0}}}, {"pageSize", 2}}},
  };
  for (const auto& [method, params] : written) {
    const std::string text = test::invoke(core->core, method, params.dump());
    // Parsing drops differences in spacing and key order, and writing the data anew gives the
    // reply writer's own form. Comparing whole texts then catches a page that is equal as JSON but
    // not byte for byte.
    EXPECT_EQ(text, dispatcher::write_reply(handler_support::success(json::parse(text)["data"])))
        << method << " " << params.dump();
  }
}

// A key that names one stored seller is read from the sellers' index in page
// order (no walk of the scope, no sort); its pages, cursors and totals are
// what the listing answers for any filter, and keys that name several
// stored sellers, or none, answer as before.
TEST_F(InvoiceLibraryBridge, OneSellersListingReadsItsIndexAndAnswersTheSame) {
  const std::int64_t t = 1'700'000'000'000;
  // These share one stored name and have no tax id, which makes them one stored seller. a-2 and
  // a-3 tie on time, so a-3 comes first by its higher id.
  seed({.id = "a-1", .issued_at_ms = t, .issuer = "Acme Corp", .amount = 100});
  seed({.id = "a-2", .issued_at_ms = t + 2, .issuer = "Acme Corp", .flags = 32, .amount = 50});
  seed({.id = "a-3", .issued_at_ms = t + 2, .issuer = "Acme Corp", .amount = 7, .currency = "USD"});
  seed({.id = "a-4", .issued_at_ms = std::nullopt, .issuer = "Acme Corp", .amount = 1});
  // Would be the newest of this seller, so it would head the first page if the deletion were
  // overlooked.
  seed({.id = "a-gone", .issued_at_ms = t + 5, .issuer = "Acme Corp"});
  exec("UPDATE invoices SET deleted_at_ms = 1 WHERE invoice_id = 'a-gone'");
  seed({.id = "a-work", .issuer = "Acme Corp", .scope = "work"});
  // "91X" and "91x " fold to one key but are two stored sellers, so a lookup of a single index
  // entry cannot answer for them.
  seed({.id = "t-1", .issued_at_ms = t + 1, .issuer = "Tax Co", .issuer_tax_id = "91X", .amount = 10});
  seed({.id = "t-2", .issued_at_ms = t + 3, .issuer = "Tax Co Ltd", .issuer_tax_id = "91x ", .amount = 20});
  seed({.id = "o-1", .issued_at_ms = t + 4, .issuer = "Other", .amount = 1000});

  // CNY is 100 + 1 = 101: the 50 of a-2 carries flag 32 and counts as a missing amount instead of
  // a sum. The deleted row and the one in the other scope add nothing, which leaves four.
  const json acme_totals = json::parse(R"({"amountMissingCount":1,"amounts":[{"amountTotalMinor":101,"currency":"CNY"},
    {"amountTotalMinor":7,"currency":"USD"}],"needsReviewCount":1,"originalReadyCount":0,"totalCount":4})");
  const json no_totals = json::parse(R"({"amountMissingCount":0,"amounts":[],"needsReviewCount":0,
    "originalReadyCount":0,"totalCount":0})");
  // `more` holds further filters laid over the request, and `pages` the ids of all pages joined
  // together.
  struct Case {
    std::string name;
    json keys;
    json more;
    std::vector<std::string> pages;  // all pages of two, in order
    json totals;
  };
  const std::vector<Case> cases = {
      {"one seller", {"name:acme corp"}, json::object(), {"a-3", "a-2", "a-1", "a-4"}, acme_totals},
      {"one seller and a key of none", {"name:acme corp", "name:nobody"}, json::object(), {"a-3", "a-2", "a-1", "a-4"},
       acme_totals},
      {"one seller, other filters", {"name:acme corp"}, {{"needsReviewOnly", true}, {"query", "acme"}}, {"a-2"},
       json::parse(R"({"amountMissingCount":1,"amounts":[],"needsReviewCount":1,"originalReadyCount":0,"totalCount":1})")},
      {"one key, two stored sellers", {"tax:91X"}, json::object(), {"t-2", "t-1"},
       json::parse(R"({"amountMissingCount":0,"amounts":[{"amountTotalMinor":30,"currency":"CNY"}],
         "needsReviewCount":0,"originalReadyCount":0,"totalCount":2})")},
      {"no stored seller", {"name:nobody"}, json::object(), {}, no_totals},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = {{"issuerKeys", c.keys}, {"pageSize", 2}, {"includeFacets", true}};
    // Extra filters are merged into the base request, so the paging loop below is the same for all
    // cases.
    request.update(c.more);
    std::vector<std::string> seen;
    // The longest case has four rows, which is two pages of two. The spare rounds would expose a
    // cursor that goes on past the end.
    for (int page = 0; page < 4; ++page) {
      const auto reply = ok("invoices.list", request);
      // Checked on each page, since the totals must not shrink as the cursor moves on.
      EXPECT_EQ(reply["totals"], c.totals);
      for (const auto& id : ids(reply["invoices"])) seen.push_back(id);
      if (reply["nextCursor"].is_null()) break;
      request["cursor"] = reply["nextCursor"];
    }
    EXPECT_EQ(seen, c.pages);
  }

  // The seller's statements as the store plans them: its index, in order.
  ASSERT_TRUE(library::register_functions(*db));
  // The library hands out the very statements it runs, so the plan checked is that of the real
  // SQL. They use the library's own SQL functions, which therefore had to be registered on this
  // connection first.
  for (const std::string* sql : {&library::seller_page_sql(), &library::seller_counts_sql()}) {
    auto plan = db->prepare("EXPLAIN QUERY PLAN " + *sql);
    ASSERT_TRUE(plan) << plan.error().text();
    std::string steps;
    // Column 3 of SQLite's query plan output is the readable description of the step.
    for (auto row = plan->step(); row && *row; row = plan->step()) steps += plan->text_at(3) + "\n";
    // All four equalities have to be answered by the index. With these fixed, the remaining index
    // order can supply the page order.
    EXPECT_NE(steps.find("SEARCH i USING INDEX idx_invoice_issuers (issuer=? AND issuer_tax_id=? AND scope_id=? AND "
                         "deleted_at_ms=?)"),
              std::string::npos)
        << steps;
    EXPECT_EQ(steps.find("SCAN i"), std::string::npos) << steps;
    // This step would mean that SQLite gathers and sorts the seller's rows before returning the
    // first page.
    EXPECT_EQ(steps.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << steps;
  }
}

// What the listing says of each invoice's original follows what the store
// keeps of its files: its own writes and deletions, a file gone behind its
// back once the detail has looked again, and a store of an earlier version
// (no state kept yet) whose files are looked at as they are until the fill
// has reached them.
TEST_F(InvoiceLibraryBridge, OriginalStateFollowsTheKeptStateOfTheFiles) {
  // The invoice worker's document maintenance also looks at the files, on
  // its first tick and then once in its period: its first pass is over
  // (its walk's cursor written) before the documents are there, and the
  // next comes long after these steps.
  ASSERT_TRUE(test::eventually(
      [&] {
        return text("SELECT COUNT(*) FROM invoice_system_kv WHERE k = '" + std::string(worker::kHealthCursorKey) +
                    "'") == "1";
      },
      std::chrono::seconds(30)));
  // The differing times fix the list order as inv-a, inv-b, so the id lists below compare exactly.
  seed({.id = "inv-a", .issued_at_ms = 2});
  seed({.id = "inv-b", .issued_at_ms = 1});
  const auto sha_a = attach("inv-a", "%PDF-1.4 first document");
  attach("inv-b", "%PDF-1.4 second document");
  // Asks through the listing's own filter, so the steps test what a user would see and not the
  // stored columns.
  auto state = [&](const char* s) { return ids(ok("invoices.list", {{"originalState", s}})["invoices"]); };
  // Fills one row per call and passes on the row id it reached, so the resuming between batches is
  // exercised too. The loop ends when a call reports nothing more to do.
  auto fill = [&] {
    library::KeptStateFill step;
    do {
      auto done = library::fill_kept_state(*db, 1, step.after_rowid);
      ASSERT_TRUE(done) << done.error();
      step = *done;
    } while (step.more);
  };
  // Blobs are named by their content, so storing the same bytes again brings back the same file
  // and catalogue row under `sha_a`.
  auto store_a = [] { ASSERT_TRUE(blob_store::store(blob_store::default_context(), "%PDF-1.4 first document")); };
  using Ids = std::vector<std::string>;
  // An action and the two lists expected after it. An invoice moves between `ready` and `missing`,
  // so both are checked to catch one that is in neither or in both.
  struct Step {
    const char* name;
    std::function<void()> act;
    Ids ready, missing;
  };
  // The steps build on each other: each starts from the files and rows the one before left, so
  // their order matters.
  const Step steps[] = {
      {"stored by the store", [] {}, {"inv-a", "inv-b"}, {}},
      {"removed behind the store's back: kept until looked at again",
       [&] { std::filesystem::remove(blob_path(sha_a)); }, {"inv-a", "inv-b"}, {}},
      {"the detail looks again", [&] { ok("invoices.get", {{"invoiceId", "inv-a"}}); }, {"inv-b"}, {"inv-a"}},
      {"stored again", store_a, {"inv-a", "inv-b"}, {}},
      {"its catalogue row deleted", [&] { exec("DELETE FROM attachment_blobs WHERE sha256 = '" + sha_a + "'"); },
       {"inv-b"}, {"inv-a"}},
      {"catalogued again", store_a, {"inv-a", "inv-b"}, {}},
      {"a store of an earlier version: the files as they are",
       [&] {
         // NULL means that no state has been kept yet, unlike 0, which says the file is known to
         // be missing.
         exec("UPDATE attachment_blobs SET present = NULL; UPDATE invoices SET kept_original_ready = NULL;");
         std::filesystem::remove(blob_path(sha_a));
       },
       {"inv-b"}, {"inv-a"}},
      {"filled from the files", fill, {"inv-b"}, {"inv-a"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(state("ready"), step.ready);
    EXPECT_EQ(state("missing"), step.missing);
    const auto totals = ok("invoices.list", {{"includeFacets", true}})["totals"];
    // The count in the totals has to agree with the filter, although it comes by way of a
    // different request.
    EXPECT_EQ(totals["originalReadyCount"], step.ready.size());
    EXPECT_EQ(totals["totalCount"], 2);
  }
  // After the fill no blob is left without a kept state, so later listings need not fall back on
  // looking at the files.
  EXPECT_EQ(text("SELECT COUNT(*) FROM attachment_blobs WHERE present IS NULL"), "0");
  // The inner query sorts the rows first, so that the joined text comes out in a fixed order.
  EXPECT_EQ(text("SELECT group_concat(invoice_id || '=' || kept_original_ready, ' ') FROM"
                 " (SELECT * FROM invoices ORDER BY invoice_id)"),
            "inv-a=0 inv-b=1");
}

TEST_F(InvoiceLibraryBridge, SearchByWordsAndFilters) {
  // The tags `a_b` here and `axb` in the next row are a trap: as a LIKE pattern the first would
  // match both.
  seed({.id = "inv-bd", .issued_at_ms = 3, .issuer = "北京百度网讯科技有限公司", .status = "reviewed",
        .tags = R"(["a_b"])"});
  seed({.id = "inv-x", .issued_at_ms = 2, .issuer = "Acme Corp", .tags = R"(["axb","q\"t"])"});
  seed({.id = "inv-y", .issued_at_ms = 1, .issuer = "Acme Trading", .number = "12345678"});

  // The word stands inside a name written without spaces. It is found because the stored name was
  // segmented before it was indexed.
  EXPECT_EQ(ids(ok("invoices.search", {{"q", "百度"}})["results"]), std::vector<std::string>{"inv-bd"});
  // Just the number of hits is checked here; the order between two equal matches is not part of
  // this test.
  EXPECT_EQ(ids(ok("invoices.search", {{"q", "acme"}})["results"]).size(), 2u);
  EXPECT_EQ(ids(ok("invoices.search", {{"q", "12345678"}})["results"]), std::vector<std::string>{"inv-y"});
  // With neither words nor filters a search answers with nothing, not with the whole library.
  EXPECT_EQ(ok("invoices.search", json::object()), json::parse(R"({"nextCursor":null,"results":[]})"));
  EXPECT_EQ(ok("invoices.search", {{"q", "   "}}), json::parse(R"({"nextCursor":null,"results":[]})"));
  // Status values are case sensitive, though surrounding space is forgiven, as "reviewed " shows
  // further down.
  test::expect_error(call("invoices.search", {{"filters", {{"status", {"Reviewed"}}}}}), "VALIDATION_FAILED",
                     "INVALID_ARGS", 400,
                     R"(filters.status value 'Reviewed' is not allowed (expected one of ["inbox", "reviewed", "pending_submit", "reimbursed", "archived", "void"]))");
  test::expect_error(call("invoices.search", {{"filters", {{"x", 1}}}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "filters.x is not supported");
  // An expression the index cannot read is the user's to mend, not a retry.
  test::expect_error(call("invoices.search", {{"q", "\"abc"}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "invalid search expression");
  // Each of these has the wrong type or range and must be answered with its own message; a page
  // size given as text is not converted.
  for (const auto& [params, message] : std::vector<std::pair<json, std::string>>{
           {{{"scopeId", nullptr}}, "scopeId must be a string when provided"},
           {{{"pageSize", 0}}, "pageSize must be between 1 and 500"},
           {{{"pageSize", "10"}}, "pageSize must be an integer when provided"},
           {{{"cursor", 5}}, "cursor must be a string or null when provided"}})
    test::expect_error(call("invoices.search", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);

  // A tag matches whole, "_" and quotes included.
  auto tagged = [&](const std::string& tag) {
    return ids(ok("invoices.search", {{"filters", {{"hasTag", {tag}}}}})["results"]);
  };
  EXPECT_EQ(tagged("a_b"), std::vector<std::string>{"inv-bd"});
  // In the stored JSON this tag is written with a backslash before the quote, so the match has to
  // be made on the tag's value and not on the raw text.
  EXPECT_EQ(tagged("q\"t"), std::vector<std::string>{"inv-x"});
  // A percent sign is an ordinary character here. As a wildcard it would have found `a_b` and
  // `axb`.
  EXPECT_EQ(tagged("a%"), std::vector<std::string>{});
  EXPECT_EQ(ids(ok("invoices.search", {{"filters", {{"status", {"reviewed "}}}}})["results"]),
            std::vector<std::string>{"inv-bd"});

  // Filters-only pages by offset, newest first.
  const json f = {{"minAmountMinor", 0}};
  const auto p1 = ok("invoices.search", {{"filters", f}, {"pageSize", 2}});
  EXPECT_EQ(ids(p1["results"]), (std::vector<std::string>{"inv-bd", "inv-x"}));
  // Here the cursor is the number of rows already given, unlike the time and id of the listing's
  // cursor.
  EXPECT_EQ(p1["nextCursor"], "2");
  const auto p2 = ok("invoices.search", {{"filters", f}, {"pageSize", 2}, {"cursor", "2"}});
  EXPECT_EQ(ids(p2["results"]), std::vector<std::string>{"inv-y"});
  // One row is left for the second page of two, so no further cursor is offered.
  EXPECT_EQ(p2["nextCursor"], nullptr);
  // Deleted invoices never appear, though their full-text row still matches.
  ok("invoices.delete", {{"invoiceId", "inv-bd"}});
  EXPECT_EQ(ok("invoices.search", {{"q", "百度"}})["results"], json::array());
}

TEST_F(InvoiceLibraryBridge, DetailListsOnlyVerifiedOriginals) {
  seed({.id = "inv-d", .number = "0001"});
  // The source is stored with snake_case keys and an underscore in its kind, and has to come out
  // in the reply's form, with absent parts as null. Tags that are not JSON must read as an empty
  // list instead of failing the request.
  exec("UPDATE invoices SET source_ref = '{\"kind\":\"email_attachment\",\"account_id\":\"acc\",\"message_id\":\"m1\","
       "\"attachment_id\":\"att\"}', tags = 'not json' WHERE invoice_id = 'inv-d'");
  const auto sha = attach("inv-d", "%PDF-1.4 the original");
  const auto sha2 = attach("inv-d", "<xml>twin</xml>", "b.xml");
  // The second `attach` had moved the invoice's blob to the XML file; this points it back at the
  // PDF.
  exec("UPDATE invoices SET blob_sha256 = '" + sha + "' WHERE invoice_id = 'inv-d'");

  auto detail = ok("invoices.get", {{"invoiceId", "inv-d"}})["invoice"];
  // Pins the number of fields, so one added to or dropped from the reply shows up here even if no
  // other check names it.
  EXPECT_EQ(detail.size(), 35u) << detail.dump();
  EXPECT_EQ(detail["tags"], json::array());
  EXPECT_EQ(detail["blobSha256"], sha);
  EXPECT_EQ(detail["sourceKinds"], json::array({"manual"}));
  EXPECT_EQ(detail["sourceRef"], json::parse(R"({"accountId":"acc","attachmentId":"att","fileUri":null,
    "kind":"email.attachment","messageId":"m1","threadId":null,"url":null})"));
  ASSERT_EQ(detail["documents"].size(), 2u);
  const auto& doc = detail["documents"][0];
  // Compares the whole object, so an extra or missing field fails too. The size 21 is the length
  // of the text stored above.
  EXPECT_EQ(doc, json({{"attachmentId", nullptr}, {"blobSha256", sha}, {"documentId", "doc-inv-d-a.pdf"},
                       {"filename", "a.pdf"}, {"format", "pdf"}, {"isPrimary", true}, {"mimeType", "application/pdf"},
                       {"sizeBytes", 21}}));
  EXPECT_EQ(detail["originalHealth"]["state"], "complete");

  // A file of another length, then a file gone: each is left out.
  std::filesystem::resize_file(blob_path(sha2), 3);
  detail = ok("invoices.get", {{"invoiceId", "inv-d"}})["invoice"];
  EXPECT_EQ(ids(detail["documents"], "blobSha256"), std::vector<std::string>{sha});
  std::filesystem::remove(blob_path(sha));
  detail = ok("invoices.get", {{"invoiceId", "inv-d"}})["invoice"];
  EXPECT_EQ(detail["documents"], json::array());
  // With its file gone the invoice's own blob is not offered either, so a caller is not given a
  // hash that cannot be opened.
  EXPECT_EQ(detail["blobSha256"], nullptr);
  EXPECT_EQ(detail["originalHealth"]["state"], "needs_action");

  // A value of the wrong type and a string of no length are told apart by their messages.
  test::expect_error(call("invoices.get", {{"invoiceId", 5}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "invoiceId is required");
  test::expect_error(call("invoices.get", {{"invoiceId", ""}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "invoiceId must be non-empty");
  test::expect_error(call("invoices.get", {{"invoiceId", "inv-none"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "invoice inv-none not found");
}

// The detail's original health and remote hint come from the recovery tasks
// and the source mail: a failed original re-opens its task (queued while the
// message is stored, blocked once it is gone), and an invoice left with no
// verified document never reads "complete".
TEST_F(InvoiceLibraryBridge, DetailHealthFollowsTheRecoveryTasks) {
  ::setenv("PIMO_TEST_INVOICE_PLATFORM_DOMAINS", R"({"baiwang":"baiwang.pimo.test"})", 1);
  // One invoice with the state of its mail, file and earlier task before the request, and what the
  // detail and the task table should say afterwards.
  struct Case {
    std::string id;
    bool from_mail;        // the document names its message and attachment
    bool message_stored;   // that message is in the mail store
    bool file_removed;     // the blob file is gone before "invoices.get"
    std::string task;      // a task of the source before: "", "queued" or "blocked"
    std::size_t documents;
    std::string state;
    int pending, blocked;
    std::string task_after;  // "state error_class attempts" of the attachment's task, or "<null>"
  };
  // The first three keep their file and differ in the earlier task alone. The last three lose it:
  // with the message stored the task is queued, without it blocked, and with no mail source at all
  // there is nothing to open a task for.
  const Case cases[] = {
      {"inv-ok", true, true, false, "", 1, "complete", 0, 0, "<null>"},
      {"inv-link", true, true, false, "queued", 1, "recovering", 1, 0, "<null>"},
      {"inv-stuck", true, true, false, "blocked", 1, "needs_action", 0, 1, "<null>"},
      {"inv-gone", true, true, true, "", 0, "recovering", 1, 0, "queued LOCAL_ORIGINAL_MISSING 1"},
      {"inv-orphan", true, false, true, "", 0, "needs_action", 0, 1, "blocked SOURCE_UNAVAILABLE 1"},
      {"inv-manual", false, false, true, "", 0, "needs_action", 0, 0, "<null>"},
  };
  for (const auto& c : cases) {
    seed({.id = c.id});
    // Names derived from the case id keep the rows apart, since all cases share one library.
    const std::string message = "m-" + c.id, attachment = "att-" + c.id;
    // The text includes the id so that each case has its own blob. Equal bytes would share one
    // file, and removing it for one case would take it from the others.
    const std::string sha = attach(c.id, "%PDF-1.4 original of " + c.id);
    if (c.from_mail) {
      exec("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
           " first_seen_at_ms, updated_at_ms) VALUES ('s-" + c.id + "', '" + c.id + "', 'acc', 'imap', '" + message +
           "', 1, 1)");
      // These columns tie the document to its attachment, which is how a lost file can be traced
      // back to the mail it came from.
      exec("UPDATE invoice_documents SET account_id = 'acc', message_id = '" + message + "', attachment_id = '" +
           attachment + "' WHERE invoice_id = '" + c.id + "'");
    }
    if (c.message_stored) {
      exec("INSERT INTO mail_messages (account_id, message_id, thread_id) VALUES ('acc', '" + message + "', 't')");
      // The attachment claims the same blob as the document, so that the check below can see the
      // claim withdrawn.
      exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, blob_sha256)"
           " VALUES ('" + attachment + "', '" + message + "', 't', 'acc', 'a.pdf', '" + sha + "')");
    }
    // The task is filed under `@remote`, not under the attachment's id. It counts in the detail's
    // health, but the later query for the attachment's own task does not find it and gives
    // "<null>".
    if (!c.task.empty())
      exec("INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, attempts, updated_at_ms)"
           " VALUES ('acc', '" + message + "', '@remote', '" + c.task + "', 3, 1)");
    if (c.file_removed) std::filesystem::remove(blob_path(sha));

    // This read also writes: finding the file gone, it opens the recovery task and clears the
    // attachment's claim that the checks below look for.
    const auto detail = ok("invoices.get", {{"invoiceId", c.id}})["invoice"];
    EXPECT_EQ(detail["documents"].size(), c.documents) << c.id;
    EXPECT_EQ(detail["blobSha256"], c.documents ? json(sha) : json(nullptr)) << c.id;
    // The state follows from the counts and documents: pending work gives "recovering" and blocked
    // work "needs_action". inv-manual has neither, but with no document left it still needs
    // action.
    EXPECT_EQ(detail["originalHealth"],
              json({{"blockedCount", c.blocked}, {"pendingCount", c.pending}, {"state", c.state}})) << c.id;
    // In SQL, joining text with a NULL gives NULL, so "<null>" covers both a missing row and one
    // with an unset part.
    EXPECT_EQ(text("SELECT state || ' ' || error_class || ' ' || attempts FROM invoice_original_tasks"
                   " WHERE attachment_id = '" + attachment + "'"),
              c.task_after) << c.id;
    if (c.file_removed && c.message_stored) {  // the attachment no longer claims the lost file
      EXPECT_EQ(text("SELECT blob_sha256 FROM mail_attachments WHERE attachment_id = '" + attachment + "'"), "<null>");
    }
    // None of the messages has a body at this point, so there is no link to make a hint from.
    EXPECT_EQ(detail["remoteOriginal"], nullptr) << c.id;
  }
  // A second look at a lost original leaves its open task alone.
  ok("invoices.get", {{"invoiceId", "inv-gone"}});
  // The task stays at one attempt; counting each look would make opening the detail use up tries.
  EXPECT_EQ(text("SELECT attempts FROM invoice_original_tasks WHERE attachment_id = 'att-inv-gone'"), "1");

  // A source message whose body links the issuer platform's copy gives the hint.
  exec("UPDATE mail_messages SET body_html = '<a href=\"https://baiwang.pimo.test/invoice/1.pdf\">发票</a>'"
       " WHERE message_id = 'm-inv-ok'");
  // The link's host is matched against the platform domains set through the environment variable
  // at the top of this test, which is why a test host gives the provider's name.
  EXPECT_EQ(ok("invoices.get", {{"invoiceId", "inv-ok"}})["invoice"]["remoteOriginal"],
            json({{"host", "baiwang.pimo.test"}, {"provider", "百望云"}}));
}

TEST_F(InvoiceLibraryBridge, UpdateCorrectsFieldsFlagsAndTheIndex) {
  // Starts as reviewed but with bit 32 set for a missing amount, and bit 16 as a bystander that no
  // update here may disturb.
  seed({.id = "inv-u", .issuer = "Old Name", .flags = 32 | 16, .status = "reviewed"});
  test::expect_error(call("invoices.update", {{"invoiceId", "inv-u"}, {"patch", {{"foo", 1}}}}), "VALIDATION_FAILED",
                     "INVALID_ARGS", 400, "unknown invoice patch field: foo");
  test::expect_error(call("invoices.update", {{"invoiceId", "inv-u"}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "patch is required");
  // A patch that is null differs from one left out: each has its own message.
  test::expect_error(call("invoices.update", {{"invoiceId", "inv-u"}, {"patch", nullptr}}), "VALIDATION_FAILED",
                     "INVALID_ARGS", 400, "patch must be an object");

  // Correcting just the amount sends a reviewed invoice back to the inbox.
  const auto reply = ok("invoices.update", {{"invoiceId", "inv-u"}, {"patch", {{"amountTotalMinor", 100}}}});
  EXPECT_EQ(reply["invoice"]["status"], "inbox");
  // Of 32 | 16, the 32 goes because the amount is now known, 16 stays, and 4 and 2 are added.
  EXPECT_EQ(text("SELECT system_flags FROM invoices WHERE invoice_id = 'inv-u'"), std::to_string(16 | 4 | 2));
  auto event = test::next_event_named(core->core, "invoices.changed");
  ASSERT_TRUE(event);
  EXPECT_NE(event->dump().find("\"updated\""), std::string::npos) << event->dump();

  // Setting the status to reviewed in the same patch keeps the invoice out of the inbox and drops
  // bit 2; bits 16 and 4 remain.
  ok("invoices.update", {{"invoiceId", "inv-u"}, {"patch", {{"issuer", "Fresh Name Ltd"}, {"status", "reviewed"}}}});
  EXPECT_EQ(text("SELECT status || ' ' || system_flags FROM invoices WHERE invoice_id = 'inv-u'"),
            "reviewed " + std::to_string(16 | 4));
  // The new name is found and the old one no longer is, so the update replaced the index row and
  // did not just add to it.
  EXPECT_EQ(ids(ok("invoices.search", {{"q", "fresh"}})["results"]), std::vector<std::string>{"inv-u"});
  EXPECT_EQ(ok("invoices.search", {{"q", "old"}})["results"], json::array());

  test::expect_error(call("invoices.update", {{"invoiceId", "inv-none"}, {"patch", {{"notes", "x"}}}}), "NOT_FOUND",
                     "NOT_FOUND", 404, "invoice inv-none not found");
}

TEST_F(InvoiceLibraryBridge, BulkUpdateOfManyAnnouncesOnceAndOfFewEach) {
  // The patch is invalid as well, so the message shows that the number of ids is checked before
  // the patch.
  test::expect_error(call("invoices.bulkUpdate", {{"invoiceIds", std::vector<std::string>(501, "x")}, {"patch", 1}}),
                     "VALIDATION_FAILED", "INVALID_ARGS", 400, "invoiceIds capped at 500 per call");
  // One transaction around the 300 seeds saves a commit for each of their two inserts.
  exec("BEGIN");
  std::vector<std::string> all;
  for (int i = 0; i < 300; ++i) {
    all.push_back("inv-" + std::to_string(1000 + i));
    seed({.id = all.back(), .flags = 2});
  }
  exec("COMMIT");
  const auto reply = ok("invoices.bulkUpdate", {{"invoiceIds", all}, {"patch", {{"status", "reviewed"}, {"tags", {"t"}}}}});
  EXPECT_EQ(reply["updatedCount"], 300);
  // Counts the rows that have all three values at once. Bit 2 is still set: unlike the single
  // update above, this bulk change to reviewed leaves the flags as they were.
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoices WHERE status = 'reviewed' AND tags = '[\"t\"]' AND system_flags = 2"),
            "300");
  // A large batch is announced by one event for the whole, so listeners are not flooded with 300
  // of them.
  auto event = test::next_event_named(core->core, "invoices.changed");
  ASSERT_TRUE(event);
  EXPECT_NE(event->dump().find("\"bulk_updated\""), std::string::npos) << event->dump();
  EXPECT_NE(event->dump().find("\"invoiceId\":\"\""), std::string::npos) << event->dump();

  // Puts one of the ids in the trash for the next call. Its own event is taken off right after, so
  // the events read below are those of the bulk update.
  ok("invoices.delete", {{"invoiceId", all[1]}});
  (void)test::next_event_named(core->core, "invoices.changed");
  const auto few = ok("invoices.bulkUpdate",
                      {{"invoiceIds", {all[0], all[1], all[0], "inv-none"}}, {"patch", {{"notes", "n"}}}});
  // An id given twice is updated and counted twice, while the deleted and the unknown one are
  // skipped without an error.
  EXPECT_EQ(few, json({{"invoiceIds", {all[0], all[0]}}, {"updatedCount", 2}}));
  // A small batch is announced per update, so the repeated id brings two events.
  for (int i = 0; i < 2; ++i) {
    event = test::next_event_named(core->core, "invoices.changed");
    ASSERT_TRUE(event);
    EXPECT_NE(event->dump().find(all[0]), std::string::npos) << event->dump();
  }
}

TEST_F(InvoiceLibraryBridge, TrashRoundTrip) {
  // The status and flag differ from the seed's defaults, so the end of the test can tell whether
  // the trip through the trash kept them.
  seed({.id = "inv-t", .flags = 4, .status = "archived"});
  EXPECT_EQ(ok("invoices.delete", {{"invoiceId", "inv-t"}}), json({{"invoiceId", "inv-t"}}));
  // Deleting twice is an error, not a silent success; restoring twice below behaves the same way.
  test::expect_error(call("invoices.delete", {{"invoiceId", "inv-t"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "invoice \"inv-t\" not found or already deleted");
  // An invoice in the trash is hidden from the detail although its row still exists.
  test::expect_error(call("invoices.get", {{"invoiceId", "inv-t"}}), "NOT_FOUND", "NOT_FOUND", 404);
  const auto trash = ok("invoices.listTrash", json::object())["invoices"];
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["invoiceId"], "inv-t");
  EXPECT_TRUE(trash[0]["deletedAtMs"].is_number_integer());
  // Trash rows are a shorter form than the detail; the count catches a field added or lost.
  EXPECT_EQ(trash[0].size(), 13u);
  test::expect_error(call("invoices.listTrash", {{"pageSize", 501}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "pageSize must be between 1 and 500");
  EXPECT_EQ(ok("invoices.listTrash", {{"scopeId", ""}})["invoices"], json::array());

  EXPECT_EQ(ok("invoices.restore", {{"invoiceId", "inv-t"}}), json({{"invoiceId", "inv-t"}}));
  test::expect_error(call("invoices.restore", {{"invoiceId", "inv-t"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "invoice \"inv-t\" not found in trash");
  // Restoring brings the invoice back with the status and flags it had, and does not send it to
  // the inbox.
  const auto back = ok("invoices.get", {{"invoiceId", "inv-t"}})["invoice"];
  EXPECT_EQ(back["status"], "archived");
  EXPECT_EQ(back["systemFlags"], 4);
}

}  // namespace
}  // namespace pimo::invoice
