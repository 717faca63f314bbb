#include "core/account.h"

namespace pimo::account {

const record::Schema<AccountRecord>& record_schema(record::Tag<AccountRecord>) {
  using R = AccountRecord;
  static const record::Schema<R> schema = [] {
    auto refresh_token = record::optional("refresh_token", &R::refresh_token);
    refresh_token.write = [](record::Writer& w, const void*) { w.null(); };
    return record::Schema<R>{
        "AccountRecord",
        {record::required("account_id", &R::account_id),
         record::required("provider", &R::provider),
         record::required("identity", &R::identity),
         record::required("auth_type", &R::auth_type),
         record::optional("display_name", &R::display_name),
         record::optional("avatar_url", &R::avatar_url),
         record::optional("email_verified", &R::email_verified),
         record::optional("access_token_preview", &R::access_token_preview),
         refresh_token,
         record::defaulted("refresh_token_present", &R::refresh_token_present, false),
         record::optional("scope", &R::scope),
         record::optional("token_type", &R::token_type),
         record::optional("expires_at_ms", &R::expires_at_ms),
         record::required("created_at_ms", &R::created_at_ms),
         record::required("updated_at_ms", &R::updated_at_ms),
         record::optional("duplicate_owner_selected_at_ms", &R::duplicate_owner_selected_at_ms),
         record::optional("imap_host", &R::imap_host),
         record::optional("imap_port", &R::imap_port),
         record::optional("imap_security", &R::imap_security),
         record::optional("smtp_host", &R::smtp_host),
         record::optional("smtp_port", &R::smtp_port),
         record::optional("smtp_security", &R::smtp_security),
         record::optional("requires_imap_id", &R::requires_imap_id)}};
  }();
  return schema;
}

record::Result<AccountStore> read_account_store(std::string_view text) { return record::read<AccountStore>(text); }

std::string write_account_store(const AccountStore& store) {
  return record::to_text(store, record::Style::indented);
}

}  // namespace pimo::account
