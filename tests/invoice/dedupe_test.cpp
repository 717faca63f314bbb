// The duplicate commands through the C bridge, and the marker lines a split
// removes.
#include "core/invoice/dedupe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/invoice_bridge.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

// A line counts as a marker when the whole line is the marker and its id equals the given one,
// letter for letter. Longer ids that start the same, other casing, and text before or after the
// marker on the line all leave it in place.
TEST(InvoiceDedupe, StripMergedMarkerDropsOnlyThatIdsLines) {
  struct Case {
    std::string notes, id, out;
  };
  // The third row traces the clean-up. CRLF becomes LF, the marker line goes together with its
  // line break, the blank line after it stays, and the trailing spaces and newline are trimmed,
  // giving "paid", an empty line and "next". The last row shows that the trim also takes the wide
  // space U+3000, with no marker present at all.
  const Case cases[] = {
      {"[merged from a @ 5]", "a", ""},
      {"paid\n[merged from a @ 5]", "a", "paid"},
      {"paid\r\n[merged from a @ 5]\r\n\nnext  \n", "a", "paid\n\nnext"},
      {"paid\n[merged from ab @ 5]", "a", "paid\n[merged from ab @ 5]"},
      {"[merged from a @ 5] tail", "a", "[merged from a @ 5] tail"},
      {"x [merged from a @ 5]", "a", "x [merged from a @ 5]"},
      {"[merged from a%_ @ 7]\n[merged from ab_ @ 7]", "a%_", "[merged from ab_ @ 7]"},
      {"[MERGED FROM a @ 5]", "a", "[MERGED FROM a @ 5]"},
      {"keep\u3000", "a", "keep"},
  };
  for (const auto& c : cases) EXPECT_EQ(dedupe::strip_merged_marker(c.notes, c.id), c.out) << c.notes;
}

class InvoiceDuplicates : public test::InvoiceBridgeTest {};

