// The library preferences and the archive folder through the C bridge, with
// the invoice worker's loop running its archive pass every 200 ms beside
// the passes a test runs itself: the patch rules, the first mirror of each
// original with its sidecar, a run over files already there, a conflicting
// file, a linked "Pimo Invoices", a replaced folder and names from mail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/invoice/archive.h"
#include "core/invoice/job_queue.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/invoice_library.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test here shares its library with the worker, whose archive pass may run between any two
// statements. Assertions therefore check the end state, which must come out the same whichever
// pass did the work, and setup that must precede a pass has to be finished before choose() is
// called.
class InvoiceArchiveBridge : public test::InvoiceLibraryTest {
 protected:
  void SetUp() override {
    // Set before the base set-up and reset after the base teardown, so the fixture's library
    // spends its whole life under the short timing and later suites in the process do not inherit
    // it.
    set_worker_timing_for_tests({200ms, 240'000ms, 30'000ms, 300'000ms});
    test::InvoiceLibraryTest::SetUp();
  }
  void TearDown() override {
    test::InvoiceLibraryTest::TearDown();
    set_worker_timing_for_tests({});
  }
  json settings() { return ok("invoices.settings.get", json::object())["settings"]; }
  // The folder has to exist and be absolute, since the update refuses other paths. The patch
  // carries nothing but the folder, so the other preferences keep their values; the settings
  // returned are those after the update.
  json choose(const fs::path& folder) {
    return ok("invoices.settings.update", {{"patch", {{"archiveFolder", folder.string()}}}})["settings"];
  }
  // ASSERT_TRUE needs a void function. When it fails it leaves pass() alone: the failure is
  // recorded, but the calling test runs on.
  void pass() { ASSERT_TRUE(archive::run_pass_for_tests(1'000)); }
  // Joins state and error class so that one comparison covers both: "saved|-" is a mirrored
  // document with a NULL error class, "queued|ARCHIVE_FILE_CONFLICT" one still waiting.
  std::string state(const std::string& document_id) {
    return text("SELECT state || '|' || COALESCE(error_class, '-') FROM invoice_archive_state WHERE document_id = '" +
                document_id + "'");
  }
  // Searches at every depth, because a staging file could lie beside its target in an invoice's
  // folder. The iterator throws if the folder does not exist.
  static std::vector<std::string> staging_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename().string().starts_with(".pimo-archive-")) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(InvoiceArchiveBridge, PreferencesFollowThePatchRules) {
  // Nothing has been saved yet, so these are the defaults, with 0 as the update time.
  EXPECT_EQ(settings(), json::parse(R"({"archiveError":null,"archiveFolder":null,"archivePendingCount":0,
    "density":"comfortable","exportMinConfidenceBp":7500,"reviewedRetainOnEdit":"ask","scopeId":"personal",
    "updatedAtMs":0})"));
  // An empty scopeId counts as given and is echoed back; leaving it out is what selects
  // "personal". The first row below shows that null is refused rather than treated as left out.
  EXPECT_EQ(ok("invoices.settings.get", {{"scopeId", ""}})["settings"]["scopeId"], "");

  const fs::path missing = root.path() / "missing";
  // Several rows pin an order or an edge. With both zeta and alpha unknown, alpha is named, as
  // JSON object keys are sorted. 4999 and 9501 lie one step outside the range. A null density
  // counts as absent, which leaves the patch empty, whereas a null archiveFolder is a real change
  // that clears the folder.
  const std::pair<json, std::string> refused[] = {
      {{{"scopeId", nullptr}, {"patch", {{"density", "cozy"}}}}, "scopeId must be a string when provided"},
      {json::object(), "patch is required"},
      {{{"patch", 5}}, "patch must be an object"},
      {{{"patch", {{"theme", "dark"}, {"density", "cozy"}}}}, "patch field 'theme' is not supported"},
      {{{"patch", {{"zeta", 1}, {"alpha", 1}}}}, "patch field 'alpha' is not supported"},
      {{{"patch", {{"density", 5}}}}, "density must be a string"},
      {{{"patch", {{"density", "big"}}}}, "density must be one of [\"cozy\", \"comfortable\", \"compact\"]"},
      {{{"patch", {{"reviewedRetainOnEdit", "x"}}}}, "reviewedRetainOnEdit must be one of [\"ask\", \"keep\", \"revert\"]"},
      {{{"patch", {{"exportMinConfidenceBp", 4999}}}}, "exportMinConfidenceBp must be an integer in [5000, 9500]"},
      {{{"patch", {{"exportMinConfidenceBp", 9501}}}}, "exportMinConfidenceBp must be an integer in [5000, 9500]"},
      {{{"patch", {{"exportMinConfidenceBp", 7500.5}}}}, "exportMinConfidenceBp must be an integer in [5000, 9500]"},
      {{{"patch", {{"exportMinConfidenceBp", "7500"}}}}, "exportMinConfidenceBp must be an integer in [5000, 9500]"},
      {{{"patch", {{"density", nullptr}}}}, "patch is empty"},
      {{{"patch", {{"archiveFolder", ""}}}}, "archiveFolder must be an absolute folder path or null"},
      {{{"patch", {{"archiveFolder", "rel/dir"}}}}, "archive folder must be absolute"},
      {{{"patch", {{"archiveFolder", missing.string()}}}}, "ARCHIVE_FOLDER_UNAVAILABLE"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.settings.update", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  // The refused folders must not have left a row behind, not even an empty one.
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_system_kv WHERE k LIKE 'archive-folder:%'"), "0");

  // Both ends of the range are accepted, the neighbours of the 4999 and 9501 refused above.
  for (int bp : {5000, 9500}) {
    const json s = ok("invoices.settings.update", {{"patch", {{"exportMinConfidenceBp", bp}, {"density", "cozy"}}}})
                       ["settings"];
    EXPECT_EQ(s["exportMinConfidenceBp"], bp);
    EXPECT_EQ(s["density"], "cozy");
  }
  // The updates above named no scope, yet the event must carry the one they were applied to.
  auto event = test::next_event_named(core->core, "invoices.settings.changed", 5s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"]["scopeId"], "personal");

  // The folder alone still rewrites the row; null clears it and keeps the row.
  exec("UPDATE invoice_scope_prefs SET updated_at_ms = 1 WHERE scope_id = 'personal'");
  const json chosen = choose(root.path());
  EXPECT_EQ(chosen["archiveFolder"], root.path().string());
  EXPECT_EQ(chosen["archiveError"], nullptr);
  EXPECT_EQ(chosen["density"], "cozy");
  // The row's time was set to 1 by hand, so this holds even if both updates fall within the same
  // millisecond.
  EXPECT_GT(chosen["updatedAtMs"].get<std::int64_t>(), 1);
  const json cleared = ok("invoices.settings.update", {{"patch", {{"archiveFolder", nullptr}}}})["settings"];
  EXPECT_EQ(cleared["archiveFolder"], nullptr);
  // Clearing stores the JSON text null, which read_folder takes as "no folder", instead of
  // deleting the row.
  EXPECT_EQ(text("SELECT v FROM invoice_system_kv WHERE k = 'archive-folder:personal'"), "null");

  // The patch itself is valid here, so the unknown scope passes validation and surfaces as a
  // database error, not as INVALID_ARGS.
  test::expect_error(call("invoices.settings.update", {{"scopeId", "nowhere"}, {"patch", {{"density", "compact"}}}}),
                     "LOCAL_DB_BUSY", "DB_ERROR", 500);
}

TEST_F(InvoiceArchiveBridge, PassMirrorsEachOriginalOnceAndNeverReplacesAFile) {
  seed({.id = "inv-1"});
  seed({.id = "inv-2"});
  // This id cannot serve as a folder name as it stands; its folder is expected below as "bc".
  seed({.id = "a/b:c"});
  seed({.id = "inv-gone", .deleted_at_ms = 5});
  const std::string doc1 = attach("inv-1", "%PDF-1.4 one", {.filename = "../../etc/x.pdf", .created_at_ms = 1});
  const std::string doc2 = attach("inv-2", "%PDF-1.4 two", {.filename = "b.pdf", .created_at_ms = 2});
  // U+202E turns the text after it right to left, so "gpj.exe" would be displayed as "exe.jpg".
  // The mirrored name must drop the character and keep the true extension.
  const std::string doc3 = attach("a/b:c", "%PDF-1.4 three", {.filename = "\u202Egpj.exe", .created_at_ms = 3});
  attach("inv-gone", "%PDF-1.4 gone");
  // Inserted with s2 before s1, so that the sidecar's m-1, m-2 order cannot come from insertion
  // order.
  exec("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key,"
       " first_seen_at_ms, updated_at_ms) VALUES ('s2', 'inv-1', 'acct', 'imap', 'm-2', 1, 1),"
       " ('s1', 'inv-1', 'acct', 'imap', 'm-1', 1, 1)");
  const std::string sha1 = blob_store::sha256_hex("%PDF-1.4 one");
  const std::string sha2 = blob_store::sha256_hex("%PDF-1.4 two");
  const std::string sha3 = blob_store::sha256_hex("%PDF-1.4 three");

  // Already in the folder before it is chosen: another file of the name.
  const fs::path folder = root.path() / "archive";
  const fs::path top = folder / "Pimo Invoices";
  // Carries the exact name the pass would pick, stem plus content hash, but other bytes. It must
  // be written before choose(), or the worker could mirror inv-2 first and no conflict would
  // arise.
  test::write_file(top / "inv-2" / ("b-" + sha2 + ".pdf"), "someone else's file");
  choose(folder);
  pass();

  EXPECT_EQ(test::read_file(top / "inv-1" / ("x-" + sha1 + ".pdf")), "%PDF-1.4 one");
  // Compared byte for byte: sorted keys, two-space indent, no newline at the end. The original
  // filename is kept in full as data, although the path uses just its "x". "%PDF-1.4 one" has 12
  // bytes, hence sizeBytes.
  EXPECT_EQ(test::read_file(top / "inv-1" / ("x-" + sha1 + ".pdf.pimo.json")),
            "{\n  \"documentId\": \"" + doc1 + "\",\n  \"format\": \"pdf\",\n  \"invoiceId\": \"inv-1\",\n"
            "  \"mimeType\": \"application/pdf\",\n  \"originalFilename\": \"../../etc/x.pdf\",\n  \"sha256\": \"" +
                sha1 + "\",\n  \"sizeBytes\": 12,\n  \"sources\": [\n    {\n      \"accountId\": \"acct\",\n"
                "      \"messageId\": \"m-1\"\n    },\n    {\n      \"accountId\": \"acct\",\n"
                "      \"messageId\": \"m-2\"\n    }\n  ]\n}");
  EXPECT_EQ(test::read_file(top / "bc" / ("gpj-" + sha3 + ".exe")), "%PDF-1.4 three");
  EXPECT_EQ(test::read_file(top / "inv-2" / ("b-" + sha2 + ".pdf")), "someone else's file");
  // A conflict must not leave a sidecar either, as it would describe a file that is not the
  // original.
  EXPECT_FALSE(fs::exists(top / "inv-2" / ("b-" + sha2 + ".pdf.pimo.json")));
  // The full listing also proves that the deleted invoice got no folder.
  EXPECT_EQ(test::entries_in(top), (std::vector<std::string>{"bc", "inv-1", "inv-2"}));
  EXPECT_TRUE(staging_files(folder).empty());
  EXPECT_EQ(state(doc1), "saved|-");
  // A conflict keeps the document queued, so it counts as pending and a later pass can still save
  // it.
  EXPECT_EQ(state(doc2), "queued|ARCHIVE_FILE_CONFLICT");
  EXPECT_EQ(state(doc3), "saved|-");
  const json s = settings();
  EXPECT_EQ(s["archivePendingCount"], 1);
  EXPECT_EQ(s["archiveError"], "ARCHIVE_FILE_CONFLICT");

  // A lost state row: the next pass finds equal files and writes nothing.
  const auto written = fs::last_write_time(top / "inv-1" / ("x-" + sha1 + ".pdf"));
  // Without its row the document looks unmirrored, so the pass has to compare the files on disk.
  // The unchanged write time shows that it did not rewrite them.
  exec("DELETE FROM invoice_archive_state WHERE document_id = '" + doc1 + "'");
  pass();
  EXPECT_EQ(state(doc1), "saved|-");
  EXPECT_EQ(fs::last_write_time(top / "inv-1" / ("x-" + sha1 + ".pdf")), written);

  // The conflict resolved by the user: the original goes in.
  fs::remove(top / "inv-2" / ("b-" + sha2 + ".pdf"));
  pass();
  EXPECT_EQ(state(doc2), "saved|-");
  EXPECT_EQ(settings()["archiveError"], nullptr);
  EXPECT_EQ(settings()["archivePendingCount"], 0);
}

TEST_F(InvoiceArchiveBridge, LinkedOrReplacedFoldersAreNeverWrittenThrough) {
  seed({.id = "inv-1"});
  const std::string doc = attach("inv-1", "%PDF-1.4 one");
  const fs::path elsewhere = root.path() / "elsewhere";
  const fs::path linked = root.path() / "linked";
  fs::create_directories(elsewhere);
  fs::create_directories(linked);
  // The chosen folder itself is genuine; the link sits one level below. Its target is an existing,
  // empty directory, so a pass that followed the link would succeed and leave files there.
  fs::create_directory_symlink(elsewhere, linked / "Pimo Invoices");
  choose(linked);
  pass();
  EXPECT_EQ(state(doc), "queued|ARCHIVE_FOLDER_CHANGED");
  EXPECT_TRUE(test::entries_in(elsewhere).empty());
  EXPECT_EQ(settings()["archiveError"], "ARCHIVE_FOLDER_CHANGED");

  // A new folder at the chosen path is not the chosen folder. (The original
  // is held back until the folder was replaced, so that the worker's pass
  // cannot save it into the first one.)
  const fs::path chosen = root.path() / "chosen";
  const fs::path blob = blob_path("%PDF-1.4 one");
  fs::create_directories(chosen);
  fs::rename(blob, root.path() / "held");
  choose(chosen);
  // Moved rather than deleted: while the old directory exists, the new one at its path cannot be
  // given the same inode.
  fs::rename(chosen, root.path() / "moved");
  fs::create_directories(chosen);
  fs::rename(root.path() / "held", blob);
  EXPECT_EQ(settings()["archiveError"], "ARCHIVE_FOLDER_CHANGED");
  pass();
  // Both must stay empty: the pass may neither trust the path alone nor follow the old directory
  // to its new place.
  EXPECT_TRUE(test::entries_in(chosen).empty());
  EXPECT_TRUE(test::entries_in(root.path() / "moved").empty());
  EXPECT_EQ(state(doc), "queued|ARCHIVE_FOLDER_CHANGED");

  // Chosen again, the folder is taken; the worker's own pass mirrors it.
  choose(chosen);
  // No pass() here on purpose. The 10 s limit leaves room for many of the worker's 200 ms rounds.
  EXPECT_TRUE(test::eventually([&] { return state(doc) == "saved|-"; }, 10s));
  EXPECT_TRUE(fs::exists(chosen / "Pimo Invoices" / "inv-1"));
}

}  // namespace
}  // namespace pimo::invoice
