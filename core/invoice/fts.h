// The texts of the invoice full-text index. The index's tokenizer splits at
// spaces and punctuation but keeps a run of Chinese characters as one token,
// so Chinese names are stored as their words (every dictionary word,
// overlapping, separated by single spaces) and a query is cut into its most
// likely words, each a quoted phrase, all of them required.
#pragma once

#include <string>
#include <string_view>

namespace pimo::invoice::fts {

// The text stored in a text column of invoices_fts: empty stays empty, ASCII
// stays as it is, anything else is the segmenter's full cut joined by spaces.
std::string prepare_for_fts(std::string_view text);

// The MATCH expression of a user's query (always bound as a parameter):
// - white space around it is dropped, and nothing left gives "";
// - a text with a double quote is the user's own expression, unchanged (it
//   may be malformed; the search tells a syntax error from a store failure);
// - fewer than three characters, or ASCII only: one quoted phrase;
// - otherwise the precise cut's words, each quoted, joined with " AND ".
std::string prepare_query(std::string_view text);

// Whether the text is made only of ASCII characters.
bool is_ascii(std::string_view text);

}  // namespace pimo::invoice::fts
