#include "PimoMac/client/PimoCoreBridge.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pimo::client {

namespace {

class NativeEntries final : public CoreEntries {
 public:
  PimoCore* create(const char* storageRoot) override { return pimo_core_new(storageRoot); }
  void free(PimoCore* core) override { pimo_core_free(core); }
  char* version(const PimoCore* core) override { return pimo_core_version(core); }
  void invoke(void* context, PimoReplyFn done, PimoCore* core, const char* method, const char* params) override {
    pimo_core_invoke(context, done, core, method, params);
  }
  void invokeRegistered(void* context, PimoReplyFn done, PimoCore* core, const char* requestId, const char* method,
                        const char* params) override {
    pimo_core_invoke_registered(context, done, core, requestId, method, params);
  }
  bool beginRequest(PimoCore* core, const char* requestId) override {
    return pimo_core_begin_request(core, requestId);
  }
  bool cancelRequest(PimoCore* core, const char* requestId) override {
    return pimo_core_cancel_request(core, requestId);
  }
  void nextEvent(void* context, PimoReplyFn done, PimoCore* core) override {
    pimo_core_next_event(context, done, core);
  }
  char* prepareForTermination(PimoCore* core) override { return pimo_core_prepare_for_termination(core); }
  OwnedString::Release stringFree() const override { return &pimo_string_free; }
};

OwnedString native(char* text) { return OwnedString(text, &pimo_string_free); }

void releaseOwnText(char* text) { std::free(text); }

// A text of our own, in the form the core's would have.
OwnedString ownText(std::string_view text) {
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
  BridgeCall call;
  OwnedString::Release release;
};

void completeCall(void* context, char* text) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(context));
  pending->call.complete(OwnedString(text, pending->release));
}

}  // namespace

std::shared_ptr<CoreEntries> nativeCoreEntries() {
  static const std::shared_ptr<CoreEntries> entries = std::make_shared<NativeEntries>();
  return entries;
}

struct CoreHandle::Shared {
  std::shared_ptr<CoreEntries> entries;
  // Shared while an entry is being called, exclusive while the core is freed.
  mutable std::shared_mutex mutex;
  PimoCore* core = nullptr;  // null once freed

  ~Shared() {
    if (core) entries->free(core);
  }
};

CoreHandle CoreHandle::create(const std::string& storageRoot, std::shared_ptr<CoreEntries> entries) {
  auto shared = std::make_shared<Shared>();
  shared->entries = std::move(entries);
  shared->core = shared->entries->create(storageRoot.c_str());
  return CoreHandle(std::move(shared));
}

BridgeCall CoreHandle::invoke(const std::string& method, const std::string& params) const {
  BridgeCall call;
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) {
    call.complete(ownText(kTerminatingReply));
    return call;
  }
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
  auto* pending = new PendingCall{call, shared_->entries->stringFree()};
  shared_->entries->invokeRegistered(pending, &completeCall, shared_->core, requestId.c_str(), method.c_str(),
                                     params.c_str());
  return call;
}

BridgeCall CoreHandle::nextEvent() const {
  BridgeCall call;
  std::shared_lock lock(shared_->mutex);
  if (!shared_->core) {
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
  std::shared_lock lock(shared_->mutex);
  return shared_->core && shared_->entries->cancelRequest(shared_->core, requestId.c_str());
}

OwnedString CoreHandle::prepareForTermination() const {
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
    std::unique_lock lock(shared_->mutex);
    core = shared_->core;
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
  return native(pimo_export_blob(blobDigest.c_str(), destinationPath.c_str()));
}
OwnedString inspectLegacyStorage(const std::string& legacyRoot) {
  return native(pimo_inspect_legacy_storage(legacyRoot.c_str()));
}
OwnedString migrateLegacyStorage(const std::string& legacyRoot, const std::string& storageRoot) {
  return native(pimo_migrate_legacy_storage(legacyRoot.c_str(), storageRoot.c_str()));
}
OwnedString replaceFailedLegacyImportWithFreshStorage(const std::string& storageRoot) {
  return native(pimo_replace_failed_legacy_import_with_fresh_storage(storageRoot.c_str()));
}
OwnedString recoverLegacyAccounts(const std::string& legacyRoot) {
  return native(pimo_recover_legacy_accounts(legacyRoot.c_str()));
}
OwnedString listMailRecoverySets(const std::string& storageRoot) {
  return native(pimo_list_mail_recovery_sets(storageRoot.c_str()));
}
OwnedString exportMailRecoverySet(const std::string& storageRoot, const std::string& recoverySetId,
                                  const std::string& destinationPath) {
  return native(pimo_export_mail_recovery_set(storageRoot.c_str(), recoverySetId.c_str(), destinationPath.c_str()));
}
OwnedString runProviderManifestAcceptance(const std::string& storageRoot, const std::string& requestJson) {
  return native(pimo_run_provider_manifest_acceptance(storageRoot.c_str(), requestJson.c_str()));
}

bool registerTextRecognition(char* (*recognize)(const char* documentPath)) {
  return pimo_invoice_register_ocr(recognize);
}

}  // namespace pimo::client
