// pimo-inspect recognize [--parallel] PATH...: the text-recognition callback
// that `pimo` registers with the mail core, called once per path (with
// --parallel all at once, each on a thread of its own), one JSON line a path
// in argument order: {"path":P,"text":T|null,"ms":M}. P is the argument as
// given, a byte that is not UTF-8 written as \xHH; T is the callback's text;
// M the call's milliseconds. QT_LOGGING_RULES="pimo.recognition.debug=true"
// shows the recognitions' start and end lines on standard error.
#pragma once

#include <string>
#include <vector>

namespace pimo::inspect {

// `arguments` follow the mode's name; none when they are wrong (`error` says
// why).
struct RecognizeOptions {
  bool parallel = false;
  std::vector<std::string> paths;
};
bool parseRecognize(const std::vector<std::string>& arguments, RecognizeOptions& options, std::string& error);

int runRecognize(const RecognizeOptions& options);

// Registers that callback with the core, as `pimo` does at start-up (before
// the core service starts; loads the core's library); false without one.
bool registerProgramRecognition();

}  // namespace pimo::inspect
