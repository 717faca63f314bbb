// One atomic unit of writes on a connection.
#pragma once

#include <utility>

#include "core/db.h"

namespace pimo::db {

// BEGIN IMMEDIATE when the connection is outside a transaction (so a
// concurrent writer makes it wait for the busy timeout instead of failing on
// the lock upgrade), else a savepoint inside the open transaction. Rolls
// back unless committed.
class WriteScope {
 public:
  static SqlResult<WriteScope> begin(Connection& conn);
  WriteScope(WriteScope&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), savepoint_(other.savepoint_) {}
  WriteScope& operator=(WriteScope&&) = delete;
  ~WriteScope();
  SqlResult<> commit();

 private:
  WriteScope(Connection* conn, bool savepoint) : conn_(conn), savepoint_(savepoint) {}
  Connection* conn_;
  bool savepoint_;
};

}  // namespace pimo::db
