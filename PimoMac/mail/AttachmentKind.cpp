/*
 * Works out how an attachment is shown and whether it can be previewed, from its record alone.
 * Type and extension are lower-cased before comparison, and either can decide, since a mail may
 * give only one of them usefully. The preview list combines the download and preview tests as its
 * filter, then sorts and locates the chosen attachment.
 */
#include "PimoMac/mail/AttachmentKind.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <algorithm>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {
namespace {

QString lowerMime(const wire::MailAttachment& attachment) {
  return attachment.mimeType ? QString::fromStdString(*attachment.mimeType).toLower() : QString();
}

QString lowerExtension(const wire::MailAttachment& attachment) {
  // suffix() is the text after the last dot: "a.tar.GZ" gives "gz", and a name without a dot gives
  // an empty string.
  return QFileInfo(QString::fromStdString(attachment.filename)).suffix().toLower();
}

bool oneOf(const QString& value, std::initializer_list<const char*> options) {
  return std::any_of(options.begin(), options.end(), [&](const char* option) { return value == QLatin1String(option); });
}

}  // namespace

AttachmentKind attachmentKind(const wire::MailAttachment& attachment) {
  const QString mime = lowerMime(attachment);
  const QString extension = lowerExtension(attachment);
  if (mime.contains(QLatin1String("pdf")) || extension == QLatin1String("pdf"))
    return {QStringLiteral("doc.richtext"), AttachmentTone::error};
  // "sheet" matches the OpenXML spreadsheet type; "application/vnd.ms-excel" lacks the word and
  // depends on the extension.
  if (mime.contains(QLatin1String("sheet")) || oneOf(extension, {"xls", "xlsx", "csv"}))
    return {QStringLiteral("tablecells"), AttachmentTone::success};
  if (mime.contains(QLatin1String("presentation")) || oneOf(extension, {"ppt", "pptx", "key"}))
    return {QStringLiteral("rectangle.stack"), AttachmentTone::accent};
  return {QStringLiteral("doc"), AttachmentTone::secondary};
}

QString attachmentSizeText(const wire::MailAttachment& attachment) {
  // Tests presence, not value, so a known size of 0 is still formatted as a size.
  if (attachment.sizeBytes) return QLocale().formattedDataSize(*attachment.sizeBytes);
  if (attachment.sizeLabel) return QString::fromStdString(*attachment.sizeLabel);
  return tr("Attachment");
}

bool isDownloadableAttachment(const wire::MailAttachment& attachment) {
  return attachment.attachmentId.has_value() && attachment.messageId.has_value();
}

bool isPreviewableAttachment(const wire::MailAttachment& attachment) {
  // Compared as stored: a type with parameters counts through "image/" or
  // the extension only.
  const QString mime = attachment.mimeType ? QString::fromStdString(*attachment.mimeType).toLower() : QString();
  const QString extension = lowerExtension(attachment);
  // Must precede the "image/" test, which would accept HEIC. Either sign refuses: "photo.heic"
  // sent as "image/jpeg" is not previewed.
  if (mime == QLatin1String("image/heic") || mime == QLatin1String("image/heif") ||
      oneOf(extension, {"heic", "heif"}))
    return false;
  if (mime == QLatin1String("application/pdf") || mime.startsWith(QLatin1String("image/"))) return true;
  return oneOf(extension, {"pdf", "png", "jpg", "jpeg", "gif", "tiff", "webp"});
}

QString attachmentAccessibleID(const wire::MailAttachment& attachment) {
  return QStringLiteral("threadDetail.attachment.") +
         QString::fromStdString(attachment.attachmentId ? *attachment.attachmentId : attachment.filename);
}

std::optional<PreviewAttachmentList> previewAttachmentList(const std::vector<wire::MailAttachment>& thread,
                                                           const wire::MailAttachment& chosen) {
  PreviewAttachmentList list;
  const std::vector<wire::MailAttachment> source = thread.empty() ? std::vector{chosen} : thread;
  for (const wire::MailAttachment& attachment : source)
    if (isDownloadableAttachment(attachment) && isPreviewableAttachment(attachment))
      list.attachments.push_back(attachment);
  // Stable, so attachments that compare equal keep their thread order.
  std::stable_sort(list.attachments.begin(), list.attachments.end(), attachmentComesBefore);
  // Searched after filtering and sorting, because the index must refer to the final list. The
  // whole record is compared; among identical entries the first is taken.
  const auto found = std::find(list.attachments.begin(), list.attachments.end(), chosen);
  if (found == list.attachments.end()) return std::nullopt;
  list.startIndex = int(found - list.attachments.begin());
  return list;
}

}  // namespace pimo::ui
