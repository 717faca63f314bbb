// pimo-inspect's mail-html mode (tools/pimo_inspect.cpp describes it).
#pragma once

#include <QtCore/QString>

#include <optional>
#include <string>
#include <vector>

namespace pimo::inspect {

struct MailHTMLOptions {
  enum class Action { none, trustSender, allowMessage };
  QString file;
  bool allowRemote = false;
  QString sender;
  QString account;
  std::optional<QString> messageID;
  QString subject;
  std::optional<QString> reviewReason;
  bool reader = false;
  int width = 720;
  QString inlineDirectory;
  bool dark = false;
  Action action = Action::none;
  bool window = false;
  int waitMs = 1500;
};

// args as main's: args[1] is "mail-html", args[2] the FILE.
std::optional<MailHTMLOptions> parseMailHTML(const std::vector<std::string>& args, std::string& error);
int runMailHTML(int argc, char** argv, const MailHTMLOptions& options);

}  // namespace pimo::inspect
