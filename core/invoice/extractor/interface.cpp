#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor {

DraftSource DraftSource::file(std::optional<std::string_view> name, std::string_view fallback) {
  if (name) return DraftSource{FileUri{"file://" + std::string(*name)}};
  return DraftSource{FileUri{std::string(fallback)}};
}

ExtractError ExtractError::xml_entity(std::string_view entity_error) {
  return parse("XML entity decode: " + std::string(entity_error));
}

ExtractError ExtractError::zip_entry(std::string_view name, std::string_view zip_error) {
  return parse("zip entry " + std::string(name) + ": " + std::string(zip_error));
}

std::string ExtractError::display() const {
  switch (kind_) {
    case Kind::InvalidInput: return "invalid input: " + text_;
    case Kind::Unsupported: return "unsupported: " + text_;
    case Kind::Io: return "io: " + text_;
    case Kind::Parse: return "parse: " + text_;
  }
  return "parse: " + text_;
}

}  // namespace pimo::invoice::extractor
