// The thread intelligence model driven headless, for tests and people:
// pimo-inspect's "intelligence" mode. A ThreadIntelligenceModel over a
// scripted assistant reads JSON lines on standard input and answers each
// with one line:
//
//   {"op":"threadText","thread":T}            -> {"text","fingerprint"}
//   {"op":"next","answer":TEXT}                -> {"queued":N}
//   {"op":"next","error":{"case","text"}}      -> {"queued":N}   (case "cancelled" too)
//   {"op":"summarize","thread":T,"account":A,"force":B}
//       -> {"state":{"case","threadID","message","needsSetup"},"current":TEXT|null,
//           "displayed":TEXT|null,"stale":B,"keys":[KEY...]}
//   {"op":"query","thread":T,"account":A}      -> the same, without summarising
//   {"op":"selfTest"}                          -> {"selfTest":{"case","message"}}
//   {"op":"stack"}
//       -> {"statuses":[{"providerID","availability"}],"label":TEXT,"deliveryConfigured":B}
//
// T is a MailThreadDetail as the wire records encode it; A an account id or
// null. "next" queues the scripted assistant's next outcome; a summary or
// self-test with nothing queued fails with "No answer is queued.". "keys"
// are the stored summary keys, least recently stored first. "stack" builds
// the program's own stack on the tool's data folder ($XDG_DATA_HOME) and
// the build's release configuration. A line that is not a request answers
// {"error":TEXT}. Status 0 at the end of the input.
#pragma once

namespace pimo::ui {

int runIntelligenceInspector(int argc, char** argv);

}  // namespace pimo::ui
