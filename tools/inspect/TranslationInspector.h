// Translation driven headless, for tests and people: pimo-inspect's
// "translation [--modes DIR]" mode. Reads JSON lines on standard input and answers each
// with JSON lines:
//
//   {"op":"readable","html":H}                 -> {"text":T}
//   {"op":"readable","plain":P,"html":H|null}  -> {"text":T}  (the message's readable text)
//   {"op":"segments","text":T,"max":N}         -> {"pieces":[...]} | {"error":{"case","description"}}
//   {"op":"match","identifier":I,"languages":[ID...]} -> {"match":ID|null}
//   {"op":"detect","text":T}                   -> {"language":ID|null}
//   {"op":"languages"}                         -> {"languages":[{"id","name"}]}, by name
//   {"op":"translate","text":T,"source":"auto"|ID,"target":ID,"automatic":B,"cancelAfterPieces":N?}
//       runs a MailTranslationModel over this computer's translator as the
//       reading pane does (the languages loaded, then the source and target
//       chosen; with "automatic" the pair is turned on for automatic
//       translation and started as the pane starts it, else the reader asks),
//       making a session for every configuration the model hands out; prints
//       {"state":{"case",...}} at every change ({"case":"translating",
//       "completed","total"}, "text" of translated, "message" of failed),
//       cancels once `cancelAfterPieces` pieces are done, and ends with
//       {"final":{"case","text"|"message"},"processes":K}, K the translator
//       processes the run started
//   {"op":"pairs"}                             -> {"pairs":[...]}, the stored automatic pairs
//
// The translations of one invocation share one cache, as a reading pane's
// messages do; the user defaults are the standard ones. `--modes DIR` reads
// apertium's pairs from DIR instead of Debian's folder (a test's copy).
// A line that is not a request answers {"error":TEXT} and the mode reads on;
// status 0, or 64 when any line was not a request.
#pragma once

namespace pimo::ui {

int runTranslationInspector(int argc, char** argv);

}  // namespace pimo::ui
