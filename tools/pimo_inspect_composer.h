// pimo-inspect components: the composer window drawn over fixture composers
// (tools/pimo_inspect.cpp calls it beside the components gallery).
#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace pimo::client {
class CoreTransport;
}

namespace pimo::inspect {

// A core that answers each method of `answers` with its data and refuses
// every other one (the fixtures of the inspect renderings).
std::shared_ptr<client::CoreTransport> makeFixtureTransport(std::map<std::string, nlohmann::json> answers);

// Renders one composer window (760×640) per fixture in the current
// appearance to DIR/composer-<fixture>-<appearance>.png: "new" (no sending
// identities), "reply" (identities, a restricted one, and the message of the
// chosen address), "conflicted", "scheduled", and "attachments" (two files,
// a failed save, a malformed address and an unknown delivery). Answers the
// fixtures as [{"name","png"}], or an empty list when a picture could not
// be written.
QJsonArray renderComposerFixtures(const QString& directory, const QString& appearance);

// Renders the composer's formatting toolbar, its templates menu (two saved
// templates) and its three sheets (Schedule Send, Save as Template with the
// replace notice, Insert Link at "https://") in the current appearance to
// DIR/composer-<part>-<appearance>.png, parts "toolbar", "templatesMenu",
// "scheduleSheet", "templateSheet" and "linkSheet". Answers
// [{"name","png","w","h"}], or an empty list when a picture could not be
// written.
QJsonArray renderComposerParts(const QString& directory, const QString& appearance);

}  // namespace pimo::inspect
