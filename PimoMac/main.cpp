// The program's entry. The raw command line is read before any Qt object
// exists (Qt takes its own options out of argv): the launch mode is chosen
// from it. The headless acceptance mode runs without any application object
// of the desktop and never returns here; --help and --version print their
// text and end, before anything of the desktop exists (no display is
// needed, and a running Pimo is not asked); otherwise the application runs
// (PimoMacApp), registering its text recognition with the mail core's
// library before the core is made. The program does not link the core: its
// library loads on a pool thread once the main window is shown
// (PimoMac/client/CoreLibrary.h). SIGTERM and SIGINT are caught before
// any of that (PimoMac/support/ProcessEnd.h).
#include <string>
#include <vector>

#include "PimoMac/app/CommandLineHelp.h"
#include "PimoMac/app/PimoMacApp.h"
#include "PimoMac/app/ProviderAcceptanceLaunch.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/support/ProcessEnd.h"

namespace {

enum class LaunchMode { window, providerAcceptance, information };

// Run by the C library before every library's initialiser, the program's
// first instructions of its own: a quit signal from then on is noted and
// followed once the event loop runs, however early it came.
void catchQuitSignalsFirst(int, char**, char**) { pimo::ui::catchQuitSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*gCatchQuitSignalsFirst)(int, char**, char**) =
    &catchQuitSignalsFirst;

// The audit's option first: with any other argument it is the audit's own
// refusal.
LaunchMode launchModeOf(const std::vector<std::string>& arguments) {
  if (pimo::ui::providerAcceptanceArgumentState(arguments) != pimo::ui::ProviderAcceptanceArgumentState::absent)
    return LaunchMode::providerAcceptance;
  return pimo::ui::informationRequestOf(arguments) ? LaunchMode::information : LaunchMode::window;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything of the process initialises OpenSSL: its exit handler
  // would tear down the tables the core's threads still use.
  (void)pimo::ui::keepOpenSslThroughExit();
  const std::vector<std::string> arguments(argv, argv + argc);
  switch (launchModeOf(arguments)) {
    case LaunchMode::providerAcceptance:
      // The headless run follows no quit: the signals keep their default.
      pimo::ui::releaseQuitSignals();
      // Ends the process with the run's own status.
      (void)pimo::ui::runProviderAcceptanceIfRequested(argc, argv);
      return 1;
    case LaunchMode::information:
      return pimo::ui::printInformation(*pimo::ui::informationRequestOf(arguments));
    case LaunchMode::window:
      break;
  }
  // The core keeps the first callback for the life of the process and
  // refuses later ones; the answer is not needed.
  auto registerTextRecognition = [] { (void)pimo::client::registerTextRecognition(&invoiceTextRecognitionCallback); };
  return pimo::ui::runPimoMacApp(argc, argv, registerTextRecognition);
}
