// The language a text is written in, recognised on this computer by CLD2
// (Debian's libcld2).
//
//   recognizedLanguage("Das Haus ist rot und der Garten ist groß.")   // "de"
//   recognizedLanguage("12345 !!!")                                    // none
//
// The dominant language of the whole text, as a TranslationLanguage of
// CLD2's code ("en", "zh", "zh-Hant"); none when CLD2 finds no language in
// it. Pure; any thread; about a millisecond for a long mail.
#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include "PimoMac/intelligence/TranslationBackend.h"

namespace pimo::ui {

std::optional<TranslationLanguage> recognizedLanguage(const QString& text);

// How the translation model recognises its source; tests give their own.
using LanguageRecognizer = std::function<std::optional<TranslationLanguage>(const QString& text)>;

}  // namespace pimo::ui
