// pimo-inspect's modes that drive a view offscreen through its widgets
// (tools/pimo_inspect.cpp names them in its usage).
#pragma once

namespace pimo::inspect {

// search-filter: one JSON request from standard input,
//   {"query","kind","senderSuggestions":[...],"steps":[{"kind":RAW} |
//    {"value":TEXT} | {"date":"yyyy-MM-dd"} | {"preset":"Today"|"7 Days Ago"|
//    "30 Days Ago"} | {"press":"Apply"|"Cancel"|"Return"}]}
// drives the filter sheet step by step as a person would (choosing in the
// picker, typing, pressing) and prints one line:
//   {"kind","value","date","showsValue","showsDate","suggestionsMenu",
//    "applyEnabled","message","applied","cancelled"}
// (message: the text when shown, else null; applied: the query handed to
// onApply, else null). Status 65 for a request that is not of that form.
int runSearchFilter(int argc, char** argv);

}  // namespace pimo::inspect
