#include "PimoMac/intelligence/LanguageRecognizer.h"

#include <cstdio>  // compact_lang_det.h uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

namespace pimo::ui {

std::optional<TranslationLanguage> recognizedLanguage(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  CLD2::Language languages[3];
  int percents[3];
  double scores[3];
  int textBytes = 0;
  bool reliable = false;
  int validPrefix = 0;
  // The summary call, not DetectLanguage: that one answers English for a
  // text without any language.
  const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
      utf8.constData(), static_cast<int>(utf8.size()), true, &hints, 0, languages, percents, scores, nullptr,
      &textBytes, &reliable, &validPrefix);
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
  const char* code = CLD2::LanguageCode(language);
  if (code == nullptr || *code == '\0') return std::nullopt;
  return TranslationLanguage(QString::fromLatin1(code));
}

}  // namespace pimo::ui
