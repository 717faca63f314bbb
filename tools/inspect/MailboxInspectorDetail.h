// The ops of `pimo-inspect mailbox` for the open thread, account health and
// older mail (tools/inspect/MailboxInspector.h runs them beside its own):
//   load-earlier | load-body MSG | reload-selected |
//   open-notification ACCOUNT THREAD MSG  (result: true or false) |
//   load-more (the explicit request) |
//   load-more-row KEY  (the row that came into view: its summary from
//                       threads, or one with only those ids when not listed) |
//   retry-history | refresh-health |
//   retry-receive-failures  (result: true or false) |
//   reconcile-mutations ACCOUNT  (result: the reply, or {"error":TEXT})
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class MailboxModel;

bool isMailboxDetailOp(const std::string& name);
// "" when the op's arguments fit, else the reason.
std::string checkMailboxDetailOp(const MailboxInspectorOp& op);
// Runs one of these ops to its end; its result.
Task<nlohmann::ordered_json> runMailboxDetailOp(MailboxModel& model, MailboxInspectorOp op);

}  // namespace pimo::ui
