/*
 * Checks that a map of role summaries turned into an object value has sorted keys at both levels,
 * while one summary written directly keeps its declared field order.
 */
#include "core/provider_acceptance.h"

#include <gtest/gtest.h>

namespace pimo::provider_acceptance {
namespace {

TEST(MailboxRoleSummary, RolesAreAnObjectValueInKeyOrder) {
  std::map<std::string, MailboxRoleSummary> roles;
  roles["sent"] = {1, 1, 10, 10, 0, 10, 10};
  roles["inbox"] = {2, 1, 7, 5, 1, 6, 5};
  EXPECT_EQ(record::value_to_text(record::to_value(roles)),
            R"({"inbox":{"mailboxCount":2,"maximumMailboxMessages":6,"maximumSelectedOperationalMailboxMessages":5,)"
            R"("operationalMailboxCount":1,"selectedOperationalMessageSum":5,)"
            R"("statusMessageSum":7,"statusMismatchOperationalMailboxCount":1},)"
            R"("sent":{"mailboxCount":1,"maximumMailboxMessages":10,"maximumSelectedOperationalMailboxMessages":10,)"
            R"("operationalMailboxCount":1,"selectedOperationalMessageSum":10,)"
            R"("statusMessageSum":10,"statusMismatchOperationalMailboxCount":0}})");
  // The first 35 bytes suffice: in sorted order maximumMailboxMessages would follow mailboxCount,
  // but here operationalMailboxCount does.
  EXPECT_EQ(record::to_text(roles["inbox"]).substr(0, 35), R"({"mailboxCount":2,"operationalMailb)");
}

}  // namespace
}  // namespace pimo::provider_acceptance
