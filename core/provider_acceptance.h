// Provider acceptance audit: the per-role mailbox summary of the census.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/record.h"

namespace pimo::provider_acceptance {

// Counts over the mailboxes of one census role. Reports build it as a JSON
// object value, under "roles" keyed by role name (record::to_value of a
// std::map<std::string, MailboxRoleSummary>); a role without mailboxes has no entry.
struct MailboxRoleSummary {
  std::uint64_t mailbox_count = 0;
  std::uint64_t operational_mailbox_count = 0;
  std::uint64_t status_message_sum = 0;
  std::uint64_t selected_operational_message_sum = 0;
  std::uint64_t status_mismatch_operational_mailbox_count = 0;
  std::uint64_t maximum_mailbox_messages = 0;
  std::uint64_t maximum_selected_operational_mailbox_messages = 0;

  bool operator==(const MailboxRoleSummary&) const = default;
};

const record::Schema<MailboxRoleSummary>& record_schema(record::Tag<MailboxRoleSummary>);

}  // namespace pimo::provider_acceptance
