// The search ops of pimo-inspect's "mailbox" mode (MailboxInspector.h):
//   start-search TEXT | schedule-search | set-scope SCOPE | reset-search |
//   load-more-search [KEY] (KEY: the search row that came into view) |
//   apply-saved-search JSON ({"query","scope","accountID","folder","name",
//   "isPinned"}) | download-coverage DAYS | stop-coverage (cancels the
//   running coverage download, as the thread list's stop does) |
//   tokens QUERY ([{"id","text","kind","value"}], kind null for free text) |
//   apply-filter KIND VALUE QUERY | toggle-flag KIND QUERY (the new query, or
//   null when refused) | remove-token ID QUERY (the new query).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

bool isMailboxSearchOp(const std::string& name);
// Why the op's arguments are wrong, or "" when they are right.
std::string checkMailboxSearchOp(const MailboxInspectorOp& op);
// The op's result line value (null for the model's operations).
Task<nlohmann::ordered_json> runMailboxSearchOp(MailboxModel& model, MailboxInspectorOp op);

}  // namespace pimo::ui
