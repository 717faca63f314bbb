// Drives the built pimo-core-cli binary, as support and the scripts do.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/blob_store.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The texts the tool printed, without the core's own log lines.
std::vector<std::string> run_cli(const std::string& args) {
  // The string is run by a shell, so callers quote paths and JSON themselves. Standard error is
  // dropped, and the exit status is not reported either, so the tests judge a run by its printed
  // lines.
  std::string command = std::string(PIMO_CLI_PATH) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  // Log lines are told apart by a leading timestamp with milliseconds, a Z and a space. A reply
  // that began the same way would be dropped too.
  static const std::regex log_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z .*)");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    // Output without a final newline still yields its last line: end becomes the size, and start
    // then steps past it and ends the loop. An empty line is kept as an empty string and counts in
    // the totals the tests check.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!std::regex_match(line, log_line)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Single quotes keep the shell from splitting or expanding the path, which must itself hold no
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";

}  // namespace

// A regular file occupies the root path, so no storage directory can be made there and the core
// fails to start. The version command must still answer, and the invoke after it must report the
// failure as a normal JSON reply.
TEST(PimoCoreCliTest, FailedCoreAnswersVersionAndTheInitFailure) {
  pimo::test::TempDir tmp;
  auto root = tmp.path() / "root";
  std::ofstream(root) << "x";
  auto lines = run_cli(quoted(root) + " version -- invoke mail.listThreads '{}'");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0.1.0");
  const std::string expected_prefix =
      R"({"data":null,"error":{"debugMessage":"secure native storage root: )";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text between prefix and suffix is left unchecked.
  EXPECT_EQ(lines[1].rfind(expected_prefix, 0), 0u) << lines[1];
  const std::string expected_suffix =
      R"(","displayKey":"error.internal","domainCode":"INTERNAL","httpOrProtoCode":500,"providerCode":"CORE_INIT_FAILED","retryable":false},"ok":false})";
  // For a shorter line the subtraction below would wrap around and substr would throw.
  ASSERT_GE(lines[1].size(), expected_suffix.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - expected_suffix.size()), expected_suffix);
}

TEST(PimoCoreCliTest, RegisteredCallsThroughTheTool) {
  pimo::test::TempDir tmp;
  auto root = quoted(tmp.path() / "root");
  std::string id = kId;
  // Two dashes separate commands that share one process, and so one set of registered ids. Each of
  // these seven prints one line, so lines[i] belongs to command i.
  auto lines = run_cli(root + " begin " + id + " -- cancel " + id + " -- invoke-registered " + id +
                       " search.query '{}' -- begin " + id + " -- invoke-registered " + id +
                       " mail.listThreads '{}' -- cancel " + id + " -- begin 123e456-7e89b-12d3-a456-426614174000");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "true");
  EXPECT_EQ(lines[1], "true");
  // The cancel came before the invoke, so the registration has to remember it and the call reports
  // it instead of running the search.
  auto cancelled = json::parse(lines[2])["error"];
  EXPECT_EQ(cancelled["domainCode"], "CANCELLED");
  EXPECT_EQ(cancelled["providerCode"], "REQUEST_CANCELLED");
  EXPECT_EQ(cancelled["httpOrProtoCode"], 499);
  EXPECT_EQ(cancelled["debugMessage"], "The native request was cancelled");
  EXPECT_EQ(lines[3], "true");
  // The second begin could reuse the id because the cancelled call had released it. This refusal
  // releases it as well, as the false from the next cancel shows.
  EXPECT_EQ(json::parse(lines[4])["error"]["providerCode"], "BRIDGE_METHOD_NOT_CANCELLABLE");
  EXPECT_EQ(lines[5], "false");  // no longer registered
  // The last id has 36 characters like a well-formed one, but its first hyphen comes one place
  // early, so begin refuses it.
  EXPECT_EQ(lines[6], "false");
}

