// The file name an attachment is saved under, from the name its mail gives
// (outside input): one entry of the chosen folder, numbered by the
// attachment's place in its message so two of one name do not meet.
//
//   sanitizedAttachmentFilename("a/b:c.txt", 2);   // "3-a-b-c.txt"
//   sanitizedAttachmentFilename("  ", 0);          // "attachment-1"
//
// Pure; any thread.
#pragma once

#include <QtCore/QString>

namespace pimo::ui {

// "/", ":" and NUL become "-", white space at the ends goes, and the
// number (index + 1) and "-" lead; a blank name is "attachment-" and the
// number.
QString sanitizedAttachmentFilename(const QString& filename, int index);

}  // namespace pimo::ui
