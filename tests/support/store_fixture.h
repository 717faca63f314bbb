// A test fixture over a mail database of the current schema in a temporary
// folder: its pool, and one pooled connection held for the test.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/db.h"
#include "support/temp_dir.h"

namespace pimo::test {

class StoreTest : public ::testing::Test {
 public:
  void SetUp() override;
  db::Connection& c() { return conn->get(); }
  // Runs SQL on the held connection; fails the test on error.
  void exec(std::string_view sql);
  // The first column of the first row as an integer (-1 after a failure).
  std::int64_t count(std::string_view sql);

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  std::optional<db::PooledConn> conn;
};

}  // namespace pimo::test
