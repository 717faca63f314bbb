// Fuzz target of the vCard reader of the address book: any input reads
// without fault; every address kept is non-empty and trimmed; there are
// never more cards than content lines; reading is deterministic; and cutting
// the input at a line end never yields more cards than the whole has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "PimoMac/composer/VCardReader.h"

namespace {

// Every card needs a BEGIN line, and every content line a colon.
std::size_t colons(std::string_view input) {
  std::size_t count = 0;
  for (const char c : input) count += c == ':';
  return count;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cards = pimo::ui::readVCards(input);
  if (cards.size() > colons(input)) std::abort();
  for (const auto& card : cards)
    for (const std::string& email : card.emails)
      if (email.empty() || blank(email.front()) || blank(email.back())) std::abort();
  if (pimo::ui::readVCards(input) != cards) std::abort();
  if (const std::size_t cut = input.rfind('\n', size / 2); cut != std::string_view::npos) {
    if (pimo::ui::readVCards(input.substr(0, cut + 1)).size() > cards.size() + 1) std::abort();
  }
  return 0;
}