// Rows share a group when tax id, amount and currency all match, they are live and they lie in the
// scope asked for. A key held by a single row is not listed, which is why t3, alone in USD,
// appears nowhere.
TEST_F(InvoiceDuplicates, CandidateGroupsByTaxIdAmountAndCurrency) {
  seed({.id = "t1", .issued_at_ms = 10, .issuer_tax_id = "911", .amount = 500});
  seed({.id = "t2", .issued_at_ms = 20, .issuer_tax_id = "911", .amount = 500});
  seed({.id = "t3", .issued_at_ms = 30, .issuer_tax_id = "911", .amount = 500, .currency = "USD"});
  // n2 has an empty tax id while n1 and n3 set none, yet the three come back as one group with a
  // null key. The created time of 9 on n1 matters for the order: if an undated row fell back to
  // it, n1 would come before n3, which is dated 5.
  seed({.id = "n1", .issued_at_ms = std::nullopt, .amount = 7, .created_at_ms = 9});
  seed({.id = "n2", .issuer_tax_id = "", .amount = 7});
  seed({.id = "n3", .issued_at_ms = 5, .amount = 7});
  seed({.id = "n-trash", .amount = 7, .deleted_at_ms = 1});
  seed({.id = "n-other", .scope = "work", .amount = 7});
  const auto groups = ok("invoices.duplicates.listCandidates", json::object())["groups"];
  ASSERT_EQ(groups.size(), 2u) << groups.dump();
  // The group of three precedes the group of two, so the larger count comes first.
  EXPECT_EQ(groups[0]["keyIssuerTaxId"], nullptr);
  EXPECT_EQ(groups[0]["count"], 3);
  std::vector<std::string> order;
  for (const auto& i : groups[0]["invoices"]) order.push_back(i["invoiceId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"n2", "n3", "n1"}));  // dated newest first, undated last
  // Comparing the whole object pins the exact set of fields as well as their values. Fields with
  // no value are present as null, so dropping one from the reply fails here.
  EXPECT_EQ(groups[1], json::parse(R"({"count":2,"keyAmountMinor":500,"keyCurrency":"CNY","keyIssuerTaxId":"911",
    "invoices":[{"amountTotalMinor":500,"buyer":null,"confidenceBp":null,"createdAtMs":1,"currency":"CNY",
    "invoiceId":"t2","invoiceNumber":null,"issuedAtMs":20,"issuer":"Issuer","providerKind":"vat_cn","systemFlags":0},
    {"amountTotalMinor":500,"buyer":null,"confidenceBp":null,"createdAtMs":1,"currency":"CNY","invoiceId":"t1",
    "invoiceNumber":null,"issuedAtMs":10,"issuer":"Issuer","providerKind":"vat_cn","systemFlags":0}]})"));
  // Leaving scopeId out is accepted, as the call above shows, but an explicit null is refused and
  // does not fall back to the default.
  test::expect_error(call("invoices.duplicates.listCandidates", {{"scopeId", nullptr}}), "VALIDATION_FAILED",
                     "INVALID_ARGS", 400, "scopeId must be a string when provided");

  // Dismissing one of a pair dissolves the pair.
  EXPECT_EQ(ok("invoices.duplicates.dismiss", {{"invoiceIds", {"t1", "nope", "t1", "n-trash"}}}),
            json({{"dismissedCount", 2}, {"invoiceIds", {"t1", "t1"}}}));
  // The reply counts t1 twice because the request named it twice, and drops the unknown and the
  // deleted id. The stored flag is still 16, so the second pass sets the same bit again and does
  // not add to the value.
  EXPECT_EQ(text("SELECT system_flags FROM invoices WHERE invoice_id = 't1'"), "16");
  // With t1 dismissed, t2 is the last row under its key and one row makes no group, so just the
  // group without a tax id remains.
  EXPECT_EQ(ok("invoices.duplicates.listCandidates", json::object())["groups"].size(), 1u);
}

// Keys 0 to 49 get three rows and keys 50 to 59 get two. The reply holds 50 groups, all with count
// 3, so sorting by size has to come before the cut; cutting first could let a pair in.
TEST_F(InvoiceDuplicates, SixtyKeysListTheFiftyLargest) {
  // One transaction covers the 170 inserts (50 × 3 + 10 × 2), which spares a commit for each row.
  exec("BEGIN");
  for (int key = 0; key < 60; ++key)
    for (int n = 0; n < (key < 50 ? 3 : 2); ++n)
      seed({.id = "k" + std::to_string(key) + "-" + std::to_string(n), .amount = 1000 + key});
  exec("COMMIT");
  const auto groups = ok("invoices.duplicates.listCandidates", json::object())["groups"];
  ASSERT_EQ(groups.size(), 50u);
  for (const auto& g : groups) EXPECT_EQ(g["count"], 3) << g["keyAmountMinor"];
}

TEST_F(InvoiceDuplicates, MergeThenSplitRoundTrip) {
  // The primary has gaps on purpose: no buyer, empty notes, and no tax id or number set. The flags
  // are chosen so that the result shows which bits carry over: 8 | 2 here and 4 on the secondary
  // end as 6, so the two sets are joined and the 8 is dropped.
  seed({.id = "p", .issuer = "Keeps Issuer", .buyer = std::nullopt, .flags = 8 | 2, .notes = ""});
  seed({.id = "s",
        .issuer = "Other Issuer",
        .issuer_tax_id = "911",
        .buyer = "Buyer From Secondary",
        .number = "N-1",
        .flags = 4,
        .notes = "paid"});
  seed({.id = "x", .scope = "work"});
  const std::pair<json, std::string> refused[] = {
      {{{"secondaryInvoiceId", "s"}}, "primaryInvoiceId is required"},
      {{{"primaryInvoiceId", "p"}}, "secondaryInvoiceId is required"},
      {{{"primaryInvoiceId", "p"}, {"secondaryInvoiceId", "p"}}, "primary and secondary must differ"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.duplicates.merge", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  test::expect_error(call("invoices.duplicates.merge", {{"primaryInvoiceId", "p"}, {"secondaryInvoiceId", "x"}}),
                     "LOCAL_DB_BUSY", "DB_ERROR", 500, "primary and secondary belong to different scopes");
  test::expect_error(call("invoices.duplicates.merge", {{"primaryInvoiceId", "p"}, {"secondaryInvoiceId", "none"}}),
                     "NOT_FOUND", "NOT_FOUND", 404, "one or both invoices were not found or already soft-deleted");
  // Each merge refused above has to leave both rows live; a soft delete made before the checks
  // would show up here.
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoices WHERE deleted_at_ms IS NOT NULL"), "0");

  // The fixed clock ties three places together: mergedAtMs in the reply, the time in the marker
  // line, and deleted_at_ms of the secondary are all 77000. The marker lets a later split find
  // what to remove.
  set_now(77'000);
  EXPECT_EQ(ok("invoices.duplicates.merge", {{"primaryInvoiceId", "p"}, {"secondaryInvoiceId", "s"}}),
            json({{"mergedAtMs", 77000}, {"primaryInvoiceId", "p"}, {"secondaryInvoiceId", "s"}}));
  // In SQLite, joining with NULL gives NULL, so a field that was not filled in would spoil the
  // whole string. The issuer shows that a value already on the primary wins over that of the
  // secondary.
  EXPECT_EQ(text("SELECT issuer || '|' || issuer_tax_id || '|' || buyer || '|' || invoice_number || '|' ||"
                 " system_flags || '|' || notes FROM invoices WHERE invoice_id = 'p'"),
            "Keeps Issuer|911|Buyer From Secondary|N-1|6|paid\n[merged from s @ 77000]");
  EXPECT_EQ(text("SELECT deleted_at_ms FROM invoices WHERE invoice_id = 's'"), "77000");
  // Reading stops at the named event, so this also proves that the general event comes twice
  // before the duplicates event. The split further down sends it once, although it too changes
  // both rows.
  auto names = event_names_until("invoices.duplicates.changed");
  EXPECT_EQ(names, (std::vector<std::string>{"invoices.changed", "invoices.changed", "invoices.duplicates.changed"}));
  // The merged-in buyer is found by search now.
  EXPECT_EQ(ids(ok("invoices.search", {{"q", "secondary"}})["results"]), std::vector<std::string>{"p"});

  // Split takes the id of the merged-away invoice, not of the one that was kept. The primary is
  // still live, so it is reported as not found.
  test::expect_error(call("invoices.duplicates.split", {{"invoiceId", "p"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "invoice not found or not soft-deleted");
  test::expect_error(call("invoices.duplicates.split", json::object()), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "invoiceId is required");
  // Text added after the merge puts the marker in the middle of the notes. Split has to cut out
  // that line alone, and must not put back an earlier copy of the notes or cut from the marker to
  // the end.
  exec("UPDATE invoices SET notes = notes || char(10) || 'later line' WHERE invoice_id = 'p'");
  EXPECT_EQ(ok("invoices.duplicates.split", {{"invoiceId", "s"}}), json({{"invoiceId", "s"}}));
  EXPECT_EQ(text("SELECT notes FROM invoices WHERE invoice_id = 'p'"), "paid\nlater line");
  EXPECT_EQ(text("SELECT deleted_at_ms FROM invoices WHERE invoice_id = 's'"), "<null>");
  EXPECT_EQ(text("SELECT buyer FROM invoices WHERE invoice_id = 'p'"), "Buyer From Secondary");  // merged fields stay
  names = event_names_until("invoices.duplicates.changed");
  EXPECT_EQ(names, (std::vector<std::string>{"invoices.changed", "invoices.duplicates.changed"}));
  // Split cannot be repeated: after the first one the invoice is live again and no longer
  // qualifies.
  test::expect_error(call("invoices.duplicates.split", {{"invoiceId", "s"}}), "NOT_FOUND", "NOT_FOUND", 404);

  // A marker that was the whole note leaves no note.
  set_now(78'000);
  // This pair lives in the "work" scope and the merge call passes no scope, so it works from the
  // rows themselves. The notes must end as NULL, not as an empty string.
  seed({.id = "y", .scope = "work"});
  ok("invoices.duplicates.merge", {{"primaryInvoiceId", "x"}, {"secondaryInvoiceId", "y"}});
  EXPECT_EQ(text("SELECT notes FROM invoices WHERE invoice_id = 'x'"), "[merged from y @ 78000]");
  ok("invoices.duplicates.split", {{"invoiceId", "y"}});
  EXPECT_EQ(text("SELECT notes FROM invoices WHERE invoice_id = 'x'"), "<null>");
}

// In an SQL LIKE pattern "%" matches any run of characters and "_" any single one. An id used
// unescaped as a pattern would make "a%" match the markers for "abc" and "a_" as well.
TEST_F(InvoiceDuplicates, SplitOfAnIdWithWildcardsTouchesNoOtherInvoice) {
  // The row is seeded as already deleted, so split accepts it without a merge having run first.
  seed({.id = "a%", .deleted_at_ms = 5});
  seed({.id = "other", .notes = "[merged from abc @ 5]\n[merged from a_ @ 6]"});
  seed({.id = "mine", .notes = "note\n[merged from a% @ 7]"});
  ok("invoices.duplicates.split", {{"invoiceId", "a%"}});
  // The update time staying at 1 shows that the row was not written at all, not even with
  // unchanged notes.
  EXPECT_EQ(text("SELECT notes || '|' || updated_at_ms FROM invoices WHERE invoice_id = 'other'"),
            "[merged from abc @ 5]\n[merged from a_ @ 6]|1");
  // The marker says 7 while the invoice was deleted at 5, so the line is found by its id and the
  // time plays no part.
  EXPECT_EQ(text("SELECT notes FROM invoices WHERE invoice_id = 'mine'"), "note");
}

TEST_F(InvoiceDuplicates, DismissChecksAndAnnouncesEachScopeOnce) {
  // The 101 entries are all the same id, so the cap applies to the list as sent, before any
  // removal of repeats. A plain string in place of the list gets the same message as a missing
  // one.
  const std::pair<json, std::string> refused[] = {
      {json::object(), "invoiceIds is required"},
      {{{"invoiceIds", "a"}}, "invoiceIds is required"},
      {{{"invoiceIds", json::array()}}, "invoiceIds must not be empty"},
      {{{"invoiceIds", std::vector<std::string>(101, "a")}}, "invoiceIds capped at 100 per call"},
      {{{"invoiceIds", {"a", 1}}}, "invoiceIds entries must be strings"},
      {{{"invoiceIds", {"a", ""}}}, "invoiceIds contains empty string"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.duplicates.dismiss", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  // Ids that match nothing are no error: the call succeeds with a count of zero. It also announces
  // nothing, since the events read below begin with those for w1.
  EXPECT_EQ(ok("invoices.duplicates.dismiss", {{"invoiceIds", {"none"}}}),
            json({{"dismissedCount", 0}, {"invoiceIds", json::array()}}));
  seed({.id = "w1", .scope = "work"});
  seed({.id = "p1"});
  seed({.id = "w2", .scope = "work"});
  ok("invoices.duplicates.dismiss", {{"invoiceIds", {"w1", "p1", "w2"}}});
  std::vector<std::string> seen;
  // Each read ends at the first duplicates event, and there is one such event for each scope, so
  // two reads are needed to collect them both.
  for (const auto& e : events_until("invoices.duplicates.changed"))
    seen.push_back(e["event"].get<std::string>() + ":" + e["payload"]["scopeId"].get<std::string>());
  for (const auto& e : events_until("invoices.duplicates.changed"))
    seen.push_back(e["event"].get<std::string>() + ":" + e["payload"]["scopeId"].get<std::string>());
  // The general events follow the order of the request, w1, p1, w2. The duplicates events come
  // after all of them, once for each scope, with "personal" ahead of "work" although a work
  // invoice was named first.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"invoices.changed:work", "invoices.changed:personal", "invoices.changed:work",
                                      "invoices.duplicates.changed:personal", "invoices.duplicates.changed:work"}));
}

}  // namespace
}  // namespace pimo::invoice
