// The process-wide pool: built by the first successful call, never
// remembered after a failure.
#include "core/db.h"

#include <stdlib.h>
#include <unistd.h>

#include "core/db_schema.h"
#include "core/db_spawn.h"
#include "support/files.h"

namespace fs = std::filesystem;
using pimo::test::read_file;
namespace db = pimo::db;

namespace {

// A version written by a later build.
constexpr int kNewerVersion = db::kLatestSchemaVersion + 1;

TEST(DbGlobalTest, FailedBuildRepeatsThenPoolIsSetOnce) {
  auto root = fs::temp_directory_path() / ("pimo-db-global-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "store");
  auto path = root / "store" / "mail_cache.db";
  ::setenv("PIMO_MAIL_DB_PATH", path.c_str(), 1);
  {
    auto c = db::Connection::open(path);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->exec("CREATE TABLE x(a); PRAGMA user_version=" + std::to_string(kNewerVersion) + ";"));
  }
  const std::string bytes = read_file(path);
  const std::string expected = "db init: apply migrations: Database schema version " + std::to_string(kNewerVersion) +
                               " is newer than supported version " + std::to_string(db::kLatestSchemaVersion) +
                               "; refusing to open it with an older Pimo build";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto c = db::conn();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), expected);
  }
  EXPECT_EQ(read_file(path), bytes);

  // The file is replaced: the next call builds the pool, later calls reuse it.
  fs::remove(path);
  auto pool = db::try_pool();
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_EQ(db::try_pool().value(), *pool);
  EXPECT_EQ(db::database_path(), path);

  boost::asio::io_context ctx;
  std::optional<std::expected<std::int64_t, std::string>> result;
  boost::asio::co_spawn(ctx, db::spawn_db([](db::Connection& c) -> std::expected<std::int64_t, std::string> {
    auto id = c.query_int64("PRAGMA application_id");
    if (!id) return std::unexpected(id.error().text());
    return *id;
  }), [&](std::exception_ptr, std::expected<std::int64_t, std::string> r) { result = std::move(r); });
  ctx.run();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, db::APPLICATION_ID);
  fs::remove_all(root);
}

}  // namespace
