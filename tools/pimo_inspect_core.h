// pimo-inspect's modes over the core client (tools/pimo_inspect.cpp names
// them in its usage). All are headless and need no display.
#pragma once

#include <string>

namespace pimo::inspect {

// reply RECORD: one reply text from standard input read as the client reads
// it; RECORD is a response record or a method of the command table.
int runReply(const std::string& record);
// catalogue: one JSON line per row of the command table.
int runCatalogue();
// session ROOT: a core service on ROOT driven by JSON lines.
int runSession(int argc, char** argv, const std::string& root);

}  // namespace pimo::inspect
