// Owner lookups of the dispatch entry against a real, migrated mail database.
// Own program: it points the process-wide database at a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/account_lifecycle.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/runtime.h"

namespace pimo::dispatcher {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string run(std::string method, std::string params) {
  return runtime::run_blocking_future<std::string>(
      [&]() -> asio::awaitable<std::string> { co_return co_await invoke(method, params); });
}

std::string error_of(const std::string& reply) {
  auto parsed = nlohmann::json::parse(reply);
  return parsed["error"].is_null() ? "" : parsed["error"]["providerCode"].get<std::string>();
}

TEST(DispatcherDatabase, OwnersInTheMailDatabaseAreAdmitted) {
  auto dir = fs::temp_directory_path() / ("pimo-dispatch-db-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("PIMO_MAIL_DB_PATH", (dir / "mail_cache.db").c_str(), 1);

  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  auto seeded = (*conn)->exec(
      "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms)"
      " VALUES ('q-1', 'db-out', 'a@example.com', 's', 'b', 'queued', 1, 1);"
      "INSERT INTO composer_drafts (draft_id, account_id, provider_account_id, created_at_ms, updated_at_ms)"
      " VALUES ('d-1', NULL, 'db-draft', 1, 1), ('d-2', NULL, NULL, 1, 1);"
      "INSERT INTO account_identities (identity_id, account_id, email, created_at_ms, updated_at_ms)"
      " VALUES ('i-1', 'db-ident', 'x@example.com', 1, 1);");
  ASSERT_TRUE(seeded) << seeded.error().text();
  conn = std::unexpected(std::string("returned"));

  // While an owner is being removed its objects accept no work; the method is
  // then refused by admission instead of reaching the routers.
  struct Case {
    const char* method;
    const char* params;
    const char* owner;   // nullptr: no owner
    const char* answer;  // the provider code its handler answers before the retirement ("" for success)
  };
  const Case cases[] = {
      {"send.undo", R"({"queueId":" q-1 "})", "db-out", "DRAFT_ID_REQUIRED"},
      {"send.undo", R"({"queueId":"q-missing"})", nullptr, "DRAFT_ID_REQUIRED"},
      {"drafts.get", R"({"draftId":"d-1"})", "db-draft", ""},
      {"drafts.get", R"({"draftId":"d-2"})", nullptr, ""},
      {"account.identities.update", R"({"identityId":"i-1"})", "db-ident", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(run(c.method, c.params)), c.answer) << c.method << " " << c.params;
    if (!c.owner) continue;
    auto retirement = account_lifecycle::begin_account_retirement(c.owner, "gmail", "owner@example.com");
    ASSERT_TRUE(retirement);
    EXPECT_EQ(error_of(run(c.method, c.params)), "ACCOUNT_REMOVAL_IN_PROGRESS") << c.method;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pimo::dispatcher