TEST(PimoCoreCliTest, TerminateThenInvokeIsRefused) {
  pimo::test::TempDir tmp;
  auto lines = run_cli(quoted(tmp.path() / "root") + " terminate -- invoke account.list -- next-event 20");
  // Three commands give two lines, because next-event prints nothing here.
  ASSERT_EQ(lines.size(), 2u);
  auto report = json::parse(lines[0]);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["data"]["graceful"], true);
  auto refused = json::parse(lines[1])["error"];
  EXPECT_EQ(refused["providerCode"], "CORE_TERMINATING");
  EXPECT_EQ(refused["debugMessage"], "The native core is preparing to terminate");
}

TEST(PimoCoreCliTest, FileOperationsAndUsage) {
  pimo::test::TempDir tmp;
  auto lines = run_cli(quoted(tmp.path()) + " list-recovery-sets -- inspect-legacy /nonexistent");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"data":{"recoverySets":[]},"error":null,"ok":true})");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(json::parse(lines[i])["ok"], false) << lines[i];
  // An unknown command is judged by the exit status, which run_cli does not pass on.
  EXPECT_NE(std::system((std::string(PIMO_CLI_PATH) + " /tmp bogus >/dev/null 2>&1").c_str()), 0);
}

// An attachment export never lands on one of the core's own files: not onto
// the live database, not onto another stored blob, not into the storage root
// at all, and not onto a root file reached through a hard link from outside.
TEST(PimoCoreCliTest, BlobExportRefusesEveryDestinationInsideTheStorageRoot) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  ASSERT_EQ(run_cli(quoted(root) + " version").size(), 1u);  // creates the core's files
  const fs::path database = root / "mail_cache.db";
  ASSERT_TRUE(fs::exists(database));

  // Writes the content at the path its own SHA-256 leads to, so that export-blob can find it by
  // digest.
  auto place_blob = [&](const std::string& content) {
    const std::string digest = pimo::blob_store::sha256_hex(content);
    const fs::path file = pimo::blob_store::fanout_path(root / "blobs", digest);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), 0600);
    return std::pair{digest, file};
  };
  const auto [digest, blob] = place_blob("attachment bytes");
  const auto [other_digest, other_blob] = place_blob("another stored attachment");
  // The link is the same file as the database under a path outside the root, so comparing paths
  // alone would not catch it.
  fs::create_hard_link(database, outside / "db-link.bin");

  auto sha_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return pimo::blob_store::sha256_hex(std::string(std::istreambuf_iterator<char>(in), {}));
  };
  const std::string database_before = sha_of(database);
  const std::vector<fs::path> refused = {database, other_blob, root / "new.bin", root / "blobs" / "new.bin",
                                         outside / "db-link.bin"};
  // The version line comes first, so refused[i] is answered by lines[i + 1] and the permitted
  // export comes last: 5 + 2 = 7 lines.
  std::string args = quoted(root) + " version";
  for (const fs::path& destination : refused) args += " -- export-blob " + digest + " " + quoted(destination);
  args += " -- export-blob " + digest + " " + quoted(outside / "saved.bin");
  const auto lines = run_cli(args);
  ASSERT_EQ(lines.size(), refused.size() + 2);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i]);
    const auto reply = json::parse(lines[i + 1]);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(
        "refusing to export into the app's own storage folder; choose a destination outside "))
        << lines[i + 1];
  }
  // The same digest exports once the destination is outside, so the refusals above were not caused
  // by the blob. "attachment bytes" is 16 bytes long.
  EXPECT_EQ(lines.back(), R"({"data":{"bytesWritten":16},"error":null,"ok":true})");
  EXPECT_EQ(sha_of(database), database_before);
  // A blob is named by the hash of its content, so hashing it again shows whether it was
  // overwritten.
  EXPECT_EQ(sha_of(other_blob), other_digest);
  EXPECT_FALSE(fs::exists(root / "new.bin"));
  EXPECT_FALSE(fs::exists(root / "blobs" / "new.bin"));
}
