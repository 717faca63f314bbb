// English plural forms of the application's counted texts.
//
// The catalogue's keys are the English texts with "%lld" for each count
// ("%lld conversations"); they read right for every count but one. This table
// gives, for each counted key, the words that change when a count is 1: the
// phrase after that count's placeholder and what it becomes ("conversations"
// -> "conversation"). format() applies it while English is installed; the
// Chinese catalogue has one form for every count.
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

// The English text of key for arguments whose bit i of `ones` says argument i
// is the integer 1; the key itself when no phrase changes.
QString englishPluralText(const QString& key, std::uint64_t ones);

}  // namespace pimo::ui
