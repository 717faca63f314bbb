// The program's entry. The raw command line is read before any Qt object
// exists (Qt takes its own options out of argv): the launch mode is chosen
// from it. Then the application runs (PimoMacApp), registering its text
// recognition with the mail core once the delegate exists.
#include <string>
#include <vector>

#include "PimoMac/PimoMacApp.h"
#include "core/pimo_core.h"

namespace {

enum class LaunchMode { window };

LaunchMode launchModeOf(const std::vector<std::string>& arguments) {
  (void)arguments;
  return LaunchMode::window;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const LaunchMode mode = launchModeOf(arguments);
  (void)mode;
  // The core keeps the first callback for the life of the process and
  // refuses later ones; the answer is not needed.
  auto registerTextRecognition = [] { (void)pimo_invoice_register_ocr(&invoiceTextRecognitionCallback); };
  return pimo::ui::runPimoMacApp(argc, argv, registerTextRecognition);
}
