// The headless acceptance mode: the argument states, the bounded reading of
// standard input, the sensitive values, the checks of the core's reply over
// a stub bridge, and the whole write and exit in a child process.
#include <QtTest/QTest>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PimoMac/app/ProviderAcceptanceLaunch.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;

namespace {

// Follows an acceptance run from the command line to the process exit. The request is read from a
// descriptor within a size limit, goes with the storage root to a bridge, and the reply is checked
// against the sensitive values before its output becomes one printed text and an exit code. Most
// tests call these stages directly, feeding input through a pipe and using a stub bridge; those
// that end the process run in a forked child whose output and status are collected. Any reply that
// fails a check must give the same fixed error line and exit code 1.
constexpr char kRoot[] = "/tmp/pimo-acceptance-root/io.tesmor.pimo";

// Results are compared byte for byte, so the member order and the final newline are part of what
// is expected.
std::string errorLine(const char* code) {
  return std::string(R"({"schemaVersion":1,"ok":false,"errorCode":")") + code + R"(","retryable":false})" + "\n";
}

// A pipe whose write end a thread fills in pieces, then closes.
struct FedPipe {
  int readEnd = -1;
  std::thread writer;

  // Writing happens on a thread because a pipe holds a limited amount: a large piece written by
  // the reading thread would block before the read began. The thread captures the descriptor and
  // the pieces by value and never touches the object itself.
  explicit FedPipe(std::vector<std::string> pieces) {
    int ends[2];
    if (::pipe(ends) != 0) qFatal("pipe");
    readEnd = ends[0];
    const int writeEnd = ends[1];
    writer = std::thread([writeEnd, pieces = std::move(pieces)] {
      for (const std::string& piece : pieces) {
        (void)writeAllBytes(writeEnd, piece);
        // The pause makes it likely that pieces arrive in separate reads, which the split-text
        // cases are about.
        std::this_thread::sleep_for(2ms);
      }
      ::close(writeEnd);
    });
  }
  // The read end is closed before the join. When the reader stopped early, as with the
  // 100,000-byte request, the writer may be blocked on a full pipe; closing makes its write fail,
  // where joining first could wait for ever.
  ~FedPipe() {
    ::close(readEnd);
    writer.join();
  }
};

std::optional<std::string> readFed(std::vector<std::string> pieces) {
  FedPipe pipe(std::move(pieces));
  return readProviderAcceptanceRequest(pipe.readEnd);
}

// The output travels as text inside JSON, so {"a":1} is embedded as {\"a\":1}, one byte longer for
// each quote. Only quotes and backslashes are escaped, so the output must hold no control
// characters such as newlines.
std::string completion(int exitCode, const std::string& outputJson) {
  std::string escaped;
  for (char c : outputJson) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"exitCode":)" + std::to_string(exitCode) + R"(,"outputJson":")" + escaped + R"("})";
}

// What a child that runs `body` with its standard output on a pipe wrote,
// and its exit status.
struct ChildRun {
  std::string output;
  int status = -1;
};

