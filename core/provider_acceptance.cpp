#include "core/provider_acceptance.h"

namespace pimo::provider_acceptance {

const record::Schema<MailboxRoleSummary>& record_schema(record::Tag<MailboxRoleSummary>) {
  using R = MailboxRoleSummary;
  static const record::Schema<R> schema{
      "MailboxRoleSummary",
      {record::required("mailboxCount", &R::mailbox_count),
       record::required("operationalMailboxCount", &R::operational_mailbox_count),
       record::required("statusMessageSum", &R::status_message_sum),
       record::required("selectedOperationalMessageSum", &R::selected_operational_message_sum),
       record::required("statusMismatchOperationalMailboxCount", &R::status_mismatch_operational_mailbox_count),
       record::required("maximumMailboxMessages", &R::maximum_mailbox_messages),
       record::required("maximumSelectedOperationalMailboxMessages",
                        &R::maximum_selected_operational_mailbox_messages)}};
  return schema;
}

}  // namespace pimo::provider_acceptance
