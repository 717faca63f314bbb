// The local model's runtime: a verified pack folder becomes a text
// generator that answers one prompt at a time.
//
//   SidecarQwenRuntimeLoader loader;                  // the build's settings
//   std::shared_ptr<QwenTextGenerating> generator = co_await loader.loadGenerator(pack.directory);
//   QString answer = co_await generator->generate(prompt, 384);   // raw, untrimmed
//
// The model runs in a separate program of our own, PimoMac/sidecar/
// pimo-llm-sidecar.mjs under Node.js (node-llama-cpp on the CPU), that
// speaks JSON lines over stdio; each loaded generator owns one such
// process. The process is started with QProcess on a worker thread of its
// own (the GUI thread never waits on it) with the arguments as a list and a
// minimal environment (PATH, HOME, LANG and TMPDIR only: the application's
// own environment holds secrets). Where node and the sidecar are is a
// setting of the build, compiled in as the read-only resource
// :/bundle/local-model-runtime.json ({"node","sidecarDir"}, from the CMake
// cache variables PIMO_NODE_EXECUTABLE and PIMO_LLM_SIDECAR_DIR, and
// "installedSidecarDir", where `cmake --install` puts the sidecar, relative
// to the program's folder: an installed program uses that copy, so it needs
// neither the checkout nor its build folder); nothing else is read to find
// them.
//
// Failures: a load throws QwenRuntimeError ("The local model runtime could
// not start." when node or the script cannot run, "The local model runtime
// stopped unexpectedly." when the process ends meanwhile, else the
// runtime's own words); a generation throws MailIntelligenceError
// generationFailed (the same "stopped unexpectedly" text when the process
// ends, whatever the cause: exit, crash, a signal such as the kernel's
// out-of-memory kill). Cancelling the calling task of a generation sends the
// sidecar a cancel and ends with Cancelled when it confirms, or kills the
// process when it has not within 2 s; cancelling a load kills its process.
// A line from the sidecar longer than 1 MiB or not JSON ends the process.
// A generator whose process has ended is no longer usable (isUsable());
// one that ended while idle fails nothing. The sidecar's stderr (op names,
// timings and token counts; never a prompt or an answer) is kept, its last
// 64 KiB, and logged with the exit status when the process ends.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

// A loaded model, ready to generate.
class QwenTextGenerating {
 public:
  virtual ~QwenTextGenerating() = default;
  // The model's raw answer to prompt (the user message), at most maxTokens
  // tokens; possibly empty. Throws MailIntelligenceError, Cancelled or any
  // other failure (its description then reaches the person).
  virtual Task<QString> generate(QString prompt, int maxTokens) = 0;
  // False once the generator can never answer again (its runtime has ended).
  virtual bool isUsable() const { return true; }
};

// Turns a verified model folder into a generator.
class QwenRuntimeLoading {
 public:
  virtual ~QwenRuntimeLoading() = default;
  // Throws Cancelled, or a failure whose description says why
  // (QwenRuntimeError from the sidecar's loader).
  virtual Task<std::shared_ptr<QwenTextGenerating>> loadGenerator(QString folder) = 0;
};

// A failure of the runtime, in words a person reads.
class QwenRuntimeError : public std::exception {
 public:
  explicit QwenRuntimeError(QString description);
  const QString& description() const { return description_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString description_;
  std::string utf8_;
};

// The description of any failure a loader or generator throws: a
// QwenRuntimeError's or MailIntelligenceError's own text, else what().
QString qwenFailureDescription(const std::exception_ptr& failure);

// "The local model runtime stopped unexpectedly." and "The local model
// runtime could not start.", localised.
QString localRuntimeStoppedText();
QString localRuntimeCouldNotStartText();

// The sidecar's settings.
struct SidecarRuntimeSettings {
  QString node;        // the node program's absolute path
  QString sidecarDir;  // the folder of pimo-llm-sidecar.mjs and its node_modules
  // Threads of the model: none for the physical cores, at most 8.
  std::optional<int> threads;
  // The context the model starts with, in tokens (the sidecar grows it for a
  // longer prompt, up to the model's training context).
  int initialContextTokens = 4096;
  // Called on the worker thread after each piece of any generation with
  // the count so far (a test tool's hook).
  std::function<void(int pieces)> pieceObserver;
  // Called on the worker thread when the sidecar has said it is ready,
  // with its process id, before the load is sent (a test's hook).
  std::function<void(std::int64_t pid)> readyObserver;

  // The build's (:/bundle/local-model-runtime.json); empty paths when the
  // resource names none.
  static SidecarRuntimeSettings fromBuildSettings();
  // From the resource's text, for the program in programDirectory: the
  // sidecar is the installed one when that folder holds
  // pimo-llm-sidecar.mjs, else the build's.
  static SidecarRuntimeSettings fromBuildSettings(const QByteArray& resource, const QString& programDirectory);
  // Whether node runs in version 20 or later and the sidecar has its
  // node-llama-cpp package. Starts node: call it off the GUI thread.
  bool runtimePresent() const;
};

// This computer's physical processor cores (from /proc/cpuinfo; the logical
// count when it does not say).
int physicalProcessorCores();

class SidecarChannel;

// One loaded model in its own sidecar process. Its calls run one at a time
// (the provider's busy guard sees to it).
class SidecarQwenTextGenerator : public QwenTextGenerating {
 public:
  SidecarQwenTextGenerator(std::shared_ptr<SidecarChannel> channel, QString architecture);
  // Ends the process.
  ~SidecarQwenTextGenerator() override;

  Task<QString> generate(QString prompt, int maxTokens) override;
  bool isUsable() const override;

  struct Generation {
    QString text;
    int pieces = 0;
    int tokens = 0;
    double firstTokenMs = 0;
  };
  // generate() with the sidecar's counts.
  Task<Generation> stream(QString prompt, int maxTokens);
  // The prompt text the model's chat template makes of prompt (with the
  // system instruction). Throws as generate().
  Task<QString> render(QString prompt);

  // The model's architecture as the load reported it ("qwen3").
  const QString& architecture() const { return architecture_; }
  // The sidecar's process id (0 once it has ended).
  std::int64_t processId() const;
  // The last 64 KiB of the sidecar's stderr.
  QString stderrTail() const;

  // "You process private email entirely on this device."
  static QString systemInstruction();

 private:
  std::shared_ptr<SidecarChannel> channel_;
  QString architecture_;
};

class SidecarQwenRuntimeLoader : public QwenRuntimeLoading {
 public:
  SidecarQwenRuntimeLoader() : SidecarQwenRuntimeLoader(SidecarRuntimeSettings::fromBuildSettings()) {}
  explicit SidecarQwenRuntimeLoader(SidecarRuntimeSettings settings) : settings_(std::move(settings)) {}

  Task<std::shared_ptr<QwenTextGenerating>> loadGenerator(QString folder) override;
  // The same, as the sidecar's own generator.
  Task<std::shared_ptr<SidecarQwenTextGenerator>> loadSidecarGenerator(QString folder);

  const SidecarRuntimeSettings& settings() const { return settings_; }

 private:
  SidecarRuntimeSettings settings_;
};

}  // namespace pimo::ui
