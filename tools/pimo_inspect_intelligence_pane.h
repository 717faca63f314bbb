// pimo-inspect's intelligence-pane mode (tools/pimo_inspect.cpp names it in
// its usage): the Private Intelligence page over a real delivery model and
// a thread intelligence model of the local intelligence stack.
//
//   pimo-inspect intelligence-pane [--models-root DIR] [--release-url URL]
//       [--key ID=BASE64]... [--ca FILE] [--test-hardware] [--window]
//
// The options are model-delivery's (tools/inspect/ModelDeliveryInspector.h):
// with --release-url or --key the configuration is built from them, else it
// is the build's own; the stack (makeLocalIntelligenceStack) is built over
// --models-root with that configuration, the downloader trusting --ca FILE.
// Once the page's first refresh (the delivery, then the providers) ended it
// prints {"texts":[...]}, the texts of its shown labels in order, and ends
// with status 0; with --window it then stays on the display, a window
// titled "Private Intelligence", until that window closes or SIGTERM or
// SIGINT comes (status 0 either way). Status 64 for a wrong command line.
#pragma once

namespace pimo::inspect {

int runIntelligencePane(int argc, char** argv);

}  // namespace pimo::inspect
