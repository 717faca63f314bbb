#include "core/db_write_scope.h"

namespace pimo::db {

SqlResult<WriteScope> WriteScope::begin(Connection& conn) {
  if (conn.autocommit()) {
    auto tx = conn.begin(TxKind::Immediate);
    if (!tx) return std::unexpected(tx.error());
    return WriteScope(&conn, std::move(*tx));
  }
  if (auto begun = conn.exec("SAVEPOINT pimo_write_scope"); !begun) return std::unexpected(begun.error());
  return WriteScope(&conn, Transaction(nullptr));
}

WriteScope::~WriteScope() {
  if (!conn_ || tx_.conn_) return;  // a transaction rolls back when dropped
  (void)conn_->exec("ROLLBACK TO pimo_write_scope");
  (void)conn_->exec("RELEASE pimo_write_scope");
}

SqlResult<> WriteScope::commit() {
  if (!conn_) return {};
  auto done = tx_.conn_ ? tx_.commit() : conn_->exec("RELEASE pimo_write_scope");
  if (done) conn_ = nullptr;
  return done;
}

}  // namespace pimo::db
