// The composer centre and its composers driven headless, for tests and
// people: pimo-inspect's "composer" mode.
//
//   pimo-inspect composer [--trace] OP [ARGS...] [-- OP [ARGS...]]...
//
// As the mailbox mode (MailboxInspector.h): the application's core service
// on its storage root, one ComposerCenterModel and one MailboxModel built as
// the application builds them, every event handed to both, one line per op
//   {"op":NAME,"ms":T,"result":R}
// and with --trace the commands sent and the events delivered. Status 0, 64
// for a wrong command line.
//
// Ops (each acts on the composer made last):
//   new ACCOUNT | mailto URL ACCOUNT | reply KEY | reply-all KEY |
//   forward KEY (KEY: account id, U+001F, thread id; the thread is loaded
//   through the mailbox) | open-draft ID | set FIELD TEXT | type FIELD TEXT MS
//   (one character every MS ms) | load-identities | select-identity ID |
//   attach PATH... | remove-attachment N | save | save-before-close |
//   center-inline-reply KEY | center-has-unsaved | center-save-all | wait MS |
//   review | send [IN_MS|none] [confirm] [accept FINGERPRINT|accept-current] |
//   cancel-scheduled | discard | center-reload [ACCOUNT] | center-overview |
//   center-undo QUEUE | center-retry QUEUE | center-cancel QUEUE |
//   center-reconcile QUEUE | center-replace QUEUE (the replacement draft of
//   an unknown delivery) | center-resolve DRAFT RESOLUTION |
//   event NAME PAYLOAD (a core event handed to the centre) | dump [NAME...]
// send IN_MS schedules that many ms from now; "none" (or nothing) sends at
// once. center-undo and center-replace make the composer they answer the
// current one.
// FIELD: to, cc, bcc, subject, body, bodyHTML. dump names the composer's
// properties and computed values (all when none is named); `state` prints as
// {"case":..., "message":...} or {"case":"scheduled","atMs":...}. "center"
// (also part of a dump of everything) is the centre's lists, load state,
// action markers and overview counts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"

namespace pimo::ui {

class ComposerModel;

std::optional<MailboxInspectorPlan> parseComposerInspectorPlan(const std::vector<std::string>& args,
                                                               std::string& error);
// One value of a composer as JSON; none for an unknown name.
std::optional<nlohmann::ordered_json> composerValue(const ComposerModel& composer, const std::string& name);
const std::vector<std::string>& composerValueNames();

int runComposerInspector(int argc, char** argv, const MailboxInspectorPlan& plan);

}  // namespace pimo::ui
