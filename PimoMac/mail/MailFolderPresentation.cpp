/*
 * Gives each folder id what a sidebar row needs. An id found in the fixed table takes its symbol,
 * translated title and position from there, and any other id falls through to a generic entry. The
 * comparison function then orders rows by that position.
 */
#include "PimoMac/mail/MailFolderPresentation.h"

#include <array>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

struct SystemFolder {
  const char* id;
  const char* title;
  const char* symbol;
};

// A row's index becomes its folder's sortOrder, so moving or inserting a row reorders the sidebar.
constexpr std::array<SystemFolder, 7> kSystemFolders{{
    {"inbox", "Inbox", "tray.full"},
    {"starred", "Starred", "star"},
    {"sent", "Sent", "paperplane"},
    {"drafts", "Drafts", "doc"},
    {"archive", "Archive", "archivebox"},
    {"spam", "Junk", "exclamationmark.octagon"},
    {"trash", "Trash", "trash"},
}};

// Each word's first letter in upper case, the others in lower case; a word
// begins after anything that is not a letter or a digit.
QString capitalisedWords(const QString& text) {
  QString result = text.toLower();
  bool wordStart = true;
  for (qsizetype i = 0; i < result.size(); ++i) {
    const QChar c = result.at(i);
    if (c.isLetterOrNumber()) {
      // A digit also uses up the word start, so "work-2DO" becomes "Work-2do".
      if (wordStart) result[i] = c.toUpper();
      wordStart = false;
    } else if (!c.isMark()) {
      wordStart = true;
    }
  }
  return result;
}

}  // namespace

MailFolderPresentation::MailFolderPresentation(QString id, const std::optional<QString>& displayName)
    : folderID(std::move(id)) {
  for (std::size_t i = 0; i < kSystemFolders.size(); ++i) {
    if (folderID == QLatin1String(kSystemFolders[i].id)) {
      title = tr(kSystemFolders[i].title);
      systemImage = QLatin1String(kSystemFolders[i].symbol);
      sortOrder = static_cast<int>(i);
      return;
    }
  }
  title = displayName ? *displayName : capitalisedWords(folderID);
  systemImage = QStringLiteral("folder");
  sortOrder = 100;
}

bool folderPresentationComesBefore(const MailFolderPresentation& a, const MailFolderPresentation& b) {
  if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
  // Folders outside the table tie at 100, so the id decides, by UTF-16 code unit: "Zoo" comes
  // before "apple".
  return a.folderID < b.folderID;
}

}  // namespace pimo::ui
