// The ops of `pimo-inspect mailbox` for mail actions and their undo
// (tools/inspect/MailboxInspector.h runs them beside its own):
//   thread-action ACTION  (toggleRead, toggleStar, moveToInbox, archive,
//                          trash or spam, on the focused thread) |
//   message-action METHOD MSG  (one message of the open thread) |
//   undo  (the single undo) |
//   batch-action ACTION [LABEL_ID]  (on the selected threads; ACTION one of
//       applyLabel and removeLabel, which take LABEL_ID, markRead,
//       markUnread, star, unstar, moveToInbox, archive, trash, spam) |
//   undo-batch
// Each op's result is the model's threadActionMessage afterwards.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class MailboxModel;

bool isMailboxActionOp(const std::string& name);
// "" when the op's arguments fit, else the reason.
std::string checkMailboxActionOp(const MailboxInspectorOp& op);
// Runs one of these ops to its end; its result.
Task<nlohmann::ordered_json> runMailboxActionOp(MailboxModel& model, MailboxInspectorOp op);

}  // namespace pimo::ui
