#include "core/invoice/archive.h"

namespace pimo::invoice::archive {

const record::Schema<Folder>& record_schema(record::Tag<Folder>) {
  static const auto& schema = *new record::Schema<Folder>{
      "Folder", {record::required("path", &Folder::path), record::required("identity", &Folder::identity)}};
  return schema;
}

record::Result<std::optional<Folder>> read_folder(std::string_view stored) {
  return record::read_optional<Folder>(stored);
}

std::string folder_json(const Folder& folder) { return record::to_text(folder); }

}  // namespace pimo::invoice::archive
