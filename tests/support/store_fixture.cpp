/*
 * Opens a mail database in the fixture's temporary folder and takes one pooled connection, through
 * which the helpers run SQL. Members are destroyed in reverse order, so the connection goes before
 * the pool and the folder last.
 */
#include "support/store_fixture.h"

namespace pimo::test {

void StoreTest::SetUp() {
  auto opened = db::open_database(dir.path() / "mail_cache.db");
  ASSERT_TRUE(opened) << opened.error().display();
  pool = *opened;
  auto got = pool->get();
  ASSERT_TRUE(got) << got.error();
  conn.emplace(std::move(*got));
}

void StoreTest::exec(std::string_view sql) {
  auto done = c().exec(sql);
  ASSERT_TRUE(done) << done.error().text() << "\n" << sql;
}

std::int64_t StoreTest::count(std::string_view sql) {
  auto n = c().query_int64(sql);
  EXPECT_TRUE(n) << (n ? "" : n.error().text()) << "\n" << sql;
  return n.value_or(-1);
}

}  // namespace pimo::test
