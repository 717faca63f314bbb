// The dispatch entry when the mail database cannot be opened: the test points
// the process-wide database at a path that cannot hold one, after letting go
// of the pool that earlier tests of the same program opened (and lets go of
// its own for the tests after it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/db_close.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/storage_paths.h"

namespace pimo::dispatcher {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

TEST(DispatcherDatabase, OwnerLookupWithoutAConnectionRefusesTheCommand) {
  auto blocker = fs::temp_directory_path() / ("pimo-dispatch-nodb-" + std::to_string(::getpid()));
  { std::ofstream(blocker) << "not a folder"; }
  const char* earlier = std::getenv("PIMO_MAIL_DB_PATH");
  const std::string before = earlier ? earlier : "";
  db::close_pool();
  storage_paths::reset_for_tests();
  ::setenv("PIMO_MAIL_DB_PATH", (blocker / "mail_cache.db").c_str(), 1);

  auto reply = nlohmann::json::parse(runtime::run_blocking_future<std::string>(
      []() -> asio::awaitable<std::string> { co_return co_await invoke("send.retry", R"({"queueId":"q-1"})"); }));
  fs::remove(blocker);
  if (earlier) ::setenv("PIMO_MAIL_DB_PATH", before.c_str(), 1);
  else ::unsetenv("PIMO_MAIL_DB_PATH");
  db::close_pool();
  storage_paths::reset_for_tests();

  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply["data"].is_null());
  EXPECT_EQ(reply["error"]["domainCode"], "LOCAL_DB_LOCKED");
  EXPECT_EQ(reply["error"]["providerCode"], "ACCOUNT_ACTIVITY_LOOKUP_FAILED");
  EXPECT_EQ(reply["error"]["httpOrProtoCode"], 500);
  EXPECT_EQ(reply["error"]["retryable"], false);
  EXPECT_TRUE(reply["error"]["debugMessage"].get<std::string>().starts_with("db init: ")) << reply.dump();
}

}  // namespace
}  // namespace pimo::dispatcher
