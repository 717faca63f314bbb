// One atomic unit of writes on a connection.
#pragma once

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

}  // namespace pimo::db
