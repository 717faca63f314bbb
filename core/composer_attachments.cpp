#include "core/composer_attachments.h"

namespace pimo::composer_attachments {

const record::Schema<ComposerAttachment>& record_schema(record::Tag<ComposerAttachment>) {
  static const record::Schema<ComposerAttachment> schema{
      "ComposerAttachment",
      {record::required("filename", &ComposerAttachment::filename),
       record::required("mimeType", &ComposerAttachment::mime_type),
       record::optional("sizeBytes", &ComposerAttachment::size_bytes),
       record::optional("contentBase64", &ComposerAttachment::content_base64, record::omit_when_absent),
       record::optional("blobSha256", &ComposerAttachment::blob_sha256, record::omit_when_absent)},
      record::strict};
  return schema;
}

std::string canonical_json(const std::vector<ComposerAttachment>& attachments) {
  return record::to_text(attachments);
}

record::Result<std::vector<ComposerAttachment>> read_attachment_list(std::string_view text) {
  return record::read<std::vector<ComposerAttachment>>(text);
}

record::Result<std::vector<ComposerAttachment>> read_attachment_list(const nlohmann::json& value) {
  return record::from_value<std::vector<ComposerAttachment>>(value);
}

}  // namespace pimo::composer_attachments
