// A recognition callback that reads the text layer of a PDF: the text of
// its first 16 pages in physical layout, nothing for a document without a
// text layer (or one that is no PDF). The core never registers it itself:
// the CLI's "register-text-layer" and the tests do, and the application's
// own callback uses it for its text-layer step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pimo::invoice::pdf_text_layer {

inline constexpr int kMaxPages = 16;

// The text of the layer; none when the file is no readable PDF or its first
// pages hold no text beyond white space.
std::optional<std::string> read_text_layer(const std::filesystem::path& path);

// The callback form (a malloc'ed text the core frees, or null).
char* recognize(const char* document_path);

// Registers `recognize` as the process's recognition callback; true when
// this call registered it.
bool register_text_layer();

}  // namespace pimo::invoice::pdf_text_layer
