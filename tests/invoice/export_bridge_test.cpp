// "invoices.export" through the C bridge on a library seeded with sqlite:
// the refusals, the CSV list read back by python's csv module, the workbook
// read back as a ZIP, the PDF pack's structure, the reimbursement package's
// entries, and the export records.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/invoice_library.h"
#include "support/zip_fixture.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class InvoiceExportBridge : public test::InvoiceLibraryTest {
 protected:
  // Makes the folder on first use and does nothing when it is already there, so tests may call it
  // wherever they need a path.
  fs::path out_dir() {
    const auto dir = root.path() / "out";
    fs::create_directories(dir);
    return dir;
  }
  // Files in the folder whose names begin with `prefix`.
  static std::vector<std::string> named(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& name : test::entries_in(folder))
      if (name.starts_with(prefix)) out.push_back(name);
    return out;
  }
  // Takes the parameters by value, so adding the destination leaves the caller's object unchanged.
  // It goes through ok(), so it is for exports that should succeed; refusals use call() directly.
  json export_to(const std::string& file, json params) {
    params["destinationPath"] = (out_dir() / file).string();
    return ok("invoices.export", params);
  }
};

// The rows of a CSV file as python's csv module reads them.
json python_csv(const fs::path& path) {
  // "utf-8-sig" removes the byte order mark, which would otherwise stick to the first column name.
  // The empty newline setting leaves line breaks inside quoted fields to the csv module. The path
  // stands in single quotes for the shell, so it must not contain one.
  const std::string command = "python3 -c \"import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                              "encoding='utf-8-sig', newline='')))))\" '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pipe != nullptr) ::pclose(pipe);
  // Parsing without exceptions gives a discarded value on bad output, for instance when python3 is
  // missing. Callers should check for an array before they index into it.
  return json::parse(output, nullptr, false);
}

