// The archive folder setting of the invoice library, stored as JSON text in
// invoice_system_kv under "archive-folder:" and the destination's name; the
// text null means no folder is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"

namespace pimo::invoice::archive {

inline constexpr std::string_view kFolderKeyPrefix = "archive-folder:";

struct Folder {
  // Absolute path of the archive folder.
  std::string path;
  // The folder's identity (device and inode numbers) as the archive computes
  // it, to notice a changed folder.
  std::string identity;
  bool operator==(const Folder&) const = default;
};
const record::Schema<Folder>& record_schema(record::Tag<Folder>);

// Reads the stored text: null gives no folder.
record::Result<std::optional<Folder>> read_folder(std::string_view stored);
// The stored text of a folder (compact, field order).
std::string folder_json(const Folder& folder);

}  // namespace pimo::invoice::archive
