/*
 * Cuts a message into pieces of bounded length, sends them in order through one translation
 * session and joins the answers; a separate helper picks the list entry that best fits a language
 * identifier. Limits count user-perceived characters while QString counts UTF-16 units, so a table
 * of cluster offsets translates between the two. A bad length or a blank answer leaves as a thrown
 * error, so the caller gets the whole translation or none.
 */
#include "PimoMac/intelligence/MailTranslationRunner.h"

#include <QtCore/QTextBoundaryFinder>

#include <vector>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

MailIntelligenceError emptyText() {
  return MailIntelligenceError::invalidInput(tr("There is no message content to translate."));
}

MailIntelligenceError tooLong() {
  return MailIntelligenceError::invalidInput(
      tr("This conversation is too long to translate at once. Open a shorter conversation."));
}

// The code-unit offset where each grapheme cluster of text starts, and the
// text's length at the end.
std::vector<qsizetype> clusterBounds(const QString& text) {
  std::vector<qsizetype> bounds;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // toNextBoundary returns -1 past the end, which stops the loop. For a, CR LF, b the finished
  // table is 0, 1, 3, 4: three characters, the middle one two units wide.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) bounds.push_back(at);
  bounds.insert(bounds.begin(), 0);
  return bounds;
}

void throwIfCancelled(const CancellationToken& token) {
  if (token.isCancelled()) throw Cancelled();
}

}  // namespace

QStringList translationSegments(const QString& text, std::int64_t maximumCharacters) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw emptyText();
  const std::vector<qsizetype> bounds = clusterBounds(trimmed);
  const auto characters = static_cast<std::int64_t>(bounds.size()) - 1;
  if (characters > kMaximumTranslationCharacters || maximumCharacters < 1) throw tooLong();

  QStringList pieces;
  std::int64_t start = 0;  // the remainder's first character
  while (start < characters) {
    std::int64_t end = characters;
    if (characters - start > maximumCharacters) {
      end = start + maximumCharacters;
      // Backwards for a lone line feed after the window's first character.
      for (std::int64_t at = end - 1; at > start; --at) {
        const qsizetype from = bounds[static_cast<size_t>(at)];
        // A CR LF cluster is two units wide and fails the width test. With a maximum of 5, the
        // text a, b, LF, c, d, e, f, g is cut after the LF at index 2, and the five characters
        // left fit the last piece.
        if (bounds[static_cast<size_t>(at) + 1] - from == 1 && trimmed.at(from) == u'\n') {
          end = at + 1;
          break;
        }
      }
    }
    const qsizetype from = bounds[static_cast<size_t>(start)];
    pieces.append(trimmed.mid(from, bounds[static_cast<size_t>(end)] - from));
    // The end lies past the start in both cases because the maximum is at least 1, so the loop
    // finishes.
    start = end;
  }
  return pieces;
}

// The text and the session are taken by value, so the coroutine holds its own across each
// suspension.
Task<QString> translateInSegments(QString text, std::shared_ptr<TranslationSession> session,
                                  TranslationProgress progress) {
  const CancellationToken token = co_await currentTaskToken();
  throwIfCancelled(token);
  // Preparing comes before the text is checked, so an empty or overlong text is reported only
  // afterwards.
  co_await session->prepareTranslation();
  const QStringList pieces = translationSegments(text, kMaximumSegmentCharacters);
  const auto total = static_cast<std::int64_t>(pieces.size());
  QStringList results;
  for (std::int64_t completed = 0; completed < total; ++completed) {
    throwIfCancelled(token);
    if (progress) co_await progress(completed, total);
    QString translated = co_await session->translate(pieces.at(static_cast<qsizetype>(completed)));
    if (translated.trimmed().isEmpty()) {
      throw MailIntelligenceError::generationFailed(
          tr("This computer returned an empty translation. Please try again."));
    }
    results.append(std::move(translated));
  }
  throwIfCancelled(token);
  co_return results.join(QStringLiteral("\n\n"));
}

std::optional<QString> matchingLanguageIdentifier(const QString& identifier,
                                                  const QList<TranslationLanguage>& languages) {
  if (languages.isEmpty()) return std::nullopt;
  // The whole list is searched for an exact match first; otherwise an earlier entry with the same
  // language code would win over it.
  for (const TranslationLanguage& language : languages) {
    if (language.minimalIdentifier() == identifier) return language.minimalIdentifier();
  }
  const std::optional<QString> code = TranslationLanguage(identifier).languageCode();
  for (const TranslationLanguage& language : languages) {
    if (language.languageCode() == code) return language.minimalIdentifier();
  }
  for (const TranslationLanguage& language : languages) {
    if (language.languageCode() == QStringLiteral("en")) return language.minimalIdentifier();
  }
  return languages.first().minimalIdentifier();
}

}  // namespace pimo::ui
