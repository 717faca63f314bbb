// The private assistant driven headless, for tests and people:
// pimo-inspect's "assistant" mode. No display, no model: reads one JSON
// request on standard input and prints one JSON line.
//
//   {"op":"prompt","request":R}
//       -> {"prepared":TEXT,"prompt":TEXT} | {"error":{"case","description"}}
//   {"op":"route"|"statuses","request":R,"preferred":[ID...],"providers":[P...]}
//       -> {"result":{"providerID","text"}} | {"error":{"case","description"[,"reported"]}}
//          | {"statuses":[{"providerID","availability"}]}
//          each with "asked" (ids in the order their availability was asked),
//          "generated" (ids whose generate ran) and "prompts" ({ID:TEXT}, what
//          each scripted provider was handed)
//   {"op":"labels","sendStatus":[WORD...],"evidence":[[WORD...]...]}
//       -> {"sendStatus":[LABEL...],"evidence":[LABEL...]}
//
// R is {"task","content","localeIdentifier","outputSchema"?}; a provider P is
// scripted, {"id","availability":A,"answer":TEXT} or {"id","availability":A,
// "fails":{"case","text"}}, or the program's own system provider,
// {"id":"apple.system-model","system":true}; an availability A is
// "available", "notInstalled" or {"unavailable":REASON}; "reported" maps ids
// to availabilities. Status 0, 64 for an unknown op or a malformed request.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pimo::ui {

// One request to its answer line; none (status 64) for a request that is
// not one. Runs the assistant's tasks to their end on this thread's loop.
std::optional<nlohmann::ordered_json> assistantInspectorAnswer(const nlohmann::json& request, std::string& error);

int runAssistantInspector(int argc, char** argv);

}  // namespace pimo::ui
