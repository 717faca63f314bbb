/*
 * Carries calls from CoreHandle to the core's C entries and brings the replies back as
 * OwnedString. An asynchronous call allocates a PendingCall, passes it through C as the context,
 * and completeCall() takes it back to complete the caller's BridgeCall. All copies of a handle
 * share one core pointer under a reader-writer lock: calls hold it shared, free() holds it
 * exclusively and nulls the pointer, and later calls get a locally built answer. The direct file
 * operations need no core and go straight to the process's library.
 */
#include "PimoMac/client/PimoCoreBridge.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "PimoMac/client/CoreLibrary.h"

namespace pimo::client {

namespace {

// The entries of a library: a fixed one, or (null) the process's, found or
// loaded on first use. Every entry but create() and unavailable() is called
// with a core that create() made, so the library is loaded by then.
class LibraryEntries final : public CoreEntries {
 public:
  explicit LibraryEntries(std::shared_ptr<const CoreLibrary> fixed) : fixed_(std::move(fixed)) {}

  std::optional<std::string> unavailable() const override {
    const auto found = library();
    if (found->loaded()) return std::nullopt;
    return found->failure();
  }
  PimoCore* create(const char* storageRoot) override {
    const auto found = library();
    // Without a library the null core makes the handle act as freed: commands get the terminating
    // reply and nextEvent() the empty text.
    return found->loaded() ? found->functions().core_new(storageRoot) : nullptr;
  }
  void free(PimoCore* core) override { entries().core_free(core); }
  char* version(const PimoCore* core) override { return entries().core_version(core); }
  void invoke(void* context, PimoReplyFn done, PimoCore* core, const char* method, const char* params) override {
    entries().core_invoke(context, done, core, method, params);
  }
  void invokeRegistered(void* context, PimoReplyFn done, PimoCore* core, const char* requestId, const char* method,
                        const char* params) override {
    entries().core_invoke_registered(context, done, core, requestId, method, params);
  }
  bool beginRequest(PimoCore* core, const char* requestId) override {
    return entries().core_begin_request(core, requestId);
  }
  bool cancelRequest(PimoCore* core, const char* requestId) override {
    return entries().core_cancel_request(core, requestId);
  }
  void nextEvent(void* context, PimoReplyFn done, PimoCore* core) override {
    entries().core_next_event(context, done, core);
  }
  char* prepareForTermination(PimoCore* core) override { return entries().core_prepare_for_termination(core); }
  OwnedString::Release stringFree() const override { return entries().string_free; }

 private:
  std::shared_ptr<const CoreLibrary> library() const { return fixed_ ? fixed_ : CoreLibrary::process(); }
  // The loaded library's entries (the process keeps a loaded library).
  const CoreFunctions& entries() const { return fixed_ ? fixed_->functions() : CoreLibrary::process()->functions(); }

