#include "core/db_write_scope.h"

namespace pimo::db {

SqlResult<WriteScope> WriteScope::begin(Connection& conn) {
  if (conn.autocommit()) {
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    return WriteScope(&conn, false);
  }
  if (auto begun = conn.exec("SAVEPOINT pimo_write_scope"); !begun) return std::unexpected(begun.error());
  return WriteScope(&conn, true);
}

WriteScope::~WriteScope() {
  if (!conn_) return;
  if (savepoint_) {
    (void)conn_->exec("ROLLBACK TO pimo_write_scope");
    (void)conn_->exec("RELEASE pimo_write_scope");
  } else if (!conn_->autocommit()) {
    (void)conn_->exec("ROLLBACK");
  }
}

SqlResult<> WriteScope::commit() {
  if (!conn_) return {};
  auto done = conn_->exec(savepoint_ ? "RELEASE pimo_write_scope" : "COMMIT");
  if (done) conn_ = nullptr;
  return done;
}

}  // namespace pimo::db
