// The count cache: a repeated count is answered without reading while no
// connection committed a write, is read again after any committed write
// that changed a row or the schema,
// and is never kept from inside a transaction, from an in-memory database or
// after a failed read; the least recently used entry goes first.
#include "core/db_count_cache.h"

#include <gtest/gtest.h>

#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::db {
namespace {

class CountCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = open_file("a.db");
    ASSERT_TRUE(a_->exec("CREATE TABLE t (x INTEGER)"));
  }
  std::unique_ptr<Connection> open_file(const std::string& name) {
    auto conn = Connection::open(dir_.path() / name);
    EXPECT_TRUE(conn) << conn.error().text();
    return conn ? std::move(*conn) : nullptr;
  }
  // The counts of `key`, counting the reads that were made.
  std::optional<CountCache::Counts> counts(Connection& conn, const std::string& key, std::int64_t value = 7) {
    auto read = [this, value]() -> std::optional<CountCache::Counts> {
      ++reads_;
      return CountCache::Counts{value};
    };
    return cache_.counts(conn, key, read);
  }

  test::TempDir dir_;
  std::unique_ptr<Connection> a_;
  CountCache cache_{3};
  int reads_ = 0;
};

TEST_F(CountCacheTest, RepeatedCountsAreReadOnceUntilAWriteCommits) {
  auto other = open_file("a.db");
  EXPECT_EQ(counts(*a_, "k"), CountCache::Counts{7});
  EXPECT_EQ(counts(*other, "k"), CountCache::Counts{7});
  EXPECT_EQ(reads_, 1);

  struct Case {
    const char* write;
    bool through_other;
  };
  for (const Case& c : {Case{"INSERT INTO t VALUES (1)", false}, Case{"INSERT INTO t VALUES (2)", true},
                        Case{"CREATE TABLE u (y)", true}, Case{"BEGIN; DELETE FROM t; COMMIT", false}}) {
    SCOPED_TRACE(c.write);
    const int before = reads_;
    ASSERT_TRUE((c.through_other ? *other : *a_).exec(c.write));
    EXPECT_EQ(counts(*a_, "k", 8), CountCache::Counts{8});
    EXPECT_EQ(counts(*other, "k", 9), CountCache::Counts{8});
    EXPECT_EQ(reads_, before + 1);
  }

  // Reading, rolling back and writes that change no row write nothing.
  const int before = reads_;
  ASSERT_TRUE(other->exec("SELECT count(*) FROM t; BEGIN IMMEDIATE; INSERT INTO t VALUES (3); ROLLBACK"));
  ASSERT_TRUE(other->exec("UPDATE t SET x = 1 WHERE x = 42; BEGIN IMMEDIATE; DELETE FROM t WHERE 0; COMMIT"));
  ASSERT_TRUE(a_->exec("UPDATE t SET x = 1 WHERE x = 42"));
  EXPECT_EQ(counts(*a_, "k", 9), CountCache::Counts{8});
  EXPECT_EQ(reads_, before);
}

TEST_F(CountCacheTest, WhatIsNeverKept) {
  // Opened first: a connection being opened moves the generation.
  auto memory = test::open_memory_db();
  auto b = open_file("b.db");

  // Inside a transaction: read every time, and nothing left for later.
  ASSERT_TRUE(a_->exec("BEGIN"));
  EXPECT_EQ(counts(*a_, "tx", 1), CountCache::Counts{1});
  EXPECT_EQ(counts(*a_, "tx", 2), CountCache::Counts{2});
  ASSERT_TRUE(a_->exec("COMMIT"));
  EXPECT_EQ(counts(*a_, "tx", 3), CountCache::Counts{3});
  EXPECT_EQ(reads_, 3);

  // An in-memory database has no file to tell it apart from another one.
  EXPECT_EQ(counts(*memory.conn, "mem", 1), CountCache::Counts{1});
  EXPECT_EQ(counts(*memory.conn, "mem", 2), CountCache::Counts{2});

  // The same key on another database file is another entry.
  EXPECT_EQ(counts(*b, "tx", 4), CountCache::Counts{4});
  EXPECT_EQ(counts(*a_, "tx", 5), CountCache::Counts{3});

  // A failed read is answered as it is and read again next time.
  int failures = 0;
  auto failing = [&failures]() -> std::optional<CountCache::Counts> {
    ++failures;
    return std::nullopt;
  };
  EXPECT_FALSE(cache_.counts(*a_, "fails", failing));
  EXPECT_FALSE(cache_.counts(*a_, "fails", failing));
  EXPECT_EQ(failures, 2);
}

TEST_F(CountCacheTest, TheLeastRecentlyUsedEntryGoesFirst) {
  for (const char* key : {"k1", "k2", "k3"}) counts(*a_, key);
  counts(*a_, "k1");  // k2 is now the oldest
  counts(*a_, "k4");
  EXPECT_EQ(cache_.size(), 3u);
  const int before = reads_;
  counts(*a_, "k1");
  counts(*a_, "k3");
  counts(*a_, "k4");
  EXPECT_EQ(reads_, before);
  counts(*a_, "k2");
  EXPECT_EQ(reads_, before + 1);
}

}  // namespace
}  // namespace pimo::db
