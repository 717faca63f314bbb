// Translation on this computer through apertium, the translator Debian
// ships: the installed language pairs are apertium's mode files
// ("eng-spa.mode" in its modes folder: English to Spanish), and a session
// keeps one apertium pipeline running for its whole run, each piece written
// followed by NUL and its reply read up to the NUL.
//
//   ApertiumTranslationBackend backend(clock);
//   auto session = backend.makeSession(configuration);
//   co_await session->prepareTranslation();    // starts the pipeline
//   QString text = co_await session->translate(piece);
//
// Mail text reaches the pipeline only on its standard input, in apertium's
// stream form (ApertiumStream.h); the pipeline is Debian's own for the pair,
// named only from the installed list. A pipeline that ends, or output nobody
// asked for, ends the run with an error; ending or
// destroying the session, or cancelling its task, stops the pipeline. There is
// no installation from the application: a pair is installed or unsupported.
// Without apertium the list of languages is empty.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/TranslationBackend.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

struct ApertiumPair {
  QString name;  // the mode's name: "eng-spa"
  TranslationLanguage source;
  TranslationLanguage target;
};

// The pairs of the mode files in folder, sorted by name; a mode whose name is
// not two language codes joined by "-" (a variant such as "spa-eng_US") is
// left out. Reads the folder: call it off the GUI thread.
QList<ApertiumPair> installedApertiumPairs(const QString& modesFolder);
// The environment a pipeline runs in: the application's, its locale
// settings replaced by LC_ALL=C.UTF-8.
QProcessEnvironment apertiumEnvironment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
// An apertium language code as an identifier ("eng" → "en", "spa" → "es");
// a code it does not know stays as it is.
QString apertiumLanguageIdentifier(const QString& code);

class ApertiumTranslationBackend : public QObject, public TranslationBackend {
 public:
  // modesFolder: Debian's (/usr/share/apertium/modes) unless a test gives
  // its own.
  explicit ApertiumTranslationBackend(Clock& clock, QObject* parent = nullptr);
  ApertiumTranslationBackend(Clock& clock, QString modesFolder, QObject* parent = nullptr);

  Task<QList<TranslationLanguage>> supportedLanguages() override;
  Task<TranslationAvailability> availability(TranslationLanguage source, TranslationLanguage target) override;
  std::shared_ptr<TranslationSession> makeSession(const TranslationConfiguration& configuration) override;

  // How many pipelines this backend's sessions have started.
  int processesStarted() const { return processesStarted_; }

 private:
  friend class ApertiumTranslationSession;
  Task<QList<ApertiumPair>> pairs();

  Clock& clock_;
  QString modesFolder_;
  int processesStarted_ = 0;
};

}  // namespace pimo::ui
