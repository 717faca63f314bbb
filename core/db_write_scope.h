// One atomic unit of writes on a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/db.h"

namespace pimo::db {

// An immediate transaction when the connection is outside a transaction (so
// it waits for the other writers of the file through the write gate and the
// busy timeout instead of failing on the lock upgrade), else a savepoint
// inside the open transaction, which takes nothing. Rolls back unless
// committed.
class WriteScope {
 public:
  static SqlResult<WriteScope> begin(Connection& conn);
  WriteScope(WriteScope&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), tx_(std::move(other.tx_)) {}
  WriteScope& operator=(WriteScope&&) = delete;
  ~WriteScope();
  SqlResult<> commit();

 private:
  WriteScope(Connection* conn, Transaction tx) : conn_(conn), tx_(std::move(tx)) {}
  Connection* conn_;
  Transaction tx_;  // of no connection for a savepoint
};

// While it lives, the commits of `conn` are not synced to the disk on their
// own (SQLite's synchronous mode NORMAL; the mode before is restored at its
// end). In the write-ahead log a commit like that still survives a crash of
// the process, and the next synced commit of the database file carries it
// to the disk; only a crash of the machine before then can undo it. For
// writes that are cheap to lose that way, such as a lease.
class UnsyncedCommits {
 public:
  explicit UnsyncedCommits(Connection& conn);
  UnsyncedCommits(const UnsyncedCommits&) = delete;
  UnsyncedCommits& operator=(const UnsyncedCommits&) = delete;
  ~UnsyncedCommits();

 private:
  Connection& conn_;
  std::optional<std::int64_t> before_;
};

}  // namespace pimo::db
