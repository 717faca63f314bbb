// pimo-core-cli: drives the C bridge from the command line for tests and
// support. Prints every text it receives, one per line, on standard output.
//
//   pimo-core-cli STORAGE_ROOT COMMAND [ARGS...] [-- COMMAND [ARGS...]]...
//
// The commands run in order against one core, created on the storage root
// when the first command needs it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/draft_sync_support.h"
#include "core/imap_client/inspection.h"
#include "core/invoice/inspection.h"
#include "core/invoice/pdf_text_layer.h"
#include "core/imap_draft_sync/inspection.h"
#include "core/pimo_core.h"
#include "core/storage_paths.h"
#include "core/send/mime_inspection.h"
#include "core/sync_gmail/support_command.h"
#include "core/sync_imap/support_command.h"

namespace {

constexpr const char* kUsage = R"(usage: pimo-core-cli STORAGE_ROOT COMMAND [ARGS...] [-- COMMAND [ARGS...]]...

Core commands (the core is created on STORAGE_ROOT when first needed):
  version                              the core version
  health                               the core version, then the reply to account.list
  invoke METHOD [PARAMS_JSON]          one command; prints its reply
  begin REQUEST_ID                     registers a cancellable request; prints true or false
  cancel REQUEST_ID                    cancels it; prints true or false
  invoke-registered REQUEST_ID METHOD [PARAMS_JSON]
                                       a cancellable command; prints its reply
  next-event [TIMEOUT_MS]              the next event text ("" once the stream ended);
                                       with a timeout, nothing when none came in time
  events QUIET_MS [MAX]                the events that come until none came within QUIET_MS
                                       (at most MAX), one per line
  terminate                            prepares the core for termination; prints the report

File operations (no core needed; they use STORAGE_ROOT where they need one):
  export-blob BLOB_REFERENCE DESTINATION
  export-recovery-set RECOVERY_SET_ID DESTINATION
  list-recovery-sets
  inspect-legacy LEGACY_ROOT
  migrate-legacy LEGACY_ROOT
  recover-legacy-accounts
  replace-failed-legacy-import
  provider-acceptance REQUEST_JSON     the headless audit on a private copy of STORAGE_ROOT ("-" reads
                                       standard input); prints its document, exits with its code
  imap OPERATION REQUEST_JSON          one IMAP inspection: connect, capabilities, mailboxes,
                                       status, census, message, range, manifest, mutate,
                                       prepare-move, prove-move, empty-trash, expunge-uid,
                                       append-sent, draft-sources, attachment, raw, body,
                                       search, draft-inspect, draft-scan-window,
                                       draft-probe-message-id, draft-probe-uid, draft-append,
                                       draft-remove ("-" reads the request from
                                       standard input; the blob store is STORAGE_ROOT's, as the
                                       core's);
                                       prints one JSON line
  sync-imap OPERATION REQUEST_JSON     one sync-engine operation on the core of STORAGE_ROOT: pass,
                                       bootstrap, history, manifestAudit, invoiceFolderKeys,
                                       invoicePage, remoteSearch ({"accountId", ...}); "-" reads
                                       standard input; prints one JSON line
  mime OPERATION REQUEST_JSON          one outgoing-message or MIME reader operation on the core of
                                       STORAGE_ROOT (its blob store): write, recipients, address,
                                       message-id, payload-hash, sizes, decode, draft-fields; "-"
                                       reads standard input; prints one JSON line
  gmail-probe OPERATION REQUEST_JSON   one Gmail engine operation on the core of STORAGE_ROOT: search
                                       ({"accountId","query","pageToken","limit"}), invoiceScan
                                       ({"accountId","windowStartMs","windowEndMs","pageToken","limit"})
                                       or audit ({"accountId","maxMessages","sampleLimit"}); "-" reads
                                       standard input; prints one JSON line
  gmail-drafts OPERATION REQUEST_JSON  one Gmail drafts call on the core of STORAGE_ROOT: list
                                       ({"accountId","pageSize","pageToken"?,"query"?}), get or
                                       delete ({"accountId","draftId"}), upload ({"accountId",
                                       "target":"create"|"update"|"send","draftId"?,"threadId"?,
                                       "sourcePath" or "blobSha256"+"sizeBytes"}); prints one JSON line
  invoice OPERATION REQUEST_JSON       one invoice vocabulary operation: format, unpack, decodeXml
                                       ({"path"}), money ({"amount","currency"}), registry ({}),
                                       rulePatch ({"patch"}), ruleMatch ({"match","candidate"}),
                                       suggest ({"invoiceId","limit"}: the database of STORAGE_ROOT's
                                       core), extract ({"path"?,"mime","filename"?,"senderDomain"?,
                                       "from"?,"subject"?,"bodyText"?,"bodyHtml"?,"forcedProvider"?}),
                                       detectLinks ({"text"}), remoteDownload ({"accountId","messageId"}:
                                       the stored message's linked invoice files into STORAGE_ROOT's core);
                                       "-" reads standard input; prints one JSON line
  register-text-layer                  registers the PDF text-layer reader as this process's text
                                       recognition (for "invoice extract" after "--"); prints true or
                                       false
  draft-queue OPERATION REQUEST_JSON   one provider draft queue step on the core of STORAGE_ROOT:
                                       claim, prepared, stage, submit, migrate, snapshot, sync-state,
                                       complete-upsert, complete-delete, access-recovery, resume;
                                       prints one JSON line
)";

// The process's exit code once every command ran (the audit sets its own).
int exit_code = 0;

// One asynchronous reply. Shared with the callback, which may come after a
// timed-out wait has given up.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string text;
};