  // Null selects the process's library, looked up again at each call.
  std::shared_ptr<const CoreLibrary> fixed_;
};

// Pairs with the malloc in ownText(); such a text never came from the core, so it must not go to
// the core's string_free.
void releaseOwnText(char* text) { std::free(text); }

// A text of our own, in the form the core's would have.
OwnedString ownText(std::string_view text) {
  // One byte more for the terminator: "" takes one byte and gives a text that is empty but not
  // null.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return OwnedString(copy, &releaseOwnText);
}

// What a freed core answers a command with: the core's own refusal once
// termination has begun.
constexpr std::string_view kTerminatingReply =
    R"({"ok":false,"data":null,"error":{"domainCode":"INTERNAL","providerCode":"CORE_TERMINATING",)"
    R"("httpOrProtoCode":500,"retryable":false,"displayKey":"error.internal",)"
    R"("debugMessage":"The native core is preparing to terminate"}})";

// The record passed through the bridge as the completion context: one
// reference to the call's shared state, taken back by the callback.
struct PendingCall {
  // A copy of the caller's BridgeCall, so the reply has somewhere to go even when the caller has
  // dropped its own.
  BridgeCall call;
  // Stored here because the reply may arrive when no CoreHandle is left to ask for it.
  OwnedString::Release release;
};

void completeCall(void* context, char* text) {
  // Takes ownership first, so the record is deleted on return; a second callback with the same
  // context would touch freed memory.
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(context));
  pending->call.complete(OwnedString(text, pending->release));
}

// One direct file operation through the process's library; without one, the
// operation's error form naming the library.
template <typename Call>
OwnedString direct(Call call) {
  const auto library = CoreLibrary::process();
  if (!library->loaded()) {
    // Same shape as an operation's own failure, so callers parse one form. The replace handler
    // matters because dump() throws on invalid UTF-8 by default, and the library's failure text
    // may contain some.
    const nlohmann::json failure = {{"ok", false},
                                    {"data", nullptr},
                                    {"error", {{"message", "The mail core could not be loaded: " + library->failure()}}}};
    return ownText(failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return OwnedString(call(library->functions()), library->functions().string_free);
}

}  // namespace

std::shared_ptr<CoreEntries> nativeCoreEntries() {
  static const std::shared_ptr<CoreEntries> entries = std::make_shared<LibraryEntries>(nullptr);
  return entries;
}

std::shared_ptr<CoreEntries> libraryCoreEntries(std::shared_ptr<const CoreLibrary> library) {
  return std::make_shared<LibraryEntries>(std::move(library));
}

// The state behind all copies of one handle; its address stays fixed, so the mutex and the core
// pointer are common to them.
struct CoreHandle::Shared {
  std::shared_ptr<CoreEntries> entries;
  // Shared while an entry is being called, exclusive while the core is freed.
  mutable std::shared_mutex mutex;
  PimoCore* core = nullptr;  // null once freed

  // Needs no lock: it runs when the last reference goes, so no other handle can be calling. After
  // free() the pointer is null and the core is not freed twice.
  ~Shared() {
    if (core) entries->free(core);
  }
};

CoreHandle CoreHandle::create(const std::string& storageRoot, std::shared_ptr<CoreEntries> entries) {
  auto shared = std::make_shared<Shared>();
  shared->entries = std::move(entries);
  // The entries are stored first because the destructor frees the core through them.
  shared->core = shared->entries->create(storageRoot.c_str());
  return CoreHandle(std::move(shared));
}

BridgeCall CoreHandle::invoke(const std::string& method, const std::string& params) const {
  BridgeCall call;
  // Held only until the entry returns, not until the reply arrives, so a call still waiting for
  // its reply does not block free(). Shared mode lets several threads call the core at once.
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) {
    call.complete(ownText(kTerminatingReply));
    return call;
  }
  // Must be complete before the entry is called, because the callback may run on another thread
  // before invoke() returns. From then on completeCall() owns it, and this method must not touch
  // it again.
  auto* pending = new PendingCall{call, shared_->entries->stringFree()};
  shared_->entries->invoke(pending, &completeCall, shared_->core, method.c_str(), params.c_str());
  return call;
}

BridgeCall CoreHandle::invokeRegistered(const std::string& requestId, const std::string& method,
                                        const std::string& params) const {
  BridgeCall call;
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) {
    call.complete(ownText(kTerminatingReply));
    return call;
  }
  // Same handover as in invoke(); the request id goes only to the core, the reply is matched by
  // the context pointer.
  auto* pending = new PendingCall{call, shared_->entries->stringFree()};
  shared_->entries->invokeRegistered(pending, &completeCall, shared_->core, requestId.c_str(), method.c_str(),
                                     params.c_str());
  return call;
}

BridgeCall CoreHandle::nextEvent() const {
  BridgeCall call;
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) {
    // The empty text is what ends the event pump's loop, so a pump that asks after free() stops
    // instead of waiting.
    call.complete(ownText(""));
    return call;
  }
  auto* pending = new PendingCall{call, shared_->entries->stringFree()};
  shared_->entries->nextEvent(pending, &completeCall, shared_->core);
  return call;
}

