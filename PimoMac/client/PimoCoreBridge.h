// The application's side of the mail core's C bridge (core/pimo_core.h).
//
//   CoreHandle core = CoreHandle::create("/home/me/.local/share/io.tesmor.pimo");
//   OwnedString reply = co_await core.invoke("account.list", "{}");   // in a Task
//   OwnedString event = core.nextEvent().blockingWait();               // on a thread of our own
//   bool registered = core.beginRequest(id);
//
// Ownership:
// - CoreHandle is reference-counted: copies share the one core object, and
//   the last copy frees it. free() frees it at once for every copy (after
//   termination, while the event pump still waits); afterwards every copy
//   answers like a closed core without touching it: nextEvent() the empty
//   text, commands the "CORE_TERMINATING" reply, begin/cancel false.
// - Argument texts are borrowed by the core for the call (it copies what it
//   keeps); the application keeps and releases them. Every text the core
//   returns is an OwnedString, freed exactly once through the core.
// - An asynchronous call's completion state is shared by the caller and the
//   core's callback: a caller that goes away leaves the reply to be freed
//   when it arrives. The callback (on a core thread) only stores the reply
//   and posts the caller's resumption.
//
// CoreEntries stands for the C entries; the default is the core's library as
// CoreLibrary.h finds it (loaded on first use, so never first used on the GUI
// thread), tests give scripted ones. The direct file operations and the
// text-recognition registration go through the same library.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "PimoMac/support/Task.h"
#include "core/pimo_core.h"

namespace pimo::client {

// A text the core allocated; move-only, released once with its free function.
class OwnedString {
 public:
  using Release = void (*)(char*);
  OwnedString() = default;
  OwnedString(char* text, Release release) : text_(text), release_(release) {}
  OwnedString(OwnedString&& other) noexcept : text_(other.text_), release_(other.release_) { other.text_ = nullptr; }
  OwnedString& operator=(OwnedString&& other) noexcept {
    if (this != &other) {
      reset();
      text_ = other.text_;
      release_ = other.release_;
      other.text_ = nullptr;
    }
    return *this;
  }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  ~OwnedString() { reset(); }

  // The text's bytes (empty for a null text); valid while this lives.
  std::string_view view() const { return text_ ? std::string_view(text_) : std::string_view(); }
  QByteArray bytes() const { return QByteArray(view().data(), static_cast<qsizetype>(view().size())); }
  std::string str() const { return std::string(view()); }
  bool isNull() const { return text_ == nullptr; }
  bool empty() const { return view().empty(); }

 private:
  void reset() {
    if (text_ && release_) release_(text_);
    text_ = nullptr;
  }
  char* text_ = nullptr;
  Release release_ = nullptr;
};

// The C entries of one core. Tests derive scripted ones; the completion
// contract is the bridge's: each asynchronous entry calls `done` exactly once,
// from any thread, with `context` and a text that `stringFree` releases.
class CoreEntries {
 public:
  virtual ~CoreEntries() = default;
  // Why no core can be made through these entries (the core's library
  // could not be loaded), or none.
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
  virtual PimoCore* create(const char* storageRoot) = 0;
  virtual void free(PimoCore* core) = 0;
  virtual char* version(const PimoCore* core) = 0;
  virtual void invoke(void* context, PimoReplyFn done, PimoCore* core, const char* method, const char* params) = 0;
  virtual void invokeRegistered(void* context, PimoReplyFn done, PimoCore* core, const char* requestId,
                                const char* method, const char* params) = 0;
  virtual bool beginRequest(PimoCore* core, const char* requestId) = 0;
  virtual bool cancelRequest(PimoCore* core, const char* requestId) = 0;
  virtual void nextEvent(void* context, PimoReplyFn done, PimoCore* core) = 0;
  virtual char* prepareForTermination(PimoCore* core) = 0;
  // How every returned text is released.
  virtual OwnedString::Release stringFree() const = 0;
};

class CoreLibrary;

// The core's own entries: the process's library, found or loaded on first
// use (process-wide, never destroyed).
std::shared_ptr<CoreEntries> nativeCoreEntries();
// The entries of one library (CoreLibrary::open).
std::shared_ptr<CoreEntries> libraryCoreEntries(std::shared_ptr<const CoreLibrary> library);

// One asynchronous call's reply: co_await call.wait() in a task, or
// call.blockingWait() on a thread of our own.
using BridgeCall = ui::Completion<OwnedString>;

class CoreHandle {
 public:
  // Creates the core on the storage root (always gives a handle: a core whose
  // own start failed answers every command with "CORE_INIT_FAILED").
  static CoreHandle create(const std::string& storageRoot,
                           std::shared_ptr<CoreEntries> entries = nativeCoreEntries());
  CoreHandle() = default;

  explicit operator bool() const { return shared_ != nullptr; }
  // How many handles share the core (0 for an empty handle).
  long useCount() const { return shared_.use_count(); }

  BridgeCall invoke(const std::string& method, const std::string& params) const;
  BridgeCall invokeRegistered(const std::string& requestId, const std::string& method,
                              const std::string& params) const;
  BridgeCall nextEvent() const;
  bool beginRequest(const std::string& requestId) const;
  bool cancelRequest(const std::string& requestId) const;
  OwnedString prepareForTermination() const;
  OwnedString version() const;

  // Frees the core now, for every copy; a second call does nothing. Waits for
  // a synchronous call of another thread to return first.
  void free() const;
  bool isFreed() const;

 private:
  struct Shared;
  explicit CoreHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// The direct file operations: synchronous, on the caller's thread (never the
// GUI thread: they copy databases and write archives, and the first may load
// the core's library). Each gives the JSON result text
// {"ok","data","error":{"message"}}, an error naming the library when it
// cannot be loaded; the acceptance run gives {"exitCode","outputJson"}, or
// the null text without a library.
OwnedString exportBlob(const std::string& blobDigest, const std::string& destinationPath);
OwnedString inspectLegacyStorage(const std::string& legacyRoot);
OwnedString migrateLegacyStorage(const std::string& legacyRoot, const std::string& storageRoot);
OwnedString replaceFailedLegacyImportWithFreshStorage(const std::string& storageRoot);
OwnedString recoverLegacyAccounts(const std::string& legacyRoot);
OwnedString listMailRecoverySets(const std::string& storageRoot);
OwnedString exportMailRecoverySet(const std::string& storageRoot, const std::string& recoverySetId,
                                  const std::string& destinationPath);
OwnedString runProviderManifestAcceptance(const std::string& storageRoot, const std::string& requestJson);

// Registers the text-recognition callback of invoice extraction (the first
// non-null one wins; it returns a malloc'ed UTF-8 text or null). False
// without a library. May load the library: never on the GUI thread.
bool registerTextRecognition(char* (*recognize)(const char* documentPath));

}  // namespace pimo::client
