// The application's one owner of the mail core.
//
//   // off the GUI thread (it touches the file system):
//   auto service = PimoCoreService::create(PimoCoreService::privateStorageURL());
//   auto report = co_await service->bootstrap();        // {coreVersion, storageRootPath}
//   EventStream events;
//   service->startEventPump(events);
//   QByteArray reply = co_await service->send("account.list", "{}");   // CoreAPIClient does this
//   ...
//   auto termination = co_await service->prepareForTermination();   // none when unreadable
//   co_await service->releaseAfterTermination();                    // the core goes, the pump ends
//
// Creation exports the Gmail client settings of the application bundle,
// makes the private storage folder (0700, never through a symbolic link) and
// installs "config.toml" once (0600), then creates the core: the core's
// library is loaded first where it is not yet (CoreLibrary.h). It throws
// PimoCoreServiceError (coreLibraryUnavailable when the library cannot be
// loaded) or std::system_error (the file system's own error).
//
// The service's short steps run one at a time on its serial context (a
// thread of its own); while a command waits for the core the context is
// free, so any number of commands are in flight. "mail.getThread",
// "search.query" and "search.indexBodyRange" are registered with the core:
// cancelling the calling task cancels them in the core, and the call ends
// with ui::Cancelled once the core answers. Every other command runs to its
// end whatever happens to its caller.
//
// The event pump is a thread of its own at low priority with its own handle
// on the core; it never enters the serial context.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/support/Task.h"

class QObject;

namespace pimo::client {

class PimoCoreServiceError : public std::exception {
 public:
  enum class Case {
    responseNotUTF8,
    storagePathNotRegular,
    applicationSupportUnavailable,
    defaultConfigurationUnavailable,
    requestNotUTF8,
    requestRegistrationFailed,
    coreLibraryUnavailable,
  };
  PimoCoreServiceError(Case which, QString payload = {});

  Case which() const { return case_; }
  // The reply text (responseNotUTF8), the path (storagePathNotRegular) or
  // the loader's reason (coreLibraryUnavailable).
  const QString& payload() const { return payload_; }
  // The localised text a view shows.
  QString description() const;
  // "responseNotUTF8", "storagePathNotRegular", ...
  static std::string_view caseName(Case which);
  const char* what() const noexcept override;

  bool operator==(const PimoCoreServiceError& other) const {
    return case_ == other.case_ && payload_ == other.payload_;
  }

 private:
  Case case_;
  QString payload_;
  std::string what_;
};

struct PimoCoreBootstrapReport {
  QString coreVersion;
  QString storageRootPath;
  bool operator==(const PimoCoreBootstrapReport&) const = default;
};

struct PimoCoreTerminationReport {
  bool graceful = false;
  bool timedOut = false;
  std::uint64_t elapsedMs = 0;
  std::int64_t activeBridgeRequests = 0;
  bool receiveFinished = false;
  bool scheduledSendFinished = false;
  bool gmailDraftsFinished = false;
  bool imapDraftsFinished = false;
  bool runtimeTasksFinished = false;
  bool operator==(const PimoCoreTerminationReport&) const = default;

  // The report inside the core's {"ok", "data"} answer; none for an answer
  // that is not JSON, "ok" false, no "data", or a report lacking a key.
  static std::optional<PimoCoreTerminationReport> fromAnswer(std::string_view text);
};

// The three commands that take the registered, cancellable path.
constexpr bool isCancellableMethod(std::string_view method) {
  return method == "mail.getThread" || method == "search.query" || method == "search.indexBodyRange";
}

class PimoCoreService : public CoreTransport {
 public:
  // See above. Without a storage root the private storage folder is used.
  static std::shared_ptr<PimoCoreService> create(std::optional<QString> storageRoot = std::nullopt,
                                                 std::shared_ptr<CoreEntries> entries = nativeCoreEntries());
  ~PimoCoreService() override;
  PimoCoreService(const PimoCoreService&) = delete;
  PimoCoreService& operator=(const PimoCoreService&) = delete;

  // $XDG_DATA_HOME/io.tesmor.pimo (an absolute XDG_DATA_HOME), else
  // ~/.local/share/io.tesmor.pimo; throws applicationSupportUnavailable when
  // neither can be found.
  static QString privateStorageURL();

  const QString& storageRoot() const;
  const CoreHandle& core() const;
  // The serial context's object (tasks on it run one step at a time).
  QObject* serialContext() const;

  // The reply envelope's bytes; see above for the two paths.
  ui::Task<QByteArray> send(std::string method, QByteArray params) override;
  ui::Task<QByteArray> invoke(std::string method, QByteArray params) { return send(std::move(method), std::move(params)); }

  // The version and "account.list" through the client; passes on the
  // command's error.
  ui::Task<PimoCoreBootstrapReport> bootstrap();
  // Holds the serial context for the whole shutdown of the core.
  ui::Task<std::optional<PimoCoreTerminationReport>> prepareForTermination();

  // Starts the one pump into stream (a second call does nothing).
  void startEventPump(const EventStream& stream);
  bool pumpEnded() const;
  // Frees the core after prepareForTermination(), though the pump still
  // waits: the core ends the pump's call with the empty text, and the pump
  // thread is joined (on the serial context).
  ui::Task<void> releaseAfterTermination();
  // The same on the caller's thread, for a program about to end: no thread
  // of the core may outlive main, whose exit handlers (OpenSSL's among
  // them) tear down what those threads use. A second release does nothing.
  void releaseNow();

  struct Inner;

 private:
  explicit PimoCoreService(std::shared_ptr<Inner> inner);
  std::shared_ptr<Inner> inner_;
};

// The private storage steps (also used by creation): the folder, made with
// missing parents, checked without following a final link and set to 0700;
// "config.toml" kept (set to 0600) or installed from the bundle's default.
void ensurePrivateStorageDirectory(const QString& path);
void installRuntimeConfiguration(const QString& storageRoot);

}  // namespace pimo::client
