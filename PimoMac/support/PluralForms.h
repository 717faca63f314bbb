// English plural forms of the application's counted texts.
//
// The catalogue's keys are the English texts with "%lld" for each count
// ("%lld conversations"); most read right for every count but one. This
// table gives, for each counted key, the words that change with the count:
// the phrase after that count's placeholder and what it becomes when the
// count is 1 ("conversations" -> "conversation"); a key that leaves the
// number open ("message(s) are", written with the plural's verb) reads
// without the brackets for any other count ("messages are"). format() applies it while English is installed; the Chinese
// catalogue has one form for every count.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <span>

namespace pimo::ui {

struct PluralPhrase {
  int argument;           // index among format()'s arguments (texts count too)
  const char* phrase;     // as the key writes it, after that argument's placeholder
  const char* singular;   // what it reads when the argument is 1
};

struct PluralRule {
  const char* key;
  std::span<const PluralPhrase> phrases;
};

// Every rule, for tests that hold the table against the keys it names.
std::span<const PluralRule> englishPluralRules();

// The English text of key for arguments whose bit i of `counts` says
// argument i is an integer and bit i of `ones` that it is 1; the key itself
// when no phrase changes.
QString englishPluralText(const QString& key, std::uint64_t ones, std::uint64_t counts);

}  // namespace pimo::ui
