#include "tools/pimo_inspect_composer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/composer/ComposerRepository.h"
#include "PimoMac/composer/ComposerSeed.h"
#include "PimoMac/composer/ComposerTemplates.h"
#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/ComposerFormattingToolbar.h"
#include "PimoMac/views/InsertLinkSheet.h"
#include "PimoMac/views/SaveMessageTemplateSheet.h"
#include "PimoMac/views/ScheduleSendSheet.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::inspect {

namespace {

using json = nlohmann::json;

// Fixed answers per method; anything else fails as a core that refuses it.
class FixtureTransport : public client::CoreTransport {
 public:
  explicit FixtureTransport(std::map<std::string, json> answers) : answers_(std::move(answers)) {}

  ui::Task<QByteArray> send(std::string method, QByteArray) override {
    const auto found = answers_.find(method);
    if (found == answers_.end()) {
      const json error = {{"domainCode", "UNAVAILABLE"}, {"retryable", true}, {"debugMessage", "not in the fixture"}};
      co_return QByteArray::fromStdString(json{{"ok", false}, {"data", nullptr}, {"error", error}}.dump());
    }
    co_return QByteArray::fromStdString(json{{"ok", true}, {"data", found->second}, {"error", nullptr}}.dump());
  }

 private:
  std::map<std::string, json> answers_;
};

}  // namespace

std::shared_ptr<client::CoreTransport> makeFixtureTransport(std::map<std::string, nlohmann::json> answers) {
  return std::make_shared<FixtureTransport>(std::move(answers));
}

namespace {

json identity(const std::string& id, const std::string& email, json extra = json::object()) {
  json i = {{"identityId", id},   {"accountId", "A"},     {"email", email},       {"isPrimary", false},
            {"isDefaultCompose", false}, {"source", "manual"}, {"createdAtMs", 0}, {"updatedAtMs", 0}};
  i.update(extra);
  return i;
}

template <class T>
T record(const json& value) {
  auto decoded = wire::decode<T>(value);
  if (!decoded) qFatal("a fixture record does not decode: %s", value.dump().c_str());
  return *decoded;
}

wire::MailThreadDetail thread() {
  const json message = {
      {"messageId", "m1"},         {"sender", "Ada Lovelace"},  {"senderEmail", "ada@pimo.test"},
      {"recipientsTo", "me@pimo.test"}, {"recipientsCc", ""},   {"subject", "Quarterly numbers"},
      {"bodyText", "Could you send the figures before Friday?"}, {"bodyHtml", ""}, {"snippet", ""},
      {"gmailMessageId", ""},      {"rfcMessageId", "<q@pimo.test>"}, {"inReplyTo", ""}, {"referenceIds", ""},
      {"labelIds", "INBOX"},       {"unread", false},           {"starred", false}, {"hasAttachment", false},
      {"internalTs", 1},           {"listUnsubscribe", ""},     {"listId", ""},    {"isNewsletter", false}};
  return record<wire::MailThreadDetail>({{"threadId", "t1"},
                                         {"subject", "Quarterly numbers"},
                                         {"sender", "Ada Lovelace"},
                                         {"senderEmail", "ada@pimo.test"},
                                         {"participantLabel", "Ada"},
                                         {"timeLabel", "9:00"},
                                         {"body", ""},
                                         {"attachments", json::array()},
                                         {"messages", json::array({message})}});
}

wire::ComposerDraft draft(json extra) {
  json d = {{"draftId", "d1"},       {"accountId", "A"},           {"recipientsTo", json::array({"ann@pimo.test"})},
            {"recipientsCc", json::array()}, {"recipientsBcc", json::array()}, {"subject", "Venue for the offsite"},
            {"bodyText", "Both places are free on the 14th."}, {"bodyHtml", ""}, {"attachmentsJson", "[]"},
            {"createdAtMs", 0},      {"updatedAtMs", 0},           {"localRevision", 3},
            {"syncState", "synced"}};
  d.update(extra);
  return record<wire::ComposerDraft>(d);
}

struct Fixture {
  std::string name;
  json identities;
  std::function<std::shared_ptr<ui::ComposerModel>(std::shared_ptr<ui::ComposerRepository>, ui::Clock&)> make;
};

std::vector<Fixture> fixtures() {
  const json usual = json::array({identity("me", "me@pimo.test",
                                           {{"displayName", "Morgan Example"}, {"isPrimary", true},
                                            {"isDefaultCompose", true}, {"signatureHtml", "Morgan"}}),
                                  identity("team", "team@pimo.test", {{"sendStatus", "providerVerified"}})});
  using Repository = std::shared_ptr<ui::ComposerRepository>;
  std::vector<Fixture> out;
  out.push_back({"new", json::array(), [](Repository repository, ui::Clock& clock) {
                   return std::make_shared<ui::ComposerModel>(repository, ui::ComposerSeed::blank("A"), clock);
                 }});
  json replying = usual;
  replying.push_back(identity("old", "old@pimo.test", {{"sendStatus", "restricted"}}));
  out.push_back({"reply", replying, [](Repository repository, ui::Clock& clock) {
                   return std::make_shared<ui::ComposerModel>(repository, ui::ComposerSeed::reply("A", thread()), clock);
                 }});
  out.push_back({"conflicted", usual, [](Repository repository, ui::Clock& clock) {
                   return std::make_shared<ui::ComposerModel>(
                       repository, draft({{"syncState", "conflicted"}, {"conflictRole", "local"}}), clock);
                 }});
  out.push_back({"scheduled", usual, [](Repository repository, ui::Clock& clock) {
                   auto composer = std::make_shared<ui::ComposerModel>(repository, draft(json::object()), clock);
                   composer->setScheduledQueueID(QStringLiteral("q1"));
                   return composer;
                 }});
  out.push_back({"attachments", usual, [](Repository repository, ui::Clock& clock) {
                   auto composer = std::make_shared<ui::ComposerModel>(
                       repository, draft({{"recipientsTo", json::array({"ann@pimo.test", "bob@"})}}), clock);
                   composer->setAttachments(
                       {record<wire::SendAttachment>(
                            {{"filename", "venue-plan.pdf"}, {"mimeType", "application/pdf"}, {"sizeBytes", 482133}}),
                        record<wire::SendAttachment>({{"filename", "notes.txt"}, {"mimeType", "text/plain"}})});
                   composer->setState(ui::composer_state::Failed{QStringLiteral("The mail core is not running.")});
                   composer->setStatusMessage(QStringLiteral("Draft could not be saved."));
                   composer->setDeliveryUnknownQueueId(QStringLiteral("q2"));
                   return composer;
                 }});
  return out;
}

void runFor(std::chrono::milliseconds span) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

QJsonArray renderComposerFixtures(const QString& directory, const QString& appearance) {
  QJsonArray out;
  for (const Fixture& fixture : fixtures()) {
    ui::ManualClock clock;
    auto transport = std::make_shared<FixtureTransport>(
        std::map<std::string, json>{{"account.identities.list", {{"identities", fixture.identities}}}});
    auto repository = std::make_shared<ui::CoreComposerRepository>(client::CoreAPIClient(transport));
    auto composer = fixture.make(repository, clock);
    // The window as the composer scene makes it: a top-level holding the view.
    auto window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ui::ComposerView(composer, {}, window.get()));
    window->resize(ui::ComposerView::kIdealSize);
    window->show();
    // The identities load in the view's appear task.
    runFor(std::chrono::milliseconds(300));
    const QString png =
        QDir(directory).filePath(QStringLiteral("composer-%1-%2.png").arg(QString::fromStdString(fixture.name), appearance));
    if (!window->grab().toImage().save(png, "PNG")) return {};
    out.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(fixture.name)},
                           {QStringLiteral("png"), QFileInfo(png).fileName()}});
    // Nothing of a fixture is stored: the window goes without a save.
    composer->setIsDirty(false);
    window.reset();
    runFor(std::chrono::milliseconds(20));
  }
  return out;
}

