// Accounts: the account store record ("account_store.json").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"

namespace pimo::account {

// One entry of the account store. snake_case keys; unknown keys are skipped.
struct AccountRecord {
  std::string account_id;
  std::string provider;  // provider kind ("gmail", "microsoft", "netease163", ...)
  std::string identity;  // the account's mail address
  std::string auth_type;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<bool> email_verified;
  std::optional<std::string> access_token_preview;
  // Carried by older files only. Read, never written: the writer always
  // writes null, the token itself belongs in the credential store.
  std::optional<std::string> refresh_token;
  bool refresh_token_present = false;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
  std::optional<std::int64_t> expires_at_ms;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::optional<std::int64_t> duplicate_owner_selected_at_ms;
  std::optional<std::string> imap_host;
  std::optional<std::uint16_t> imap_port;
  std::optional<std::string> imap_security;
  std::optional<std::string> smtp_host;
  std::optional<std::uint16_t> smtp_port;
  std::optional<std::string> smtp_security;
  std::optional<bool> requires_imap_id;

  bool operator==(const AccountRecord&) const = default;
};

const record::Schema<AccountRecord>& record_schema(record::Tag<AccountRecord>);

// The store file: account id -> record. A repeated id keeps the later entry.
using AccountStore = std::map<std::string, AccountRecord>;

// Reads the text of an account store file; the error is the reader's message.
record::Result<AccountStore> read_account_store(std::string_view text);

// The file's text: indented by two spaces, every field of every record in
// declared order, null for each optional field without a value.
std::string write_account_store(const AccountStore& store);

}  // namespace pimo::account
