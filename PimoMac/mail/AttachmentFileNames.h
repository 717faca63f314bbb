// The names attachments are saved under. A sender chooses an attachment's
// name, so none of these may leave the folder it is saved into or name a
// folder: "/" and ":" and NUL are replaced, the name is trimmed, and an
// empty name (or "." and "..") gets a stand-in.
//
//   sanitizedAttachmentFilename("a/b:c.txt", 2)   // "3-a-b-c.txt" (one attachment, numbered)
//   batchAttachmentFileName(" ../x ")         // ".._x" (saving all of a thread's)
//   numberedFileName("report.pdf", 2)         // "report (2).pdf" (the next free name)
//
// All are pure and cannot fail.
#pragma once

#include <QtCore/QString>

namespace pimo::ui {

// The index-th attachment's name ("attachment-N" when blank), numbered from 1.
QString sanitizedAttachmentFilename(const QString& filename, int index);
// An attachment's name when every attachment of a thread is saved into one
// folder ("attachment" when blank, "." or "..").
QString batchAttachmentFileName(const QString& filename);
// A saved name with " (n)" before its extension: after the last dot, a
// leading dot not counting, as a file manager sees it.
QString numberedFileName(const QString& name, qint64 n);

}  // namespace pimo::ui