QJsonArray renderComposerParts(const QString& directory, const QString& appearance) {
  QTemporaryDir folder;
  ui::UserDefaults defaults(folder.filePath(QStringLiteral("io.tesmor.pimo.conf")));
  ui::storeComposerTemplates({{QUuid::createUuid(), QStringLiteral("Project follow-up"), QStringLiteral("Follow-up"),
                               QStringLiteral("Checking in."), QString()},
                              {QUuid::createUuid(), QStringLiteral("Weekly note"), QString(), QStringLiteral("Notes"),
                               QString()}},
                             defaults);
  ui::ManualClock clock;
  auto transport = std::make_shared<FixtureTransport>(std::map<std::string, json>{});
  auto repository = std::make_shared<ui::CoreComposerRepository>(client::CoreAPIClient(transport));
  auto composer = std::make_shared<ui::ComposerModel>(repository, ui::ComposerSeed::blank("A"), clock);
  auto window = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(window.get());
  column->setContentsMargins(0, 0, 0, 0);
  ui::ComposerView::Options options;
  options.defaults = &defaults;
  auto* view = new ui::ComposerView(composer, std::move(options), window.get());
  column->addWidget(view);
  window->resize(ui::ComposerView::kIdealSize);
  window->show();
  runFor(std::chrono::milliseconds(100));

  QJsonArray out;
  auto save = [&](const QString& name, QWidget* widget) {
    const QString png = QDir(directory).filePath(QStringLiteral("composer-%1-%2.png").arg(name, appearance));
    const QImage image = widget->grab().toImage();
    if (!image.save(png, "PNG")) return false;
    out.append(QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("png"), QFileInfo(png).fileName()},
                           {QStringLiteral("w"), image.width()},
                           {QStringLiteral("h"), image.height()}});
    return true;
  };
  bool saved = save(QStringLiteral("toolbar"), view->formattingToolbar());
  QMenu* menu = view->formattingToolbar()->templatesMenu();
  view->formattingToolbar()->rebuildTemplatesMenu();
  menu->popup(QPoint(0, 0));
  runFor(std::chrono::milliseconds(50));
  saved = saved && save(QStringLiteral("templatesMenu"), menu);
  menu->hide();

  ui::ScheduleSendSheet schedule(clock, clock.wallNow().addSecs(3600), QTimeZone::systemTimeZone());
  schedule.show();
  ui::SaveMessageTemplateSheet name(QStringLiteral("weekly note "), {QStringLiteral("Weekly note")});
  name.show();
  ui::InsertLinkSheet link(QStringLiteral("https://"));
  link.show();
  runFor(std::chrono::milliseconds(50));
  saved = saved && save(QStringLiteral("scheduleSheet"), &schedule) && save(QStringLiteral("templateSheet"), &name) &&
          save(QStringLiteral("linkSheet"), &link);
  composer->setIsDirty(false);
  window.reset();
  runFor(std::chrono::milliseconds(20));
  return saved ? out : QJsonArray{};
}

}  // namespace pimo::inspect
