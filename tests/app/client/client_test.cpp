// The typed command client over a scripted transport: what each reply turns
// into, what is sent, and what a transport's error or a request that does
// not encode ends with (where the steps run: client_threads_test.cpp).
#include <QtTest/QTest>

#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "client/client_calls.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo;
using namespace pimo::client;
using clienttest::outcomeOf;
using clienttest::waitFor;
using pimo::test::ScriptedTransport;

namespace {

// Runs CoreAPIClient against a ScriptedTransport that answers from queued replies or errors and
// records what it was sent. Each test queues its answers first, then makes the call, waits for the
// task to finish and turns the result or exception into text with outcomeOf. Total is the small
// response record the reply table decodes into; its one required whole number is enough to tell
// good data from data of the wrong shape.
struct Total {
  std::int64_t total = 0;
  PIMO_WIRE_FIELDS(Total, required("total", &Self::total))
};

}  // namespace

class ClientTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void repliesTurnIntoDataOrErrors() {
    struct Case {
      const char* name;
      QByteArray reply;
      // Either the exact text from outcomeOf or the short form "data", which accepts whatever data
      // came back.
      std::string expected;
    };
    const std::string cleanup = R"({"accountId":"a1","status":"done"})";
    const Case cases[] = {
        {"ok with data", R"({"ok":true,"data":{"total":3},"error":null})", "data"},
        {"ok with data and an error: the data", R"({"ok":true,"data":{"total":3},"error":{"domainCode":"X"}})",
         "data"},
        {"ok without data", R"({"ok":true})", "missingResponseData"},
        {"ok with null data", R"({"ok":true,"data":null})", "missingResponseData"},
        {"failure without error", R"({"ok":false})", "coreError:UNKNOWN|false|Unknown core error"},
        {"failure with null error", R"({"ok":false,"error":null})", "coreError:UNKNOWN|false|Unknown core error"},
        {"failure with its body",
         R"({"ok":false,"data":null,"error":{"domainCode":"UNKNOWN_METHOD","debugMessage":"Unsupported method"}})",
         "coreError:UNKNOWN_METHOD|absent|Unsupported method"},
        {"failure with data that decodes: the error",
         R"({"ok":false,"data":{"total":1},"error":{"domainCode":"X","retryable":true}})",
         "coreError:X|true|absent"},
        {"failure with data of the wrong shape", R"({"ok":false,"data":{"total":"many"},"error":{"domainCode":"X"}})",
         "invalidResponse:{\"ok\":false,\"data\":{\"total\":\"many\"},\"error\":{\"domainCode\":\"X\"}}"},
        {"ok as text", R"({"ok":"true","data":{"total":1}})", "invalidResponse:{\"ok\":\"true\",\"data\":{\"total\":1}}"},
        {"no ok", R"({"data":{"total":1}})", "invalidResponse:{\"data\":{\"total\":1}}"},
        {"error without domainCode", R"({"ok":false,"error":{"debugMessage":"x"}})",
         "invalidResponse:{\"ok\":false,\"error\":{\"debugMessage\":\"x\"}}"},
        {"a whole number written with a fraction", R"({"ok":true,"data":{"total":3.0},"error":null})",
         "data:{\"total\":3}"},
        // Replies the straight reading leaves to the parse end the same way.
        {"a repeated data: the last", R"({"ok":true,"data":{"total":3},"data":{"total":4}})", "data:{\"total\":4}"},
        {"after a byte-order mark", "\xef\xbb\xbf{\"ok\":true,\"data\":{\"total\":5}}", "data:{\"total\":5}"},
        {"a total past 18 digits", R"({"ok":true,"data":{"total":1000000000000000000}})",
         "data:{\"total\":1000000000000000000}"},
        {"not JSON", "ok", "invalidResponse:ok"},
        {"not UTF-8", "\xff\xfe{", "invalidResponse:<non-UTF8 response>"},
    };
    for (const Case& c : cases) {
      // A new transport and client for each row, so no reply or record of a call carries over to
      // the next.
      auto transport = std::make_shared<ScriptedTransport>();
      transport->queueReply("mail.probe", c.reply);
      CoreAPIClient client(transport);
      // The method name only has to match the queued reply, and the request is a filler; the
      // response type, Total, is what the row exercises.
      auto task = client.request<Total>("mail.probe", wire::AccountListRequest{});
      waitFor(task);
      // Kept in a variable because outcomeOf takes the result out of the task, so it is called
      // once per task.
      std::string outcome = outcomeOf(task);
      if (c.expected == "data") {
        QVERIFY2(outcome.starts_with("data:"), c.name);
      } else {
        QCOMPARE(outcome, c.expected);
      }
    }
  }

  Q_SLOT void anOptionalResponseStillNeedsData() {
    // Both spellings of "no data" must end in an error rather than in an empty response that looks
    // like success.
    for (const QByteArray& reply : {QByteArray(R"({"ok":true})"), QByteArray(R"({"ok":true,"data":null})")}) {
      auto transport = std::make_shared<ScriptedTransport>();
      transport->queueReply("sync.resumeAfterSystemRecovery", reply);
      CoreAPIClient client(transport);
      auto task = commands::syncResumeAfterSystemRecovery(client, {});
      waitFor(task);
      QCOMPARE(outcomeOf(task), std::string("missingResponseData"));
      // A request left at its defaults still sends an empty object, not empty bytes.
      QCOMPARE(transport->sent().at(0).params, QByteArray("{}"));
    }
  }

  Q_SLOT void requestsAreSentAsTheirRecordsEncode() {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->queueReply("account.list", ScriptedTransport::okReply(
                                              {{"accounts", nlohmann::json::array()},
                                               {"total", 0},
                                               {"duplicateConflicts", nlohmann::json::array()}}));
    // A bare failure is enough for these two commands: the test looks only at what was sent and
    // never takes their results.
    transport->queueReply("mail.archive", R"({"ok":false})");
    transport->queueReply("mail.trash", R"({"ok":false})");
    CoreAPIClient client(transport);
    auto accounts = commands::accountList(client, {});
    waitFor(accounts);
    QCOMPARE(accounts.takeResult().total, 0);
    wire::MailThreadMutationRequest change;
    change.accountId = "a1";
    change.threadId = "t1";
    auto archive = commands::threadAction(client, commands::ThreadAction::archive, change);
    // Waiting here before the next call starts fixes the order of the sent list, which the checks
    // below read by index.
    waitFor(archive);
    auto trash = commands::threadAction(client, commands::ThreadAction::trash, change);
    waitFor(trash);
    const auto sent = transport->sent();
    QCOMPARE(sent.size(), std::size_t(3));
    QCOMPARE(sent[0].params, QByteArray("{}"));
    QCOMPARE(sent[1].method, std::string("mail.archive"));
    QCOMPARE(sent[2].method, std::string("mail.trash"));
    // Both actions send the same record, so their parameters match byte for byte and only the
    // method name tells them apart.
    QCOMPARE(sent[1].params, sent[2].params);
  }

  Q_SLOT void transportErrorsPassUnchanged() {
    auto transport = std::make_shared<ScriptedTransport>();
    // The error is queued as an exception_ptr, which keeps its concrete type; outcomeOf can then
    // name its case after it has passed through the client.
    transport->queueError("mail.getThread", std::make_exception_ptr(PimoCoreServiceError(
                                                PimoCoreServiceError::Case::requestRegistrationFailed)));
    transport->queueError("search.query", std::make_exception_ptr(ui::Cancelled()));
    CoreAPIClient client(transport);
    auto thread = commands::mailGetThread(client, {});
    waitFor(thread);
    QCOMPARE(outcomeOf(thread), std::string("serviceError:requestRegistrationFailed"));
    // The record types do not matter here, since the call ends with the transport's error before
    // there is a reply to decode.
    auto search = client.request<wire::AccountListResponse>("search.query", wire::AccountListRequest{});
    waitFor(search);
    // Checked by type, because outcomeOf has no branch of its own for Cancelled.
    QVERIFY_THROWS_EXCEPTION(ui::Cancelled, search.takeResult());
  }

  Q_SLOT void aRefusedRequestIsNeverSent() {
    auto transport = std::make_shared<ScriptedTransport>();
    CoreAPIClient client(transport);
    // The true sets refuse, so encodeCommandParams throws std::invalid_argument. No reply is
    // queued, as the call must end before the transport is reached.
    auto task = client.request<clienttest::ProbeResponse>("mail.probe", clienttest::ProbeRequest{true});
    waitFor(task);
    // The exception from encoding surfaces when the result is taken, with its text unchanged.
    QCOMPARE(outcomeOf(task), std::string("other:not encodable"));
    QVERIFY(transport->sent().empty());
  }
};

PIMO_APP_TEST(ClientTest)
#include "client_test.moc"
