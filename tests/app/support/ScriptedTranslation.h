// A scripted translator for the translation views' tests: a backend whose
// language list, pair availability and sessions a test sets, and sessions
// that answer each piece with "EN:" and the piece, one of them after a
// second on the manual clock.
//
//   ScriptedBackend backend(clock);
//   backend.statuses = {{"de>en", TranslationAvailability::installed}};
//   backend.slowPiece = 1;              // the second piece waits
#pragma once

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/LanguageRecognizer.h"
#include "PimoMac/intelligence/TranslationBackend.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/Task.h"

namespace pimo::test {

using ui::Cancelled;
using ui::CancellationToken;
using ui::currentTaskToken;
using ui::LanguageRecognizer;
using ui::ManualClock;
using ui::Task;
using ui::TranslationAvailability;
using ui::TranslationConfiguration;
using ui::TranslationLanguage;
using ui::TranslationSession;

// Answers each piece with "EN:" and the piece; the piece `slowPiece` waits a
// second on the clock first.
class EchoSession : public ui::TranslationSession {
 public:
  explicit EchoSession(ManualClock& clock) : clock_(clock) {}
  Task<void> prepareTranslation() override { co_return; }
  Task<QString> translate(QString piece) override {
    const qsizetype index = sent.size();
    sent.append(piece);
    if (index == slowPiece) {
      const CancellationToken token = co_await currentTaskToken();
      if (!co_await clock_.sleepFor(std::chrono::seconds(1), token)) throw Cancelled();
    }
    co_return QStringLiteral("EN:") + piece;
  }
  QStringList sent;
  qsizetype slowPiece = -1;

 private:
  ManualClock& clock_;
};

class ScriptedBackend : public ui::TranslationBackend {
 public:
  explicit ScriptedBackend(ManualClock& clock) : clock_(clock) {}
  Task<QList<TranslationLanguage>> supportedLanguages() override {
    ++listings;
    if (holdLanguages) {
      const CancellationToken none;
      const bool slept = co_await clock_.sleepFor(std::chrono::seconds(1), none);
      static_cast<void>(slept);
    }
    co_return supported;
  }
  Task<TranslationAvailability> availability(TranslationLanguage source, TranslationLanguage target) override {
    co_return statuses.value(source.minimalIdentifier() + u'>' + target.minimalIdentifier(),
                             TranslationAvailability::unsupported);
  }
  std::shared_ptr<TranslationSession> makeSession(const TranslationConfiguration&) override {
    auto session = std::make_shared<EchoSession>(clock_);
    session->slowPiece = slowPiece;
    sessions.append(session);
    return session;
  }

  QList<TranslationLanguage> supported{TranslationLanguage("de"), TranslationLanguage("en"), TranslationLanguage("es")};
  QHash<QString, TranslationAvailability> statuses{{"de>en", TranslationAvailability::installed},
                                                   {"en>es", TranslationAvailability::installed}};
  bool holdLanguages = false;
  qsizetype slowPiece = -1;
  int listings = 0;
  QList<std::shared_ptr<EchoSession>> sessions;

 private:
  ManualClock& clock_;
};

// A recognizer that finds `identifier` in any text (none: nothing).
inline LanguageRecognizer recognizes(std::optional<QString> identifier) {
  return [identifier](const QString&) -> std::optional<TranslationLanguage> {
    if (!identifier) return std::nullopt;
    return TranslationLanguage(*identifier);
  };
}

}  // namespace pimo::test
