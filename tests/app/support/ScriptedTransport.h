// Test stand-ins for the core client's two seams.
//
// ScriptedTransport, a CoreTransport for model and shell tests: replies are
// queued per method and handed out in order; a reply may wait for a gate,
// so a test fixes the order in which replies arrive; every send is logged
// with its method, its parameter text and its thread.
//
//   auto transport = std::make_shared<ScriptedTransport>();
//   auto gate = transport->makeGate();
//   transport->queueReply("mail.listThreads", ScriptedTransport::okReply(page), gate);
//   CoreAPIClient client(transport);
//   ... gate->open();
//   QCOMPARE(transport->sent()[0].params, QByteArray(R"({"accountId":null,...})"));
//
// ScriptedCore, CoreEntries whose calls are logged and whose replies the
// test gives: commands answer from per-method replies (or are held until the
// test answers them), begin_request answers from a switch, events come from
// a queue, and free() ends a waiting next_event with the empty text as the
// core does.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/support/Task.h"

namespace pimo::test {

// What a person reads for a core failure whose domain code is of no kind
// this program knows (the scripted replies' "STORAGE", "NETWORK", ...): the
// code and the core's words go to the log only.
inline const QString kCoreFailureText =
    QStringLiteral("Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo.");

class ScriptedGate {
 public:
  void open() { opened_.complete(); }
  bool isOpen() const { return opened_.isDone(); }
  ui::Completion<void>::Awaiter wait() const { return opened_.wait(); }

 private:
  ui::Completion<void> opened_;
};

class ScriptedTransport : public client::CoreTransport {
 public:
  struct Sent {
    std::string method;
    QByteArray params;
    QThread* thread = nullptr;
  };

  static QByteArray okReply(const nlohmann::json& data);
  static QByteArray errorReply(const nlohmann::json& error);

  std::shared_ptr<ScriptedGate> makeGate() const { return std::make_shared<ScriptedGate>(); }
  void queueReply(const std::string& method, QByteArray reply, std::shared_ptr<ScriptedGate> gate = {});
  void queueError(const std::string& method, std::exception_ptr error, std::shared_ptr<ScriptedGate> gate = {});

  std::vector<Sent> sent() const;

  // A method without a queued reply fails with std::logic_error.
  ui::Task<QByteArray> send(std::string method, QByteArray params) override;

 private:
  struct Scripted {
    QByteArray reply;
    std::exception_ptr error;
    std::shared_ptr<ScriptedGate> gate;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> queues_;
  std::vector<Sent> sent_;
};

class ScriptedCore : public client::CoreEntries {
 public:
  struct Call {
    std::string entry;  // "invoke", "invokeRegistered", "begin", "cancel", "nextEvent", "free", "prepare", "version"
    std::string requestId;
    std::string method;
    std::string params;
  };

  // Commands of `method` answer at once with `reply`; others are held.
  void answer(const std::string& method, const std::string& reply);
  // Answers the oldest held command of `method`; false when none is held.
  bool completeHeld(const std::string& method, const std::string& reply);
  std::size_t heldCount() const;
  // A cancel of a held registered command answers it with the core's
  // "CANCELLED" reply (as the core does) unless switched off.
  void setCancelAnswers(bool answers);
  void setBeginResult(bool result);
  // Events: texts handed to next_event in order; one waits when none is queued.
  void pushEvent(const std::string& text);
  int nextEventCalls() const;
  bool nextEventWaiting() const;
  // The answer of prepare_for_termination; holdTermination() makes it wait
  // until releaseTermination().
  void setTerminationAnswer(const std::string& text);
  void holdTermination();
  void releaseTermination();
  bool terminationStarted() const;

  std::vector<Call> calls() const;
  int frees() const;
  // Texts handed out and not yet released.
  int liveTexts() const;

  PimoCore* create(const char* storageRoot) override;
  void free(PimoCore* core) override;
  char* version(const PimoCore* core) override;
  void invoke(void* context, PimoReplyFn done, PimoCore* core, const char* method, const char* params) override;
  void invokeRegistered(void* context, PimoReplyFn done, PimoCore* core, const char* requestId, const char* method,
                        const char* params) override;
  bool beginRequest(PimoCore* core, const char* requestId) override;
  bool cancelRequest(PimoCore* core, const char* requestId) override;
  void nextEvent(void* context, PimoReplyFn done, PimoCore* core) override;
  char* prepareForTermination(PimoCore* core) override;
  client::OwnedString::Release stringFree() const override;

 private:
  struct Held {
    void* context;
    PimoReplyFn done;
    std::string method;
    std::string requestId;
  };
  char* text(const std::string& value);
  void record(Call call);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> answers_;
  std::deque<Held> held_;
  bool cancelAnswers_ = true;
  bool beginResult_ = true;
  std::deque<std::string> events_;
  std::optional<Held> waitingEvent_;
  int nextEventCalls_ = 0;
  std::string terminationAnswer_;
  bool holdTermination_ = false;
  bool terminationStarted_ = false;
  int frees_ = 0;
};

}  // namespace pimo::test