TEST_F(InvoiceExportBridge, RefusesBadRequestsAndUnusableDestinations) {
  // Some rows break two rules and so fix the order of the checks: two empty ids are reported as
  // empty, not as duplicates, and 10,001 equal ids as too many. The template name is case
  // sensitive, so "XLSX" is refused although "xlsx" is valid.
  const std::pair<json, std::string> refused[] = {
      {{{"template", "XLSX"}}, "template 'XLSX' is not supported yet (valid: csv, xlsx, pdf_pack, reimbursement_zip)"},
      {{{"scopeId", nullptr}}, "scopeId must be a string when provided"},
      {{{"invoiceIds", json::array()}}, "invoiceIds must not be empty"},
      {{{"invoiceIds", {"a", 5}}}, "invoiceIds entries must be strings"},
      {{{"invoiceIds", {"", ""}}}, "invoiceIds contains empty string"},
      {{{"invoiceIds", {"a", "a"}}}, "invoiceIds must not contain duplicates"},
      {{{"invoiceIds", json(std::vector<std::string>(10'001, "x"))}}, "invoiceIds capped at 10000 per export"},
      {{{"destinationPath", "rel/x.csv"}}, "destinationPath must be absolute"},
      {{{"destinationPath", "   "}}, "destinationPath must be non-empty"},
      {{{"stagingDirectory", "tmp"}}, "stagingDirectory must be an absolute directory path"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.export", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);

  // Failures of the file system answer once, not as a retry that fails
  // the same way, and leave the destination as it was.
  seed({.id = "inv-1"});
  // Sets up a destination that is a folder, an existing file whose bytes must survive, and a link
  // that points to a real folder. The link is refused as a staging directory even though its
  // target would do.
  const fs::path folder = out_dir() / "a-folder";
  fs::create_directories(folder);
  test::write_file(out_dir() / "kept.csv", "old bytes");
  fs::create_directory_symlink(out_dir(), root.path() / "link");
  const std::pair<json, std::string> failed[] = {
      {{{"destinationPath", folder.string()}}, "export io error: export destination is not a regular file"},
      {{{"destinationPath", (out_dir() / "missing" / "x.csv").string()}},
       "export io error: export destination directory does not exist"},
      {{{"destinationPath", (out_dir() / "kept.csv").string()}, {"stagingDirectory", (root.path() / "link").string()}},
       "export io error: invalid export staging directory"},
      {{{"template", "pdf_pack"}, {"destinationPath", (out_dir() / "kept.csv").string()},
        {"stagingDirectory", (out_dir() / "kept.csv").string()}},
       "export io error: invalid export staging directory"},
  };
  for (const auto& [params, message] : failed) {
    const json reply = call("invoices.export", params);
    test::expect_error(reply, "INTERNAL", "EXPORT_IO_FAILED", 500, message);
    EXPECT_EQ(reply["error"]["retryable"], false) << reply.dump();
  }
  // After all failures the old file is unchanged, no temporary file is left beside it, and no
  // export is recorded. A record written before the file is in place would show up in the last
  // check.
  EXPECT_TRUE(test::entries_in(folder).empty());
  EXPECT_EQ(test::read_file(out_dir() / "kept.csv"), "old bytes");
  EXPECT_TRUE(named(out_dir(), ".pimo-export-").empty());
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_exports"), "0");
}

TEST_F(InvoiceExportBridge, CsvListReadsBackIntactWithoutFormulasAndIsRecorded) {
  // The issuer holds a comma, quotes and a line break, the three things that need CSV quoting. The
  // amount is negative to check that the leading minus is not treated as the start of a formula.
  seed({.id = "inv-tricky", .issued_at_ms = 3'000, .issuer = "Acme, \"Best\"\nLtd", .number = "N-1",
              .amount = -1'234, .confidence = 8'000});
  seed({.id = "inv-formula", .issued_at_ms = 2'000, .issuer = "=1+2", .amount = 500, .confidence = 9'500});
  // This row and the next are held back for review, the first through its flags and the second
  // because it has no confidence. Being reimbursed does not make up for that, while status
  // "reviewed" does: inv-reviewed has no confidence either and is still listed.
  seed({.id = "inv-flagged", .issued_at_ms = 1'000, .flags = 32});
  seed({.id = "inv-unscored", .issued_at_ms = std::nullopt, .issuer = std::nullopt, .confidence = std::nullopt,
              .status = "reimbursed"});
  seed({.id = "inv-reviewed", .issued_at_ms = std::nullopt, .confidence = std::nullopt, .status = "reviewed"});
  seed({.id = "inv-other", .scope = "work"});
  seed({.id = "inv-deleted", .deleted_at_ms = 5});
  test::write_file(out_dir() / "list.csv", "an older list");

  const json reply = export_to("list.csv", json::object());
  // Three are listed and two held back. The invoice in the other scope and the deleted one appear
  // in neither number.
  EXPECT_EQ(reply["count"], 3);
  EXPECT_EQ(reply["excludedNeedsReview"], 2);
  EXPECT_EQ(reply["originalFileCount"], 0);
  EXPECT_EQ(reply["missingOriginalCount"], 0);
  EXPECT_EQ(reply["path"], (out_dir() / "list.csv").string());
  const std::string bytes = test::read_file(out_dir() / "list.csv");
  ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBFinvoice_id,scope_id,provider_kind,status,currency,amount_total_minor,"
                                "amount_tax_minor,issued_at_ms,issuer,issuer_tax_id,buyer,buyer_tax_id,invoice_number,"
                                "invoice_code,check_code,confidence_bp,needs_review\n"))
      << bytes;
  // Lines end in a bare LF. The one line break inside a field is an LF too, so no CR may appear
  // anywhere in the file.
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  const json rows = python_csv(out_dir() / "list.csv");
  ASSERT_TRUE(rows.is_array() && rows.size() == 4) << rows.dump();
  // Amounts are written in minor units without a decimal point, and missing values become empty
  // fields, not the word "null".
  EXPECT_EQ(rows[1], json({"inv-tricky", "personal", "vat_cn", "inbox", "CNY", "-1234", "", "3000",
                           "Acme, \"Best\"\nLtd", "", "", "", "N-1", "", "", "8000", "FALSE"}));
  // Column 8 is the issuer. Text starting with "=" gets an apostrophe in front so that a
  // spreadsheet shows it and does not calculate it; the number -1234 above is left bare.
  EXPECT_EQ(rows[2][8], "'=1+2");
  EXPECT_EQ(rows[3], json({"inv-reviewed", "personal", "vat_cn", "reviewed", "CNY", "100", "", "", "Issuer", "", "",
                           "", "", "", "", "", "FALSE"}));
  EXPECT_TRUE(named(out_dir(), ".pimo-export-").empty());

  const std::string id = reply["exportId"];
  EXPECT_TRUE(std::regex_match(id, std::regex("exp-[0-9]+-[0-9]+"))) << id;
  // The total is -1234 + 500 + 100 = -634. The lowest confidence is 8000, as the reviewed invoice
  // without one is passed over. The ids are stored in the order of the list: newest first, undated
  // last.
  EXPECT_EQ(text("SELECT kind || '|' || invoice_ids || '|' || total_amount_minor || '|' || count || '|' ||"
                 " min_confidence || '|' || template_version || '|' || path || '|' || (sha256 IS NULL)"
                 " FROM invoice_exports WHERE export_id = '" + id + "'"),
            "csv|[\"inv-tricky\",\"inv-formula\",\"inv-reviewed\"]|-634|3|8000|v1-csv|" +
                (out_dir() / "list.csv").string() + "|1");

  // Asked for, the invoices that need review are listed and flagged.
  const json all = export_to("all.csv", {{"includeNeedsReview", true}, {"invoiceIds", {"inv-flagged", "inv-other"}}});
  // The invoice from the other scope was named in the request, yet it is left out without an
  // error. It is not counted as excluded either, because that number is about review alone.
  EXPECT_EQ(all["count"], 1);
  EXPECT_EQ(all["excludedNeedsReview"], 0);
  EXPECT_EQ(python_csv(out_dir() / "all.csv")[1][16], "TRUE");
  EXPECT_EQ(text("SELECT kind FROM invoice_exports WHERE export_id = '" + all["exportId"].get<std::string>() + "'"),
            "csv+review");
}

TEST_F(InvoiceExportBridge, WorkbookHasTwoSheetsOfTextAndNumberCells) {
  seed({.id = "inv-a", .issued_at_ms = 2'000, .issuer = "=HYPERLINK(\"http://x/\")", .amount = 1'200,
              .currency = "JPY"});
  seed({.id = "inv-b", .issued_at_ms = 1'000, .issuer = "北京示例", .number = "007"});
  const json reply = export_to("list.xlsx", {{"template", "xlsx"}});
  EXPECT_EQ(reply["count"], 2);
  const auto members = test::read_zip((out_dir() / "list.xlsx").string());
  std::string workbook, sheet2, strings;
  for (const auto& m : members) {
    // A formula cell would hold an "f" element, with or without attributes, hence the two
    // searches. The issuer that looks like a formula must not produce one in any part of the
    // workbook.
    EXPECT_EQ(m.bytes.find("<f>"), std::string::npos) << m.name;
    EXPECT_EQ(m.bytes.find("<f "), std::string::npos) << m.name;
    if (m.name == "xl/workbook.xml") workbook = m.bytes;
    if (m.name == "xl/worksheets/sheet2.xml") sheet2 = m.bytes;
    if (m.name == "xl/sharedStrings.xml") strings = m.bytes;
  }
  const auto summary_at = workbook.find("name=\"Summary\""), invoices_at = workbook.find("name=\"Invoices\"");
  ASSERT_NE(summary_at, std::string::npos) << workbook;
  ASSERT_NE(invoices_at, std::string::npos) << workbook;
  // The order in workbook.xml is the order of the tabs, so the summary comes first and the invoice
  // list is sheet2.
  EXPECT_LT(summary_at, invoices_at);
  std::size_t row_count = 0;
  for (auto at = sheet2.find("<row "); at != std::string::npos; at = sheet2.find("<row ", at + 1)) ++row_count;
  // One heading row and two invoices make three rows.
  EXPECT_EQ(row_count, 3u);
  // The issuer is a shared string (a text cell) and the numbers numeric.
  EXPECT_NE(strings.find("=HYPERLINK("), std::string::npos) << strings;
  // The number is kept as text, because a numeric cell would lose the leading zeros of "007".
  EXPECT_NE(strings.find("007"), std::string::npos);
  // Cells with shared strings also use a "v" element, but theirs holds an index into the string
  // table. With so few strings 1200 cannot be an index, so this is the amount itself.
  EXPECT_NE(sheet2.find("<v>1200</v>"), std::string::npos) << sheet2;
  // The request does not mention review, yet the kind carries "+review". The CSV list above gets
  // that suffix when includeNeedsReview is passed, so the default differs between the two
  // templates.
  EXPECT_EQ(text("SELECT kind || '|' || template_version FROM invoice_exports"), "xlsx+review|v1-xlsx");
}

TEST_F(InvoiceExportBridge, PdfPackPagesAndCrossReferencesAreExact) {
  // With 26 invoices the list runs over more than one page, which puts the page count and the
  // object numbering to the test. The first invoice alone is in JPY, which makes the total a mixed
  // one.
  for (int i = 0; i < 26; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "inv-%02d", i);
    seed({.id = id, .issued_at_ms = 1'000'000 + i, .issuer = i == 0 ? "北京 (示例) \\ Ltd" : "Issuer",
                .amount = 1'200, .currency = i == 0 ? "JPY" : "CNY"});
  }
  const json reply = export_to("pack.pdf", {{"template", "pdf_pack"}});
  EXPECT_EQ(reply["count"], 26);
  const std::string pdf = test::read_file(out_dir() / "pack.pdf");
  ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  EXPECT_NE(pdf.find("(Pimo Invoice Pack) Tj"), std::string::npos);
  // 26 × 1200 = 31200. Amounts in different currencies have no common decimal place, so the sum is
  // given in minor units.
  EXPECT_NE(pdf.find("(Total \\(mixed currencies\\): 31200 minor units) Tj"), std::string::npos);
  std::size_t pages = 0;
  // The search text includes "/Parent" so that it matches single pages and not the "/Type /Pages"
  // node above them.
  for (auto at = pdf.find("/Type /Page /Parent"); at != std::string::npos; at = pdf.find("/Type /Page /Parent", at + 1))
    ++pages;
  EXPECT_EQ(pages, 3u);
  EXPECT_NE(pdf.find("/Count 3 >>"), std::string::npos);
  // JPY has no decimals; the Chinese name is reduced to "?" and the
  // parenthesis and backslash escaped.
  EXPECT_NE(pdf.find("(1200) Tj"), std::string::npos);
  // Each Chinese character becomes one "?", although it takes three bytes in UTF-8, so the
  // replacement works on characters and not on bytes.
  EXPECT_NE(pdf.find("(?? \\(??\\) \\\\ Ltd) Tj"), std::string::npos);

  const auto startxref = pdf.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  // "startxref" and its line break are 10 characters, and the number after them is the byte offset
  // of the table. A reader starts from this number, so it must point exactly at "xref".
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // Skips "xref", the line break and "0 ", seven characters in all, to reach the number of
  // entries. That is two for each of the three pages plus five more, 11, which counts the free
  // entry 0 and must equal Size in the trailer.
  const std::size_t entries = std::stoul(pdf.substr(xref + 7));
  EXPECT_EQ(entries, 2u * 3 + 5);
  // Finds the end of the "0 11" line, steps over the line break and skips the 20 bytes of entry 0.
  // Entries have a fixed width of 20 bytes, so entry n can be reached by multiplication.
  const std::size_t first = pdf.find('\n', xref + 5) + 1 + 20;  // past the free entry
  for (std::size_t n = 1; n < entries; ++n) {
    const std::string entry = pdf.substr(first + (n - 1) * 20, 20);
    // The first ten digits of an entry are the byte offset of its object. The text found there
    // must be "n 0 obj", so an offset that is wrong by a single byte fails.
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(offset, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  EXPECT_NE(pdf.find("trailer\n<< /Size 11 /Root 10 0 R >>"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
}

TEST_F(InvoiceExportBridge, ReimbursementPackageHoldsVerifiedOriginalsInOrder) {
  // The temporary index goes to the test's own temporary folder.
  fs::create_directories(root.path() / "tmp");
  // The destructor clears the variable even when a failed assertion leaves the test early, so
  // later tests do not inherit the folder. It removes TMPDIR altogether and does not bring back an
  // earlier value. The folder has to exist before the export runs.
  struct TemporaryFolder {
    explicit TemporaryFolder(const fs::path& p) { ::setenv("TMPDIR", p.c_str(), 1); }
    ~TemporaryFolder() { ::unsetenv("TMPDIR"); }
  } temporary(root.path() / "tmp");
  // The dates fall from inv-a to inv-d, which fixes the numbers 001 to 003 in the package. The
  // colon in the issuer cannot stay in a folder name and turns into "-".
  seed({.id = "inv-a", .issued_at_ms = 1'714'564'800'000, .issuer = "上海:示例", .number = "123",
              .amount = 12'345});
  seed({.id = "inv-b", .issued_at_ms = 1'714'000'000'000, .issuer = std::nullopt});
  seed({.id = "inv-c", .issued_at_ms = 1'713'000'000'000});
  seed({.id = "inv-d", .issued_at_ms = 1'712'000'000'000, .flags = 2});
  // A file name still in the encoded form of a mail header is not used; the entry gets the general
  // name for an original instead. The next attachment is called just "data" and receives its
  // extension from its format.
  attach("inv-a", "%PDF-1.4 a", {.filename = "=?utf-8?b?5Y+R?=", .created_at_ms = 1});
  attach("inv-a", "<xml/>", {.filename = "data", .format = "xml", .mime = "application/xml", .primary = false,
                                   .created_at_ms = 2});
  attach("inv-b", "%PDF-1.4 gone");
  // Removing the stored file while its database row stays makes this original a missing one. The
  // export carries on, reports it, and keeps the invoice in the list.
  fs::remove(blob_path("%PDF-1.4 gone"));
  // The slashes become "-" and the leading dots are dropped, so the name stays a single path
  // component inside the folder of its invoice.
  attach("inv-c", "%PDF-1.4 c", {.filename = "../../../etc/passwd"});
  attach("inv-d", "%PDF-1.4 d");

  const json reply = export_to("package.zip", {{"template", "reimbursement_zip"}});
  // inv-b still counts as an invoice although its original is gone, so there are three invoices.
  // The three originals are the two of inv-a and the one of inv-c; inv-d is held back and its
  // original stays out.
  EXPECT_EQ(reply["count"], 3);
  EXPECT_EQ(reply["excludedNeedsReview"], 1);
  EXPECT_EQ(reply["originalFileCount"], 3);
  EXPECT_EQ(reply["missingOriginalCount"], 1);
  const auto members = test::read_zip((out_dir() / "package.zip").string());
  std::vector<std::string> names;
  for (const auto& m : members) {
    names.push_back(m.name);
    EXPECT_EQ(m.method, 8 /* deflate */) << m.name;
    EXPECT_EQ(m.mode, 0644u) << m.name;
    // In ZIP format the date packs year, month and day, with years counted from 1980, so this is 1
    // January 1980. A fixed date keeps the time of the export out of the entries.
    EXPECT_EQ(m.dos_date, (1u << 5) | 1u) << m.name;
    EXPECT_EQ(m.dos_time, 0u) << m.name;
  }
  // The folder numbers follow the position in the invoice list, not a count of folders. inv-b is
  // second but has nothing to store, so 002 is missing and inv-c keeps 003. The amount 12345 in
  // minor units reads as 123.45.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "发票清单.xlsx",
                       "发票原件/001_2024-05-01_上海-示例_123_CNY-123.45/01_发票原件.pdf",
                       "发票原件/001_2024-05-01_上海-示例_123_CNY-123.45/02_data.xml",
                       "发票原件/003_2024-04-13_Issuer_无发票号_CNY-1.00/01_-..-..-etc-passwd.pdf",
                       "README.txt",
                   }));
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[1].bytes, "%PDF-1.4 a");
  EXPECT_EQ(members[3].bytes, "%PDF-1.4 c");
  // The numbers in the note are the same four as in the reply, so the package explains its own
  // gaps without the application.
  EXPECT_EQ(members[4].bytes,
            "Pimo 发票包\n\n发票数量：3\n原始文件数量：3\n缺少原件的发票：1\n未包含的发票：1\n\n"
            "发票清单.xlsx 为完整结构化清单；发票原件目录保留邮件中的 PDF、OFD、XML 和图片原件。\n");
  EXPECT_TRUE(members[0].bytes.starts_with("PK"));
  // The workbook is built as a temporary file before it goes into the package; neither it nor a
  // staging file may remain after the export.
  EXPECT_TRUE(named(root.path() / "tmp", "pimo-invoice-index-").empty());
  EXPECT_TRUE(named(root.path() / "tmp", ".pimo-export-").empty());
  EXPECT_EQ(text("SELECT kind FROM invoice_exports"), "reimbursement_zip");
}

// A package of more originals than the process may hold open at once: each
// original is open only while it is written.
TEST_F(InvoiceExportBridge, APackageOfMoreOriginalsThanOpenFilesAllowedHoldsThemAll) {
  fs::create_directories(root.path() / "tmp");
  struct TemporaryFolder {
    explicit TemporaryFolder(const fs::path& p) { ::setenv("TMPDIR", p.c_str(), 1); }
    ~TemporaryFolder() { ::unsetenv("TMPDIR"); }
  } temporary(root.path() / "tmp");
  constexpr int kOriginals = 150;
  for (int i = 0; i < kOriginals; ++i) {
    const std::string id = "inv-" + std::to_string(1000 + i);
    // Each invoice is a second older than the one before, so the order is definite, and each
    // original has its own text so that a mixed-up or repeated one can be noticed.
    seed({.id = id, .issued_at_ms = 1'714'000'000'000 - i * 1000});
    attach(id, "%PDF-1.4 original " + std::to_string(i));
  }
  // Room for what is open now and a little more, far fewer than the
  // originals.
  std::size_t open_now = 0;
  // Counts the open descriptors through Linux's /proc. The directory being read is itself among
  // them, so the figure is slightly high.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open_now;
  }
  struct Limit {
    rlimit saved{};
    explicit Limit(rlim_t soft) {
      ::getrlimit(RLIMIT_NOFILE, &saved);
      // Changes the soft limit alone. The hard limit stays as it was, so the destructor may raise
      // the soft one again without special rights. Taking the smaller value means that an already
      // lower limit is not lifted.
      rlimit lowered = saved;
      lowered.rlim_cur = std::min(soft, saved.rlim_cur);
      ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~Limit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  };
  json reply;
  {
    // The block ends the lowered limit right after the export, before the test opens the archive
    // itself. With 48 descriptors to spare, holding all 150 originals open at once would fail.
    Limit limit(open_now + 48);
    reply = export_to("many.zip", {{"template", "reimbursement_zip"}});
  }
  EXPECT_EQ(reply["count"], kOriginals);
  EXPECT_EQ(reply["originalFileCount"], kOriginals);
  EXPECT_EQ(reply["missingOriginalCount"], 0);
  const auto members = test::read_zip((out_dir() / "many.zip").string());
  // The workbook comes first and the readme last, so there are 150 + 2 entries. The loop below
  // leaves out both ends.
  ASSERT_EQ(members.size(), static_cast<std::size_t>(kOriginals) + 2);
  std::set<std::string> bodies;
  for (std::size_t i = 1; i + 1 < members.size(); ++i) bodies.insert(members[i].bytes);
  // A set keeps equal bodies once, so 150 different ones mean that no original was lost or written
  // twice in place of another.
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kOriginals));
}

}  // namespace
}  // namespace pimo::invoice
