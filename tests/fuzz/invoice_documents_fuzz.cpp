// Fuzz target of the invoice document readers: the format test, the ZIP
// unpack and the XML decoding never fail on any input, keep their limits,
// and agree with each other (every unpacked member has the format `format`
// gives its bytes; decoded XML is valid UTF-8 within the size limit; the
// entity decoder's output never grows past its input by more than a
// character reference can). Every member name that comes out is UTF-8,
// whatever bytes the archive's directory holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/invoice/documents.h"
#include "core/text.h"

namespace docs = pimo::invoice::documents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto kind = docs::format(input);
  if (kind && *kind != "pdf" && *kind != "image" && *kind != "ofd" && *kind != "xml") std::abort();
  (void)docs::mime(kind.value_or(""), input);
  if (auto members = docs::unpack_zip(input)) {
    if (members->empty()) std::abort();
    std::size_t total = 0;
    for (const auto& m : *members) {
      total += m.bytes.size();
      if (m.bytes.size() > docs::kMaxDocumentBytes || docs::format(m.bytes) != m.format) std::abort();
      if (!docs::is_safe_member_name(m.name) || !pimo::text::is_valid_utf8(m.name)) std::abort();
    }
    if (total > docs::kMaxZipTotalBytes) std::abort();
  }
  if (auto names = docs::zip_raw_member_names(input)) {
    if (names->size() > docs::kMaxZipEntries) std::abort();
    for (const auto& raw : *names)
      if (!pimo::text::is_valid_utf8(docs::member_display_name(raw))) std::abort();
  }
  if (auto text = docs::decode_xml_text(input)) {
    if (text->size() > docs::kMaxDocumentBytes || !pimo::text::is_valid_utf8(*text)) std::abort();
    (void)docs::walk_xml(*text, [](const docs::XmlEvent& event) {
      if (event.kind == docs::XmlEvent::Kind::text)
        if (auto decoded = docs::decode_xml_entities(event.raw_text); decoded && decoded->size() > event.raw_text.size())
          std::abort();
      return true;
    });
  }
  return 0;
}
