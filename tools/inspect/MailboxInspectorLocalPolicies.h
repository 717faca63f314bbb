// The ops of `pimo-inspect mailbox` for the local policies and the workspace
// snapshot (tools/inspect/MailboxInspector.h runs them beside its own), all over
// the standard user defaults:
//   block-sender  (the open thread's sender, then the Junk move) |
//   blocked-senders  (result: the sorted list) | unblock ADDRESS |
//   snooze KEY SECONDS  (stores the thread key KEY with the wake time now +
//                        SECONDS, schedules the wake-up and reloads as a
//                        writer of reminders must) |
//   load-snoozed  (result: snoozedMail) |
//   restore-snoozed KEY  (the listed preview, else one with only the ids) |
//   snapshot-resolve SNAPSHOT_JSON ACCOUNT_IDS_JSON FOLDER_KEYS_JSON
//                    (result: the resolved snapshot's JSON) |
//   snapshot-save SNAPSHOT_JSON | snapshot-raw  (the stored value parsed, or
//   null) | snapshot-load  (the loaded snapshot's JSON, or null).
// A snapshot that does not decode gives {"error":TEXT}.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class MailboxModel;

bool isMailboxLocalPolicyOp(const std::string& name);
// "" when the op's arguments fit, else the reason.
std::string checkMailboxLocalPolicyOp(const MailboxInspectorOp& op);
// Runs one of these ops to its end; its result.
Task<nlohmann::ordered_json> runMailboxLocalPolicyOp(MailboxModel& model, MailboxInspectorOp op);

}  // namespace pimo::ui
