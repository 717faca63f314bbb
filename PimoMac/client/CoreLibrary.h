// Where the mail core's C entries (core/pimo_core.h) come from: one loader
// for the whole application.
//
//   std::shared_ptr<const CoreLibrary> core = CoreLibrary::process();  // may load: never on the GUI thread
//   if (!core->loaded()) show(core->failure());
//   PimoCore* made = core->functions().core_new(root);
//
// The process's library is looked up in the process first (dlsym with
// RTLD_DEFAULT): test and tool programs that link the core's shared library
// use the one they linked. `pimo` does not link it, so that its window
// is shown before the core's library and its dependencies are loaded (on a
// pool thread); then the library is loaded by name (dlopen), found through the program's run
// path (the build folder's core, or the installed one beside bin/). A
// library that loads stays loaded for the life of the process; a failure is
// kept as a text a person can read and the next call tries again. The test
// build reads another library's path from PIMO_CORE_LIBRARY.
#pragma once

#include <memory>
#include <string>

#include "core/pimo_core.h"

namespace pimo::client {

// The entries of core/pimo_core.h, all of them non-null in a loaded library.
struct CoreFunctions {
  decltype(&pimo_core_new) core_new = nullptr;
  decltype(&pimo_core_free) core_free = nullptr;
  decltype(&pimo_core_version) core_version = nullptr;
  decltype(&pimo_core_invoke) core_invoke = nullptr;
  decltype(&pimo_core_invoke_registered) core_invoke_registered = nullptr;
  decltype(&pimo_core_begin_request) core_begin_request = nullptr;
  decltype(&pimo_core_cancel_request) core_cancel_request = nullptr;
  decltype(&pimo_core_next_event) core_next_event = nullptr;
  decltype(&pimo_core_prepare_for_termination) core_prepare_for_termination = nullptr;
  decltype(&pimo_export_blob) export_blob = nullptr;
  decltype(&pimo_export_mail_recovery_set) export_mail_recovery_set = nullptr;
  decltype(&pimo_list_mail_recovery_sets) list_mail_recovery_sets = nullptr;
  decltype(&pimo_inspect_legacy_storage) inspect_legacy_storage = nullptr;
  decltype(&pimo_migrate_legacy_storage) migrate_legacy_storage = nullptr;
  decltype(&pimo_recover_legacy_accounts) recover_legacy_accounts = nullptr;
  decltype(&pimo_replace_failed_legacy_import_with_fresh_storage) replace_failed_legacy_import_with_fresh_storage =
      nullptr;
  decltype(&pimo_run_provider_manifest_acceptance) run_provider_manifest_acceptance = nullptr;
  decltype(&pimo_invoice_register_ocr) invoice_register_ocr = nullptr;
  decltype(&pimo_string_free) string_free = nullptr;
};

class CoreLibrary {
 public:
  // The process's core: found or loaded on the first call (which blocks
  // while the library loads), the same object afterwards once loaded.
  static std::shared_ptr<const CoreLibrary> process();
  // The library `name` (a file name the run path resolves, or a path),
  // loaded without looking in the process first.
  static std::shared_ptr<const CoreLibrary> open(const std::string& name);
  // Whether the process already holds the core's entries (linked or
  // loaded), without loading anything.
  static bool inProcess();
  // The file name `pimo` loads (libpimo_core.so).
  static const char* defaultName();

  bool loaded() const { return failure_.empty(); }
  // Why the library could not be used (empty once loaded): the library's
  // name and the loader's own reason.
  const std::string& failure() const { return failure_; }
  const CoreFunctions& functions() const { return functions_; }

 private:
  CoreFunctions functions_;
  std::string failure_;
  friend class CoreLibraryLoader;
};

}  // namespace pimo::client
