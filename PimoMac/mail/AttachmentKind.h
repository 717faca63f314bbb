// What the reading pane shows of one attachment before it is opened: the
// symbol and tone of its kind, its size text, whether the in-app preview can
// show it, and the list the preview steps through.
//
//   const AttachmentKind kind = attachmentKind(attachment);   // {"doc.richtext", error}
//   if (isPreviewableAttachment(attachment)) { ... }
//   auto list = previewAttachmentList(detail.attachments, chosen);  // list + start
#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

// The colour role of a kind symbol; the view maps it to its palette.
enum class AttachmentTone { accent, success, error, secondary };

struct AttachmentKind {
  QString symbol;
  AttachmentTone tone = AttachmentTone::secondary;
  bool operator==(const AttachmentKind&) const = default;
};

// By MIME type (lower-cased) and file name extension, first match wins:
// pdf "doc.richtext", spreadsheets "tablecells", presentations
// "rectangle.stack", anything else "doc".
AttachmentKind attachmentKind(const wire::MailAttachment& attachment);

// The byte count in the locale's file-size form, else the size label the
// core gave, else "Attachment".
QString attachmentSizeText(const wire::MailAttachment& attachment);

// Both ids the core needs to fetch the attachment are present.
bool isDownloadableAttachment(const wire::MailAttachment& attachment);

// The preview shows PDFs ("application/pdf" or ".pdf") and the pictures this
// build decodes: "image/" types and the png, jpg, jpeg, gif, tiff, webp
// extensions. HEIC has no decoder here and opens in the default application.
bool isPreviewableAttachment(const wire::MailAttachment& attachment);

// The attachment's accessibility name: "threadDetail.attachment." and its id,
// or its file name when it has no id.
QString attachmentAccessibleID(const wire::MailAttachment& attachment);

struct PreviewAttachmentList {
  std::vector<wire::MailAttachment> attachments;
  int startIndex = 0;
};

// The previewable, downloadable attachments of the thread in the mailbox's
// attachment order, and the position of the chosen one; none when the chosen
// one is not among them. An empty thread list stands for the chosen one alone.
std::optional<PreviewAttachmentList> previewAttachmentList(const std::vector<wire::MailAttachment>& thread,
                                                           const wire::MailAttachment& chosen);

}  // namespace pimo::ui
