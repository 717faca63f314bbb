#include "core/account_cleanup.h"

namespace pimo::account_cleanup {

const record::Schema<AccountCleanupTask>& record_schema(record::Tag<AccountCleanupTask>) {
  using R = AccountCleanupTask;
  static const record::Schema<R> schema{"AccountCleanupTask",
                                        {record::required("account_id", &R::account_id),
                                         record::required("purge_mail_data", &R::purge_mail_data),
                                         record::required("refresh_token_pending", &R::refresh_token_pending),
                                         record::required("access_token_pending", &R::access_token_pending),
                                         record::required("imap_password_pending", &R::imap_password_pending),
                                         record::defaulted("tencent_admin_pending", &R::tencent_admin_pending, true),
                                         record::required("mail_data_pending", &R::mail_data_pending),
                                         record::required("created_at_ms", &R::created_at_ms),
                                         record::required("updated_at_ms", &R::updated_at_ms),
                                         record::required("attempts", &R::attempts),
                                         record::defaulted("last_failure_steps", &R::last_failure_steps)}};
  return schema;
}

const record::Schema<AccountCleanupLedger>& record_schema(record::Tag<AccountCleanupLedger>) {
  using R = AccountCleanupLedger;
  static const record::Schema<R> schema{
      "AccountCleanupLedger", {record::required("version", &R::version), record::required("tasks", &R::tasks)}};
  return schema;
}

record::Result<AccountCleanupLedger> read_ledger(std::span<const std::uint8_t> bytes) {
  return record::read_bytes<AccountCleanupLedger>(bytes);
}

record::Result<AccountCleanupLedger> read_ledger(std::string_view text) {
  return record::read<AccountCleanupLedger>(text);
}

std::string write_ledger(const AccountCleanupLedger& ledger, record::Style style) {
  return record::to_text(ledger, style);
}

}  // namespace pimo::account_cleanup