bool CoreHandle::beginRequest(const std::string& requestId) const {
  std::shared_lock lock(shared_->mutex);
  return shared_->core && shared_->entries->beginRequest(shared_->core, requestId.c_str());
}

bool CoreHandle::cancelRequest(const std::string& requestId) const {
  // Shared mode is what lets a cancellation reach the core while another thread is inside a call.
  std::shared_lock lock(shared_->mutex);
  return shared_->core && shared_->entries->cancelRequest(shared_->core, requestId.c_str());
}

OwnedString CoreHandle::prepareForTermination() const {
  // Held through the whole synchronous call, so free() on another thread waits until the core has
  // finished preparing.
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) return ownText(kTerminatingReply);
  return OwnedString(shared_->entries->prepareForTermination(shared_->core), shared_->entries->stringFree());
}

OwnedString CoreHandle::version() const {
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) return ownText("");
  return OwnedString(shared_->entries->version(shared_->core), shared_->entries->stringFree());
}

void CoreHandle::free() const {
  PimoCore* core = nullptr;
  {
    // Waits for the calls inside an entry to leave and keeps new ones out.
    std::unique_lock lock(shared_->mutex);
    core = shared_->core;
    // Cleared before the lock is released, so a call that was waiting finds null and answers
    // locally; a second free() finds null too and skips the release.
    shared_->core = nullptr;
    // Freed under the lock: no call of another thread holds the pointer.
    if (core) shared_->entries->free(core);
  }
}

bool CoreHandle::isFreed() const {
  std::shared_lock lock(shared_->mutex);
  return shared_->core == nullptr;
}

OwnedString exportBlob(const std::string& blobDigest, const std::string& destinationPath) {
  // Capturing by reference is fine here, as in the operations below: direct() runs the lambda
  // before it returns, so the strings outlive the pointers taken from them.
  return direct([&](const CoreFunctions& f) { return f.export_blob(blobDigest.c_str(), destinationPath.c_str()); });
}
OwnedString inspectLegacyStorage(const std::string& legacyRoot) {
  return direct([&](const CoreFunctions& f) { return f.inspect_legacy_storage(legacyRoot.c_str()); });
}
OwnedString migrateLegacyStorage(const std::string& legacyRoot, const std::string& storageRoot) {
  return direct(
      [&](const CoreFunctions& f) { return f.migrate_legacy_storage(legacyRoot.c_str(), storageRoot.c_str()); });
}
OwnedString replaceFailedLegacyImportWithFreshStorage(const std::string& storageRoot) {
  return direct(
      [&](const CoreFunctions& f) { return f.replace_failed_legacy_import_with_fresh_storage(storageRoot.c_str()); });
}
OwnedString recoverLegacyAccounts(const std::string& legacyRoot) {
  return direct([&](const CoreFunctions& f) { return f.recover_legacy_accounts(legacyRoot.c_str()); });
}
OwnedString listMailRecoverySets(const std::string& storageRoot) {
  return direct([&](const CoreFunctions& f) { return f.list_mail_recovery_sets(storageRoot.c_str()); });
}
OwnedString exportMailRecoverySet(const std::string& storageRoot, const std::string& recoverySetId,
                                  const std::string& destinationPath) {
  return direct([&](const CoreFunctions& f) {
    return f.export_mail_recovery_set(storageRoot.c_str(), recoverySetId.c_str(), destinationPath.c_str());
  });
}
OwnedString runProviderManifestAcceptance(const std::string& storageRoot, const std::string& requestJson) {
  const auto library = CoreLibrary::process();
  // Gives the null text instead of the JSON error of direct(), because this result has another
  // form; callers tell the case by isNull().
  if (!library->loaded()) return OwnedString();
  return OwnedString(library->functions().run_provider_manifest_acceptance(storageRoot.c_str(), requestJson.c_str()),
                     library->functions().string_free);
}

bool registerTextRecognition(char* (*recognize)(const char* documentPath)) {
  const auto library = CoreLibrary::process();
  // The entry table is read only once the library is known to be loaded.
  return library->loaded() && library->functions().invoice_register_ocr(recognize);
}

}  // namespace pimo::client
