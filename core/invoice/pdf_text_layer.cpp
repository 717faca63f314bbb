#include "core/invoice/pdf_text_layer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/process_state.h"

namespace pimo::invoice::pdf_text_layer {
namespace {

// poppler reports damaged files on stderr by default; a damaged invoice is
// an ordinary input here.
void quiet_poppler() {
  static const bool once = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)once;
}

}  // namespace

std::optional<std::string> read_text_layer(const std::filesystem::path& path) {
  quiet_poppler();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc || doc->is_locked()) return std::nullopt;
  std::string out;
  bool any = false;
  int pages = std::min(doc->pages(), kMaxPages);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto bytes = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    if (i > 0) out += '\n';
    out.append(bytes.begin(), bytes.end());
    for (char c : bytes)
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

char* recognize(const char* document_path) {
  if (document_path == nullptr) return nullptr;
  auto text = read_text_layer(document_path);
  if (!text) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text->size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text->data(), text->size());
  out[text->size()] = '\0';
  return out;
}

bool register_text_layer() { return process_state::register_text_recognition(&recognize); }

}  // namespace pimo::invoice::pdf_text_layer