void on_reply(void* context, char* text) {
  auto* holder = static_cast<std::shared_ptr<Waiter>*>(context);
  auto w = *holder;
  delete holder;
  std::lock_guard lock(w->mutex);
  w->text = text ? text : "";
  pimo_string_free(text);
  w->done = true;
  w->cv.notify_all();
}

void* context_for(const std::shared_ptr<Waiter>& w) { return new std::shared_ptr<Waiter>(w); }

std::string wait(Waiter& w) {
  std::unique_lock lock(w.mutex);
  w.cv.wait(lock, [&] { return w.done; });
  return w.text;
}

bool wait_for(Waiter& w, long timeout_ms, std::string& out) {
  std::unique_lock lock(w.mutex);
  if (!w.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return w.done; })) return false;
  out = w.text;
  return true;
}

// One write per line: the core's log lines go to standard output from its own
// threads, and a write of theirs between a line and its end would join the
// two.
void print_line(const std::string& text) { std::cout << (text + '\n') << std::flush; }

void print_owned(char* text) {
  print_line(text ? text : "");
  pimo_string_free(text);
}

class Session {
 public:
  explicit Session(std::string root) : root_(std::move(root)) {}
  ~Session() {
    if (core_ != nullptr) pimo_core_free(core_);
  }

  PimoCore* core() {
    if (core_ == nullptr) core_ = pimo_core_new(root_.c_str());
    return core_;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  PimoCore* core_ = nullptr;
};

std::string invoke(PimoCore* core, const std::string& method, const std::string& params) {
  auto w = std::make_shared<Waiter>();
  pimo_core_invoke(context_for(w), on_reply, core, method.c_str(), params.c_str());
  return wait(*w);
}

// One JSON operation of a command family on the core of the storage root
// (created first): the request is the argument or, for "-", standard input;
// the answer goes out as one line, a usage error to standard error.
using JsonOperation = std::optional<std::string> (*)(std::string_view operation, std::string_view request,
                                                     std::string& usage_error);
bool run_core_operation(Session& s, const char* family, JsonOperation run, const std::string& operation,
                        std::string request) {
  if (request == "-") request.assign(std::istreambuf_iterator<char>(std::cin), {});
  s.core();
  std::string usage_error;
  auto answer = run(operation, request, usage_error);
  if (!answer) {
    std::cerr << family << ": " << usage_error << "\n";
    return false;
  }
  print_line(*answer);
  return true;
}

// Runs one command; false when its arguments do not fit.
bool run(Session& s, const std::vector<std::string>& a) {
  const std::string& cmd = a[0];
  auto n = a.size();
  auto arg_or = [&](std::size_t i, const char* fallback) { return i < n ? a[i] : std::string(fallback); };
  if (cmd == "version" && n == 1) {
    print_owned(pimo_core_version(s.core()));
  } else if (cmd == "health" && n == 1) {
    print_owned(pimo_core_version(s.core()));
    print_line(invoke(s.core(), "account.list", "{}"));
  } else if (cmd == "invoke" && (n == 2 || n == 3)) {
    print_line(invoke(s.core(), a[1], arg_or(2, "{}")));
  } else if (cmd == "begin" && n == 2) {
    print_line(pimo_core_begin_request(s.core(), a[1].c_str()) ? "true" : "false");
  } else if (cmd == "cancel" && n == 2) {
    print_line(pimo_core_cancel_request(s.core(), a[1].c_str()) ? "true" : "false");
  } else if (cmd == "invoke-registered" && (n == 3 || n == 4)) {
    auto w = std::make_shared<Waiter>();
    std::string params = arg_or(3, "{}");
    pimo_core_invoke_registered(context_for(w), on_reply, s.core(), a[1].c_str(), a[2].c_str(), params.c_str());
    print_line(wait(*w));
  } else if (cmd == "next-event" && (n == 1 || n == 2)) {
    auto w = std::make_shared<Waiter>();
    pimo_core_next_event(context_for(w), on_reply, s.core());
    if (n == 1) {
      print_line(wait(*w));
    } else {
      std::string text;
      if (wait_for(*w, std::strtol(a[1].c_str(), nullptr, 10), text)) print_line(text);
      else std::cerr << "next-event: no event within " << a[1] << " ms\n";
    }
  } else if (cmd == "events" && (n == 2 || n == 3)) {
    // One reader at a time: a reader that timed out stays queued on the
    // channel and would take the next event, so the loop ends at the first
    // quiet period rather than asking again.
    const long quiet_ms = std::strtol(a[1].c_str(), nullptr, 10);
    const long most = n == 3 ? std::strtol(a[2].c_str(), nullptr, 10) : std::numeric_limits<long>::max();
    for (long i = 0; i < most; ++i) {
      auto w = std::make_shared<Waiter>();
      pimo_core_next_event(context_for(w), on_reply, s.core());
      std::string text;
      if (!wait_for(*w, quiet_ms, text)) break;
      print_line(text);
      if (text.empty()) break;  // the stream ended
    }
  } else if (cmd == "terminate" && n == 1) {
    print_owned(pimo_core_prepare_for_termination(s.core()));
  } else if (cmd == "export-blob" && n == 3) {
    print_owned(pimo_export_blob(a[1].c_str(), a[2].c_str()));
  } else if (cmd == "export-recovery-set" && n == 3) {
    print_owned(pimo_export_mail_recovery_set(s.root().c_str(), a[1].c_str(), a[2].c_str()));
  } else if (cmd == "list-recovery-sets" && n == 1) {
    print_owned(pimo_list_mail_recovery_sets(s.root().c_str()));
  } else if (cmd == "inspect-legacy" && n == 2) {
    print_owned(pimo_inspect_legacy_storage(a[1].c_str()));
  } else if (cmd == "migrate-legacy" && n == 2) {
    print_owned(pimo_migrate_legacy_storage(a[1].c_str(), s.root().c_str()));
  } else if (cmd == "recover-legacy-accounts" && n == 1) {
    print_owned(pimo_recover_legacy_accounts(s.root().c_str()));
  } else if (cmd == "replace-failed-legacy-import" && n == 1) {
    print_owned(pimo_replace_failed_legacy_import_with_fresh_storage(s.root().c_str()));
  } else if (cmd == "provider-acceptance" && n == 2) {
    std::string request = a[1];
    if (request == "-") request.assign(std::istreambuf_iterator<char>(std::cin), {});
    // As the application's headless launcher: the document and a line feed,
    // and the audit's exit code. No core is created.
    char* reply = pimo_run_provider_manifest_acceptance(s.root().c_str(), request.c_str());
    const std::string text = reply ? reply : "";
    pimo_string_free(reply);
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("outputJson") || !parsed["outputJson"].is_string() ||
        !parsed.contains("exitCode") || !parsed["exitCode"].is_number_unsigned()) {
      print_line(text);  // an envelope of the bridge itself
      exit_code = 1;
    } else {
      print_line(parsed["outputJson"].get<std::string>());
      exit_code = parsed["exitCode"].get<int>();
    }
    // The keychain probe thread may still be blocked in the keyring: end
    // here, as the application's launcher does, without waiting for it.
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(exit_code);
  } else if (cmd == "imap" && n == 3) {
    std::string request = a[2];
    if (request == "-") request.assign(std::istreambuf_iterator<char>(std::cin), {});
    std::string usage_error;
    // The blob store the core of this storage root would use.
    const auto blobs = pimo::storage_paths::resolve_blob_root(
        pimo::storage_paths::process_env, pimo::storage_paths::paths_below(s.root()).mail_db_path);
    auto answer = pimo::imap_draft_sync::is_draft_operation(a[1])
                      ? pimo::imap_draft_sync::run_draft_inspection(a[1], request, blobs, usage_error)
                      : pimo::imap_client::run_inspection(a[1], request, blobs, usage_error);
    if (!answer) {
      std::cerr << "imap: " << usage_error << "\n";
      return false;
    }
    print_line(*answer);
  } else if (cmd == "sync-imap" && n == 3) {
    return run_core_operation(s, "sync-imap", pimo::sync_imap::run_support_operation, a[1], a[2]);
  } else if (cmd == "mime" && n == 3) {
    return run_core_operation(s, "mime", pimo::send::run_mime_inspection, a[1], a[2]);
  } else if (cmd == "gmail-drafts" && n == 3) {
    return run_core_operation(s, "gmail-drafts", pimo::draft_sync::run_gmail_drafts_operation, a[1], a[2]);
  } else if (cmd == "draft-queue" && n == 3) {
    return run_core_operation(s, "draft-queue", pimo::draft_sync::run_draft_queue_operation, a[1], a[2]);
  } else if (cmd == "register-text-layer" && n == 1) {
    print_line(pimo::invoice::pdf_text_layer::register_text_layer() ? "true" : "false");
  } else if (cmd == "invoice" && n == 3) {
    if (pimo::invoice::invoice_operation_needs_core(a[1]))
      return run_core_operation(s, "invoice", pimo::invoice::run_invoice_operation, a[1], a[2]);
    std::string request = a[2];
    if (request == "-") request.assign(std::istreambuf_iterator<char>(std::cin), {});
    std::string usage_error;
    auto answer = pimo::invoice::run_invoice_operation(a[1], request, usage_error);
    if (!answer) {
      std::cerr << "invoice: " << usage_error << "\n";
      return false;
    }
    print_line(*answer);
  } else if (cmd == "gmail-probe" && n == 3) {
    return run_core_operation(s, "gmail-probe", pimo::sync_gmail::run_gmail_probe, a[1], a[2]);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << kUsage;
    return 2;
  }
  std::vector<std::vector<std::string>> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) commands.emplace_back();
    else commands.back().emplace_back(argv[i]);
  }
  // GLib's idle worker threads (the keyring's D-Bus set-up runs on one)
  // stay until the process ends instead of ending 15 s after their last
  // task: a thread that ends while the sanitizer build's exit-time leak
  // check stops the threads can hang the exit.
  g_thread_pool_set_max_idle_time(0);
  // The session frees its core before main returns: nothing of the core
  // runs while the process exits.
  Session session(argv[1]);
  for (const auto& command : commands) {
    if (command.empty() || !run(session, command)) {
      std::cerr << kUsage;
      return 2;
    }
  }
  return exit_code;
}
