// Reads the people of vCard 3.0 and 4.0 text (RFC 2426, RFC 6350): for each
// card its formatted name (FN), its organisation (the first component of
// ORG) and its e-mail addresses (every EMAIL, in the card's order).
//
//   for (const VCard& card : readVCards(bytes)) use(card.formattedName, card.emails);
//
// A pure function over bytes, without Qt, so that it is table-tested and
// fuzzed alone. Lines end in CRLF or LF; a line that starts with a space or
// a tab continues the one before (folding). Property names are matched
// without regard to case and may carry a group ("item1.EMAIL"); a colon
// inside a quoted parameter value does not end the parameters. Text values
// are unescaped ("\n" and "\N" a line feed, "\," "\;" "\\" the character).
// Lines outside BEGIN:VCARD ... END:VCARD are ignored, and so is a card
// nested inside another; a card cut short by the end of the input still
// counts. The bytes are passed through as they are (UTF-8 by the formats'
// rule); the caller decodes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pimo::ui {

struct VCard {
  std::string formattedName;  // FN, unescaped; empty when absent
  std::string organization;   // the first component of ORG, unescaped
  std::vector<std::string> emails;  // unescaped and trimmed, empty ones left out
  bool operator==(const VCard&) const = default;
};

std::vector<VCard> readVCards(std::string_view bytes);

}  // namespace pimo::ui
