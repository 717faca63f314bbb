#include "core/db_write_scope.h"

#include <string>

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

// The mode switches are cached statements: a lease is taken for every job.
UnsyncedCommits::UnsyncedCommits(Connection& conn) : conn_(conn) {
  auto mode = conn.query_int64("PRAGMA synchronous");
  if (!mode || *mode <= 1) return;  // unknown, or no stricter than NORMAL already
  if (conn.execute("PRAGMA synchronous = NORMAL")) before_ = *mode;
}

UnsyncedCommits::~UnsyncedCommits() {
  if (before_) (void)conn_.execute("PRAGMA synchronous = " + std::to_string(*before_));
}

}  // namespace pimo::db
