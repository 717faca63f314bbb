// Turning the readable text of one message into its translation, piece by
// piece, over one TranslationSession.
//
//   QStringList pieces = translationSegments(text, kMaximumSegmentCharacters);  // throws
//   QString spanish = co_await translateInSegments(text, session, progress);
//
// Characters are user-perceived characters (grapheme clusters): a CR LF pair
// is one character and no line feed, so CR LF text has no cut points of its
// own. Every failure is a MailIntelligenceError whose description is the text
// a person reads; a cancelled run throws Cancelled. Nothing partial is kept.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/TranslationBackend.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

inline constexpr std::int64_t kMaximumSegmentCharacters = 2000;
inline constexpr std::int64_t kMaximumTranslationCharacters = 80000;

// The pieces of the trimmed text, in order, never empty; together they are
// exactly the trimmed text. A piece ends just after the last line feed of
// its window that is not the window's first character, else after exactly
// maximumCharacters characters. Throws invalidInput for an empty text, or for
// one over 80,000 characters or a maximum below 1.
QStringList translationSegments(const QString& text, std::int64_t maximumCharacters);

// Awaited before each piece is sent: pieces done (the index of the piece
// about to go) and the number of pieces.
using TranslationProgress = std::function<Task<void>(std::int64_t completed, std::int64_t total)>;

// Prepares the session, then translates the pieces one at a time and joins
// the translations with a blank line. Cancellation is tested before
// preparing, before each piece and after the last one. A translation that is
// blank fails the run with generationFailed; the session's own errors pass
// through unchanged.
Task<QString> translateInSegments(QString text, std::shared_ptr<TranslationSession> session,
                                  TranslationProgress progress);

// The minimal identifier of the language of `languages` that stands for
// `identifier`: an exact minimal identifier, else the first of the same
// language code, else the first English, else the first. None only for an
// empty list.
std::optional<QString> matchingLanguageIdentifier(const QString& identifier,
                                                  const QList<TranslationLanguage>& languages);

}  // namespace pimo::ui
