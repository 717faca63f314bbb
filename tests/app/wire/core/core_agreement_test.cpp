// The wire records against the real mail core: a core on a temporary
// storage root with an IMAP account at the test peers' Dovecot (three inbox
// threads APPENDed before the account is added) is sent every command of
// tests/app/wire/core_commands.json, in order, with the parameters the
// application's own request record encodes. Each reply must be "ok", and its
// "data" must decode as the command's response record and encode back to the
// core's members (members the core wrote as null may be left out). A step
// marked "refused" expects the core's refusal with that providerCode instead,
// and its error body must agree with CoreErrorBody. A failure names the member
// where the record and the core part. A step may also name members of the
// reply that must read as none ("none") or hold a given value ("equal").
//
// The plan's "probes" are the commands this core may not serve yet: each is
// sent with the application's encoding of its request, and unless the core
// answers UNKNOWN_METHOD its reply must agree with the records, the data with
// the response record (and through pimo-inspect, for the probes marked
// "inspect"), a refusal with CoreErrorBody. A core that starts serving one
// is held to the records at once.
//
// With PIMO_WIRE_CAPTURE=DIR the replies are also written to DIR as the
// golden fixtures (tests/app/wire/capture_core_replies.py).
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireRegistry.h"
#include "core/pimo_core.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"
#include "support/bridge_client.h"
#include "support/peers.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The peer user's password and the test's temporary folders never reach a
// stored fixture.
constexpr const char* kMaskedPassword = "peer-user-password";
constexpr const char* kMaskedSourcePath = "/attachments/notes.txt";

// "$name" strings become the bound value, in any nesting.
ordered_json substitute(const ordered_json& value, const json& bound) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with("$") && bound.contains(text.substr(1))) return bound.at(text.substr(1));
    return value;
  }
  ordered_json out = value;
  if (value.is_array() || value.is_object())
    for (auto& element : out) element = substitute(element, bound);
  return out;
}

// "items[0].threadId" inside the reply data.
const json* lookup(const json& data, const std::string& path) {
  const json* at = &data;
  std::size_t i = 0;
  while (at != nullptr && i < path.size()) {
    if (path[i] == '.') {
      ++i;
    } else if (path[i] == '[') {
      const std::size_t end = path.find(']', i);
      const std::size_t index = std::stoul(path.substr(i + 1, end - i - 1));
      at = at->is_array() && index < at->size() ? &(*at)[index] : nullptr;
      i = end + 1;
    } else {
      const std::size_t end = std::min(path.find_first_of(".[", i), path.size());
      const std::string key = path.substr(i, end - i);
      at = at->is_object() && at->contains(key) ? &(*at)[key] : nullptr;
      i = end;
    }
  }
  return at;
}

std::string describe(const pimo::wire::WireError& error) { return pimo::test::describe(error).toStdString(); }

// A reply's data through `pimo-inspect wire RECORD`: its output, or why there
// is none.
std::expected<json, std::string> inspected(const std::string& record, const json& data) {
  const QString tool = qEnvironmentVariable("PIMO_INSPECT");
  if (tool.isEmpty()) return std::unexpected("PIMO_INSPECT is not set");
  QProcess process;
  process.start(tool, {QStringLiteral("wire"), QString::fromStdString(record)});
  if (!process.waitForStarted(30000)) return std::unexpected("pimo-inspect did not start");
  process.write(QByteArray::fromStdString(data.dump()));
  process.closeWriteChannel();
  if (!process.waitForFinished(60000)) return std::unexpected("pimo-inspect did not finish");
  const std::string out = process.readAllStandardOutput().trimmed().toStdString();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return std::unexpected("pimo-inspect failed: " + out);
  auto parsed = json::parse(out, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("pimo-inspect wrote no JSON: " + out);
  return parsed;
}

}  // namespace

class CoreAgreementTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir root_;
  PimoCore* core_ = nullptr;
  ordered_json plan_;
  json bound_ = json::object();
  std::string captureDir_;

  std::optional<std::string> call(const std::string& method, const std::string& params) {
    pimo::test::PendingReply reply;
    pimo_core_invoke(reply.context(), &pimo::test::PendingReply::callback, core_, method.c_str(), params.c_str());
    return reply.wait_for(std::chrono::minutes(3));
  }

 private:
  Q_SLOT void initTestCase() {
    const char* source = std::getenv("PIMO_SOURCE_DIR");
    QVERIFY(source != nullptr);
    std::ifstream planFile(std::string(source) + "/tests/app/wire/core_commands.json");
    QVERIFY(planFile);
    plan_ = ordered_json::parse(planFile);
    if (const char* capture = std::getenv("PIMO_WIRE_CAPTURE"); capture && *capture) captureDir_ = capture;

    pimo::test::Peers::Options options;
    options.google = false;
    auto started = pimo::test::Peers::start(options);
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    const auto user = peers_->add_user("wire" + std::to_string(::getpid()));
    bound_ = {{"identity", user.email},
              {"password", user.password},
              {"imapPort", peers_->imap_tls_port()},
              {"smtpPort", peers_->smtp_tls_port()}};
    for (const auto& seed : plan_["seed"]) {
      std::string message = seed["message"];
      for (auto at = message.find("$identity"); at != std::string::npos; at = message.find("$identity", at))
        message.replace(at, 9, user.email);
      // A new user's first login may meet a busy authentication process.
      bool appended = false;
      for (int attempt = 0; attempt < 10 && !appended; ++attempt) {
        try {
          appended = peers_->imap_append(user.name, seed["folder"].get<std::string>(), message).has_value();
        } catch (const std::exception&) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
      }
      QVERIFY2(appended, "a seed message was not APPENDed");
    }
    qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.wireagreement") + QByteArray::number(::getpid()));
    QVERIFY(root_.isValid());
    // A file to attach to a draft, and the folders of an invoice export.
    const QString attachment = root_.filePath(QStringLiteral("notes.txt"));
    QFile file(attachment);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("The second table is ready.\n") > 0);
    file.close();
    QVERIFY(QDir(root_.path()).mkpath(QStringLiteral("export")) && QDir(root_.path()).mkpath(QStringLiteral("staging")));
    bound_["attachmentPath"] = attachment.toStdString();
    bound_["exportPath"] = root_.filePath(QStringLiteral("export")).toStdString();
    bound_["stagingPath"] = root_.filePath(QStringLiteral("staging")).toStdString();
    core_ = pimo_core_new(root_.filePath(QStringLiteral("root")).toUtf8().constData());
    QVERIFY(core_ != nullptr);
  }

  Q_SLOT void cleanupTestCase() {
    if (core_ != nullptr) pimo_core_free(core_);
    core_ = nullptr;
    peers_.reset();
  }

  Q_SLOT void commandAgrees_data() {
    QTest::addColumn<int>("index");
    const auto& steps = plan_["steps"];
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string name = steps[i].value("name", steps[i]["method"].get<std::string>());
      QTest::newRow(name.c_str()) << int(i);
    }
  }

  Q_SLOT void commandAgrees() {
    QFETCH(int, index);
    const ordered_json& step = plan_["steps"][std::size_t(index)];
    const std::string method = step["method"];
    const auto* request = pimo::wire::recordByName(step["request"].get<std::string>());
    const auto* response = pimo::wire::recordByName(step["response"].get<std::string>());
    QVERIFY2(request && response, "the step names a record the registry does not have");

    // The parameters as the application writes them: the plan lists them in
    // that form, key order included.
    const ordered_json params = substitute(step["params"], bound_);
    const auto encoded = pimo::wire::reencodeText(*request, params.dump());
    QVERIFY2(encoded.has_value(), encoded ? "" : describe(encoded.error()).c_str());
    QCOMPARE(*encoded, params.dump());

    ordered_json reply;
    for (int attempt = 0; attempt < 60; ++attempt) {
      const auto text = call(method, *encoded);
      QVERIFY2(text.has_value(), (method + ": no reply within 3 minutes").c_str());
      reply = ordered_json::parse(*text);
      bool reached = reply["ok"] == true || step.contains("refused");
      if (reached && step.contains("expect")) {
        for (const auto& [key, length] : step["expect"].items())
          reached = reached && reply["data"].contains(key) && reply["data"][key].size() >= length.get<std::size_t>();
      }
      if (reached) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    if (!captureDir_.empty()) {
      ordered_json stored = ordered_json::parse(*encoded);
      if (stored.contains("password")) stored["password"] = kMaskedPassword;
      if (stored.contains("sourcePath")) stored["sourcePath"] = kMaskedSourcePath;
      const ordered_json fixture = {{"method", method},           {"request", step["request"]},
                                    {"response", step["response"]}, {"params", stored},
                                    {"reply", reply}};
      std::ofstream out(captureDir_ + "/" + step.value("name", method) + ".json");
      out << fixture.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
      QVERIFY2(out.good(), "the fixture was not written");
    }

    if (step.contains("refused")) {
      // A refusal the core gives for this account: its error body, read as
      // the application reads one.
      QVERIFY2(reply["ok"] == false, (method + " was not refused: " + reply.dump()).c_str());
      QVERIFY2(reply["error"]["providerCode"] == step["refused"], reply.dump().c_str());
      const json body = json::parse(reply["error"].dump());
      const auto again = pimo::wire::recordByName("CoreErrorBody")->reencode(body);
      QVERIFY2(again.has_value(), again ? "" : ("CoreErrorBody does not decode: " + describe(again.error())).c_str());
      const auto disagreement = pimo::test::wireDisagreement(body, json::parse(again->dump()));
      QVERIFY2(!disagreement, (method + ": " + disagreement.value_or("")).c_str());
      return;
    }
    QVERIFY2(reply["ok"] == true, (method + " was refused: " + reply.dump()).c_str());
    const json data = json::parse(reply["data"].dump());
    const auto again = response->reencode(data);
    QVERIFY2(again.has_value(),
             again ? "" : (step["response"].get<std::string>() + " does not decode: " + describe(again.error())).c_str());
    const auto disagreement = pimo::test::wireDisagreement(data, json::parse(again->dump()));
    QVERIFY2(!disagreement, (method + ": " + disagreement.value_or("")).c_str());

    const ordered_json none = step.value("none", ordered_json::array());
    const ordered_json equal = step.value("equal", ordered_json::object());
    for (const auto& path : none) {
      const json* value = lookup(data, path.get<std::string>());
      QVERIFY2(value == nullptr || value->is_null(), (method + ": " + path.get<std::string>() + " is still " +
                                                      (value ? value->dump() : std::string())).c_str());
    }
    for (const auto& [path, expected] : equal.items()) {
      const json* value = lookup(data, path);
      const json wanted = json::parse(substitute(expected, bound_).dump());
      QVERIFY2(value != nullptr && *value == wanted,
               (method + ": " + path + " is " + (value ? value->dump() : "absent") + ", not " + wanted.dump()).c_str());
    }

    if (step.contains("keep")) {
      for (const auto& [name, path] : step["keep"].items()) {
        const json* value = lookup(data, path.get<std::string>());
        QVERIFY2(value != nullptr, (method + ": no " + path.get<std::string>() + " in the reply").c_str());
        bound_[name] = *value;
      }
    }
  }

  Q_SLOT void commandsNotYetServedAgree_data() {
    QTest::addColumn<int>("index");
    const auto& probes = plan_["probes"];
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const std::string name = probes[i].value("name", probes[i]["method"].get<std::string>());
      QTest::newRow(name.c_str()) << int(i);
    }
  }

  Q_SLOT void commandsNotYetServedAgree() {
    QFETCH(int, index);
    const ordered_json& probe = plan_["probes"][std::size_t(index)];
    const std::string method = probe["method"];
    const auto* request = pimo::wire::recordByName(probe["request"].get<std::string>());
    const auto* response = pimo::wire::recordByName(probe["response"].get<std::string>());
    QVERIFY2(request && response, "the probe names a record the registry does not have");
    const ordered_json params = substitute(probe["params"], bound_);
    const auto encoded = pimo::wire::reencodeText(*request, params.dump());
    QVERIFY2(encoded.has_value(), encoded ? "" : describe(encoded.error()).c_str());
    QCOMPARE(*encoded, params.dump());

    const auto text = call(method, *encoded);
    QVERIFY2(text.has_value(), (method + ": no reply within 3 minutes").c_str());
    const json reply = json::parse(*text);
    if (reply["ok"] != true && reply["error"].value("providerCode", "") == "UNKNOWN_METHOD")
      QSKIP("this core does not serve the method yet");

    const bool ok = reply["ok"] == true;
    const json& value = ok ? reply["data"] : reply["error"];
    const std::string record = ok ? probe["response"].get<std::string>() : "CoreErrorBody";
    const auto again = pimo::wire::recordByName(record)->reencode(value);
    QVERIFY2(again.has_value(), again ? "" : (record + " does not decode: " + describe(again.error())).c_str());
    const auto disagreement = pimo::test::wireDisagreement(value, json::parse(again->dump()));
    QVERIFY2(!disagreement, (method + ": " + disagreement.value_or("")).c_str());
    if (ok && probe.value("inspect", false)) {
      const auto tool = inspected(record, value);
      QVERIFY2(tool.has_value(), tool ? "" : (method + ": " + tool.error()).c_str());
      const auto toolDisagreement = pimo::test::wireDisagreement(value, *tool);
      QVERIFY2(!toolDisagreement, (method + " through pimo-inspect: " + toolDisagreement.value_or("")).c_str());
    }
  }
};

PIMO_APP_TEST(CoreAgreementTest)
#include "core_agreement_test.moc"
