// How a folder of an account is shown: its symbol, its title and its place
// among the account's folders. The system folders have fixed symbols,
// localised titles and places 0 to 6; every other folder or label keeps the
// provider's name (or its capitalised id) with the generic folder symbol at
// place 100.
//
//   const MailFolderPresentation p("spam", std::nullopt);   // "Junk", "exclamationmark.octagon", 5
//   MailFolderPresentation("imap:Work", "Work").sortOrder;  // 100
//
// Pure; GUI thread only for the localised titles.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

struct MailFolderPresentation {
  QString folderID;
  QString title;
  QString systemImage;
  int sortOrder = 100;

  // The id is compared exactly (case-sensitive, untrimmed); for a system
  // folder the display name is ignored. Otherwise the display name is the
  // title even when empty, and without one the id with each word's first
  // letter in upper case and the rest in lower case.
  MailFolderPresentation(QString folderID, const std::optional<QString>& displayName);

  bool operator==(const MailFolderPresentation&) const = default;
};

// Sidebar order: sortOrder, then folder id.
bool folderPresentationComesBefore(const MailFolderPresentation& a, const MailFolderPresentation& b);

}  // namespace pimo::ui
