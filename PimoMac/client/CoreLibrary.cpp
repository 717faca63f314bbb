/*
 * Finds the mail core's C functions and hands them out as one shared table of pointers. The
 * process-wide lookup takes them from symbols already in the program, or else loads a library by
 * name; both ways end in one resolver, which fills the table or records why it could not. A
 * library with a failure text counts as not loaded, so check that before using the table. A
 * successful process-wide result is kept for later calls, while a failed one is returned but not
 * stored.
 */
#include "PimoMac/client/CoreLibrary.h"

#include <QtCore/QtGlobal>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace pimo::client {

class CoreLibraryLoader {
 public:
  // Every entry through `find` (a symbol's address or null); the first one
  // missing is the failure.
  template <typename Find>
  static std::shared_ptr<const CoreLibrary> resolve(const std::string& where, Find find) {
    auto library = std::make_shared<CoreLibrary>();
    CoreFunctions& f = library->functions_;
    auto entry = [&](auto& slot, const char* symbol) {
      // After the first missing symbol the later calls do nothing, so the text names that one and
      // the slots after it stay null.
      if (!library->failure_.empty()) return;
      void* address = find(symbol);
      if (!address) {
        library->failure_ = where + " has no entry " + symbol;
        return;
      }
      // The cast takes its type from the slot, so the compiler cannot notice a symbol name paired
      // with the wrong slot.
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    entry(f.core_new, "pimo_core_new");
    entry(f.core_free, "pimo_core_free");
    entry(f.core_version, "pimo_core_version");
    entry(f.core_invoke, "pimo_core_invoke");
    entry(f.core_invoke_registered, "pimo_core_invoke_registered");
    entry(f.core_begin_request, "pimo_core_begin_request");
    entry(f.core_cancel_request, "pimo_core_cancel_request");
    entry(f.core_next_event, "pimo_core_next_event");
    entry(f.core_prepare_for_termination, "pimo_core_prepare_for_termination");
    entry(f.export_blob, "pimo_export_blob");
    entry(f.export_mail_recovery_set, "pimo_export_mail_recovery_set");
    entry(f.list_mail_recovery_sets, "pimo_list_mail_recovery_sets");
    entry(f.inspect_legacy_storage, "pimo_inspect_legacy_storage");
    entry(f.migrate_legacy_storage, "pimo_migrate_legacy_storage");
    entry(f.recover_legacy_accounts, "pimo_recover_legacy_accounts");
    entry(f.replace_failed_legacy_import_with_fresh_storage, "pimo_replace_failed_legacy_import_with_fresh_storage");
    entry(f.run_provider_manifest_acceptance, "pimo_run_provider_manifest_acceptance");
    entry(f.invoice_register_ocr, "pimo_invoice_register_ocr");
    entry(f.string_free, "pimo_string_free");
    return library;
  }

  static std::shared_ptr<const CoreLibrary> failed(std::string why) {
    auto library = std::make_shared<CoreLibrary>();
    library->failure_ = std::move(why);
    return library;
  }
};

namespace {

// The name the process loads: the library beside the program, or in the
// test build the one PIMO_CORE_LIBRARY names.
std::string nameToLoad() {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  // A variable that is set but empty counts as unset.
  if (const char* chosen = std::getenv("PIMO_CORE_LIBRARY"); chosen && *chosen) return chosen;
#endif
  return CoreLibrary::defaultName();
}

std::mutex gProcessMutex;
// Set once, never cleared: the loaded library lives as long as the process.
std::shared_ptr<const CoreLibrary> gProcessLibrary;
std::atomic<bool> gProcessReady{false};

}  // namespace

const char* CoreLibrary::defaultName() { return "libpimo_core.so"; }

bool CoreLibrary::inProcess() {
  // process() may have loaded the library with RTLD_LOCAL, which hides its symbols from the
  // RTLD_DEFAULT lookup below; the flag covers that case.
  if (gProcessReady.load(std::memory_order_acquire)) return true;
  return dlsym(RTLD_DEFAULT, "pimo_core_new") != nullptr;
}

std::shared_ptr<const CoreLibrary> CoreLibrary::open(const std::string& name) {
  // Never closed: the core's threads and exit handlers run from it.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() clears its message as it returns it, so it is called once and the text copied.
    const char* why = dlerror();
    return CoreLibraryLoader::failed(why ? std::string(why) : name + ": cannot be loaded");
  }
  return CoreLibraryLoader::resolve(name, [handle](const char* symbol) { return dlsym(handle, symbol); });
}

std::shared_ptr<const CoreLibrary> CoreLibrary::process() {
  if (gProcessReady.load(std::memory_order_acquire)) return gProcessLibrary;
  std::lock_guard lock(gProcessMutex);
  // Another thread may have finished loading while this one waited for the mutex.
  if (gProcessReady.load(std::memory_order_relaxed)) return gProcessLibrary;
  std::shared_ptr<const CoreLibrary> found;
  if (dlsym(RTLD_DEFAULT, "pimo_core_new") != nullptr)
    found = CoreLibraryLoader::resolve("this program", [](const char* symbol) { return dlsym(RTLD_DEFAULT, symbol); });
  else
    found = open(nameToLoad());
  if (!found->loaded()) {
    qWarning("pimo: the mail core could not be loaded: %s", found->failure().c_str());
    return found;
  }
  gProcessLibrary = found;
  // The release store comes after the pointer is set, so a thread that sees true without the lock
  // also sees the pointer.
  gProcessReady.store(true, std::memory_order_release);
  return found;
}

}  // namespace pimo::client