// The body has to end the process itself; if it returns, the child exits with 99, a status no test
// expects. Leaving with _exit keeps the child from running the parent's remaining tests and exit
// handlers.
template <typename Body>
ChildRun runInChild(Body body) {
  int ends[2];
  if (::pipe(ends) != 0) qFatal("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    body();
    ::_exit(99);  // the body never returns
  }
  ::close(ends[1]);
  // The parent has just closed its own write end. Otherwise the read loop would never see the end
  // of the stream, even after the child had exited.
  ChildRun run;
  char buffer[65536];
  // The pipe is drained before waiting for the child. In the opposite order, a child with more
  // output than the pipe holds would block while the parent waited for it.
  for (;;) {
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

class ProviderAcceptanceTest : public QObject {
  Q_OBJECT

  // The reader stops at the limit and closes its end before a writer is done.
  Q_SLOT void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }

  Q_SLOT void argumentStates() {
    using S = ProviderAcceptanceArgumentState;
    const std::string option = kProviderAcceptanceOption;
    struct Case {
      std::vector<std::string> arguments;
      S state;
      bool isLaunch;
    };
    // Valid means exactly the option and nothing else after the program name; any other argument
    // or a repeat makes it invalid. The match is on the whole argument, so the form with "=1" does
    // not count. The {option} row separates the two functions: the state skips the first element,
    // while the launch check still says yes.
    const Case cases[] = {
        {{"pimo"}, S::absent, false},
        {{}, S::absent, false},
        {{"pimo", "-platform", "offscreen"}, S::absent, false},
        {{"pimo", option}, S::valid, true},
        {{"pimo", option, "x"}, S::invalid, true},
        {{"pimo", "x", option}, S::invalid, true},
        {{"pimo", option, option}, S::invalid, true},
        {{"pimo", "-platform", "xcb", option}, S::invalid, true},
        {{option}, S::absent, true},  // the program path alone is not an argument
        {{"pimo", option + "=1"}, S::absent, false},
    };
    for (const Case& c : cases) {
      QCOMPARE(providerAcceptanceArgumentState(c.arguments), c.state);
      QCOMPARE(isProviderAcceptanceLaunch(c.arguments), c.isLaunch);
    }
  }

  Q_SLOT void requestReadingTable() {
    const std::string exact(kProviderAcceptanceRequestLimit, 'a');
    struct Case {
      const char* name;
      std::vector<std::string> pieces;
      std::optional<std::string> request;
    };
    // One byte past the limit is refused, not cut off. In "caf\xC3" followed by "\xA9" neither
    // piece is valid UTF-8 alone, so the text can be judged only after joining. The NUL row gives
    // its length, 5, because the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"one small request", {R"({"accountId":"a"})"}, std::string(R"({"accountId":"a"})")},
        {"exactly the limit, in pieces", {exact.substr(0, 5000), exact.substr(5000, 7000), exact.substr(12000)},
         exact},
        {"one byte past the limit", {exact, "b"}, std::nullopt},
        {"far past the limit", {std::string(100000, 'c')}, std::nullopt},
        {"not UTF-8", {"{\"a\":\"\xC3\x28\"}"}, std::nullopt},
        {"an overlong form", {"\xC0\xAF"}, std::nullopt},
        {"an encoded surrogate", {"\xED\xA0\x80"}, std::nullopt},
        {"a sequence cut at the end", {"ok \xE2\x82"}, std::nullopt},
        {"a NUL byte", {std::string("{}\0{}", 5)}, std::nullopt},
        {"multi-byte text split across pieces", {"caf\xC3", "\xA9 \xF0\x9F\x93", "\xA7"},
         std::string("caf\xC3\xA9 \xF0\x9F\x93\xA7")},
        {"not JSON is still a request", {"hello"}, std::string("hello")},
    };
    for (const Case& c : cases) {
      const std::optional<std::string> got = readFed(c.pieces);
      if (got != c.request) QFAIL(c.name);
    }
  }

  Q_SLOT void unreadableInputGivesNone() {
    // A directory can be opened for reading, which gives a valid descriptor whose reads fail.
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    QCOMPARE(readProviderAcceptanceRequest(fd), std::nullopt);  // read(2) fails with EISDIR
    ::close(fd);
    QCOMPARE(readProviderAcceptanceRequest(-1), std::nullopt);
  }

  Q_SLOT void sensitiveValuesTable() {
    struct Case {
      const char* request;
      std::vector<std::string> values;
    };
    // The root is always first, then the account, then the search, whatever the order in the
    // request. Empty, non-text and nested values are left out, and a request that is not a JSON
    // object still yields the root.
    const Case cases[] = {
        {R"({"accountId":"acct-1","searchQuery":"invoice march"})", {kRoot, "acct-1", "invoice march"}},
        {R"({"searchQuery":"q","accountId":"a"})", {kRoot, "a", "q"}},
        {R"({"accountId":"","searchQuery":7})", {kRoot}},
        {R"({"nested":{"accountId":"deep"}})", {kRoot}},
        {R"(["acct-1"])", {kRoot}},
        {"not json", {kRoot}},
        {R"({"accountId":null})", {kRoot}},
    };
    for (const Case& c : cases) QCOMPARE(providerAcceptanceSensitiveValues(c.request, kRoot), c.values);
  }

  // The run over a stub bridge that answers with what a test gives, from
  // the request the worker read.
  Q_SLOT void runOverStubBridge() {
    const std::string request = R"({"accountId":"acct-7","searchQuery":"from:boss","providers":["gmail"]})";
    struct Case {
      const char* name;
      std::optional<std::string> reply;
      ProviderAcceptanceLine line;
    };
    // Four bytes longer than the limit, from the brackets and quotes, so the reply around it is
    // too large as well.
    const std::string bigOutput = "[\"" + std::string(kProviderAcceptanceReplyLimit, 'x') + "\"]";
    const std::string invalid = errorLine("BRIDGE_RESPONSE_INVALID");
    // Exit codes must be whole numbers from 0 to 255: a process status keeps only the low eight
    // bits, so 256 would come out as 0 and look like success. The oversized reply is valid JSON
    // padded with spaces to one byte past the limit, so only its size can be the reason for
    // refusal.
    const Case cases[] = {
        {"a valid object with exit code 3", completion(3, R"({"ok":true,"checked":2})"),
         {"{\"ok\":true,\"checked\":2}\n", 3}},
        {"a valid array with exit code 0", completion(0, "[1,2]"), {"[1,2]\n", 0}},
        {"the output echoes the account", completion(0, R"({"account":"acct-7"})"), {invalid, 1}},
        {"the output echoes the search", completion(0, R"({"q":"from:boss"})"), {invalid, 1}},
        {"the output names the storage root", completion(0, std::string(R"({"root":")") + kRoot + "\"}"),
         {invalid, 1}},
        {"a bare string", completion(0, "\"text\""), {invalid, 1}},
        {"a bare number", completion(0, "42"), {invalid, 1}},
        {"output that is not JSON", completion(0, "{oops"), {invalid, 1}},
        {"exit code 256", completion(256, "{}"), {invalid, 1}},
        {"exit code -1", completion(-1, "{}"), {invalid, 1}},
        {"exit code as text", R"({"exitCode":"3","outputJson":"{}"})", {invalid, 1}},
        {"exit code with a fraction", R"({"exitCode":3.5,"outputJson":"{}"})", {invalid, 1}},
        {"outputJson missing", R"({"exitCode":0})", {invalid, 1}},
        {"outputJson an object, not a text", R"({"exitCode":0,"outputJson":{}})", {invalid, 1}},
        {"the file-operation envelope",
         R"({"ok":false,"data":null,"error":{"message":"The provider acceptance audit is not available"}})",
         {invalid, 1}},
        {"no text from the bridge", std::nullopt, {invalid, 1}},
        {"a reply that is not JSON", std::string("oops"), {invalid, 1}},
        {"a reply of 262,145 bytes",
         completion(0, "{}") + std::string(kProviderAcceptanceReplyLimit + 1 - completion(0, "{}").size(), ' '),
         {invalid, 1}},
        {"an output past 262,144 bytes (and so the reply)", completion(0, bigOutput), {invalid, 1}},
    };
    for (const Case& c : cases) {
      ProviderAcceptanceEnvironment environment;
      environment.storageRoot = [] { return std::optional<std::string>(kRoot); };
      std::string seenRoot;
      std::string seenRequest;
      // Records both arguments, so the test can show that the root and the request reach the
      // bridge unchanged.
      environment.bridge = [&](const std::string& root, const std::string& given) {
        seenRoot = root;
        seenRequest = given;
        return c.reply;
      };
      // A new pipe for each row, since reading uses up the input.
      FedPipe input({request});
      const ProviderAcceptanceWork work = performProviderAcceptance(input.readEnd, environment);
      // finished is set only when the run ended before the bridge. Here it must be empty, and the
      // reply is still to be judged.
      QVERIFY2(!work.finished, c.name);
      QCOMPARE(seenRoot, std::string(kRoot));
      QCOMPARE(seenRequest, request);
      // The sensitive values come from the request that was actually read, which ties the echo
      // rows to acct-7 and from:boss.
      const ProviderAcceptanceLine line = providerAcceptanceResult(work.reply, work.sensitiveValues);
      if (line != c.line) QFAIL(qPrintable(QString::fromUtf8(c.name) + ": " + QString::fromStdString(line.text)));
    }
  }

  // The request's texts are refused in the document's text values only, the
  // audit's fixed words and its fingerprints aside.
  Q_SLOT void echoesAreLookedForInTextValues() {
    const std::vector<std::string> sensitive =
        providerAcceptanceSensitiveValues(R"({"accountId":"acct-7","searchQuery":"pages"})", kRoot);
    // Has "pages", the search text, as a member name with a number under it. Only text values are
    // searched, so the report must still be printed.
    const std::string searchReport =
        "{\n  \"accountFingerprint\": \"0123456789abcdef\",\n  \"ok\": true,\n  \"provider\": \"gmail\",\n"
        "  \"result\": \"equal\",\n  \"scope\": \"provider_search\",\n  \"search\": {\n    \"pages\": 3\n  }\n}";
    struct Case {
      const char* name;
      std::string document;
      bool printed;
    };
    // A match inside a longer value counts, as in "all pages seen". Fingerprint members are exempt
    // even when they hold the account id, but a fixed member such as result is exempt only for its
    // fixed words, so "acct-7" there is refused.
    const Case cases[] = {
        {"a search report for the query pages", searchReport, true},
        {"member names and fixed words", R"({"pages":1,"result":"mismatch","stage":"login","errorCode":"X"})", true},
        {"fingerprint lists", R"({"missingLocalFingerprints":["pages"],"messageFingerprint":"acct-7"})", true},
        {"the account id as a value", R"({"note":"acct-7"})", false},
        {"the query inside a value", R"({"nested":[{"x":"all pages seen"}]})", false},
        {"the account id under a fixed member", R"({"result":"acct-7"})", false},
    };
    for (const Case& c : cases) {
      // Built with the JSON library because the report contains newlines, which completion() would
      // leave unescaped. Exit code 2 is neither the error's 1 nor a plain success, so it shows
      // that the code is passed on.
      const std::string reply = nlohmann::json{{"exitCode", 2}, {"outputJson", c.document}}.dump();
      const ProviderAcceptanceLine line = providerAcceptanceResult(reply, sensitive);
      // The document is expected back exactly as given, with its own line breaks, plus one
      // newline.
      const ProviderAcceptanceLine want =
          c.printed ? ProviderAcceptanceLine{c.document + "\n", 2} : ProviderAcceptanceLine{errorLine("BRIDGE_RESPONSE_INVALID"), 1};
      if (line != want) QFAIL(qPrintable(QString::fromUtf8(c.name) + ": " + QString::fromStdString(line.text)));
    }
  }

  Q_SLOT void aReplyAtTheLimitsPasses() {
    // An output of exactly 262,144 bytes inside a reply of exactly 262,144.
    const std::string wrapper = completion(0, "[\"\"]");
    // The wrapper with an empty text is 36 bytes, so with a limit of 262,144 the fill is 262,108.
    // Each "y" needs no escaping and adds exactly one byte, which brings the reply to the limit.
    const std::size_t fill = kProviderAcceptanceReplyLimit - wrapper.size();
    const std::string output = "[\"" + std::string(fill, 'y') + "\"]";
    const std::string reply = completion(0, output);
    QCOMPARE(reply.size(), kProviderAcceptanceReplyLimit);
    const ProviderAcceptanceLine line = providerAcceptanceResult(reply, {kRoot});
    QCOMPARE(line.exitCode, 0);
    QCOMPARE(line.text, output + "\n");
  }

  Q_SLOT void failuresBeforeTheBridge() {
    bool bridged = false;
    ProviderAcceptanceEnvironment environment;
    // No root is available in either block, so the first also shows the order of the checks: empty
    // input is reported as an input error with code 64 before the root is asked about.
    environment.storageRoot = [] { return std::optional<std::string>(); };
    environment.bridge = [&](const std::string&, const std::string&) {
      bridged = true;
      return std::optional<std::string>("{}");
    };
    {
      FedPipe empty({});
      const ProviderAcceptanceWork work = performProviderAcceptance(empty.readEnd, environment);
      QVERIFY(work.finished);
      QCOMPARE(*work.finished, (ProviderAcceptanceLine{errorLine("REQUEST_STDIN_INVALID"), 64}));
    }
    {
      // Any readable request gets past the input check, and the missing root then ends the run
      // with code 1.
      FedPipe input({"{}"});
      const ProviderAcceptanceWork work = performProviderAcceptance(input.readEnd, environment);
      QVERIFY(work.finished);
      QCOMPARE(*work.finished, (ProviderAcceptanceLine{errorLine("STORAGE_ROOT_UNAVAILABLE"), 1}));
    }
    QVERIFY(!bridged);
  }

  // The write and the exit as the program does them, in a child process.
  Q_SLOT void emitWritesTheLineAndExits() {
    const std::vector<std::string> sensitive{kRoot, "acct-7"};
    const ChildRun valid =
        runInChild([&] { emitProviderAcceptanceResult(completion(3, R"({"verdict":"fail"})"), sensitive); });
    QCOMPARE(valid.output, std::string("{\"verdict\":\"fail\"}\n"));
    // The exit code inside the reply becomes the status of the process itself.
    QCOMPARE(valid.status, 3);
    const ChildRun echoed =
        runInChild([&] { emitProviderAcceptanceResult(completion(0, R"({"account":"acct-7"})"), sensitive); });
    QCOMPARE(echoed.output, errorLine("BRIDGE_RESPONSE_INVALID"));
    QCOMPARE(echoed.status, 1);
    // A line far larger than a pipe holds arrives whole.
    const std::string big(200000, 'z');
    // More than a pipe usually holds, so the child's write may finish only in parts, and the exit
    // must not come before the last of them.
    const ChildRun large = runInChild([&] { writeAcceptanceLineAndExit(big + "\n", 0); });
    QCOMPARE(large.output.size(), big.size() + 1);
    QCOMPARE(large.output, big + "\n");
    QCOMPARE(large.status, 0);
  }

  Q_SLOT void invalidArgumentsExitBeforeReading() {
    char program[] = "pimo";
    // Spelled out in a writable array because argv takes non-const pointers. It must equal
    // kProviderAcceptanceOption; otherwise the call would return and the child would exit with 99.
    char option[] = "--provider-manifest-acceptance-stdin";
    char extra[] = "x";
    const ChildRun run = runInChild([&] {
      // Standard input is never read: a read would block on this pipe.
      int ends[2];
      if (::pipe(ends) == 0) ::dup2(ends[0], STDIN_FILENO);
      // The closing null follows the argv convention and is not part of the count of 3.
      char* argv[] = {program, option, extra, nullptr};
      (void)runProviderAcceptanceIfRequested(3, argv);
    });
    QCOMPARE(run.output, errorLine("REQUEST_ARGUMENT_INVALID"));
    QCOMPARE(run.status, 64);
    // Runs in the test process, not in a child: without the option the call must return false and
    // let the program go on.
    char* plain[] = {program, nullptr};
    QVERIFY(!runProviderAcceptanceIfRequested(1, plain));
  }
};

PIMO_APP_TEST(ProviderAcceptanceTest)
#include "provider_acceptance_test.moc"
