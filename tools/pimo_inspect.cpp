// pimo-inspect: a test and support tool beside pimo-core-cli. It renders
// parts of the application headless (offscreen platform, no display) and
// writes what it drew, for tests and for people to look at. Installed
// nowhere; the user's program has no inspection modes.
//
//   pimo-inspect components DIR [--appearance light|dark] [--language zh_CN]
//       renders the components gallery to DIR/components-<appearance>.png and
//       writes DIR/components.json:
//       {"appearance", "language", "items": [{"name","x","y","w","h","text"}],
//        "composers": [{"name","png"}], "composerParts": [{"name","png","w","h"}]}
//       and the composer window over fixture composers to
//       DIR/composer-<fixture>-<appearance>.png, its formatting toolbar,
//       templates menu and sheets to DIR/composer-<part>-<appearance>.png
//       (tools/pimo_inspect_composer.h), and the invoice workspace in its
//       loading, unavailable, empty, listed, importing and scanning states to
//       DIR/invoices-<state>-<appearance>.png, listed as "invoiceWorkspaces":
//       [{"name","png","texts"}] (tools/pimo_inspect_invoices.h)
//
//   pimo-inspect search-filter
//       drives the search filter sheet offscreen from one JSON request on
//       standard input and prints its state (tools/pimo_inspect_views.h)
//
//   pimo-inspect wire RECORD
//       reads one JSON text from standard input, decodes it as RECORD (a
//       record name of PimoMac/wire/, or JSONValue, CoreEvent, CoreErrorBody,
//       or MailReadingSession.Entry, the stored reading position)
//       and prints the record encoded again, on one line; a value that does
//       not decode prints {"error":{"kind":KIND,"path":PATH}} (KIND "syntax"
//       for input that is not JSON) and ends with status 65
//   pimo-inspect wire-equal RECORD
//       reads two JSON lines, decodes both as RECORD and prints true or false
//
//   pimo-inspect reply RECORD
//       reads one reply text from standard input and reads it as the command
//       client does for RECORD (a response record or a method of the command
//       table): prints {"data":...} or {"error":{"case":"invalidResponse|
//       coreError|missingResponseData","body"|"text":...,"description":...,"diagnostic":...}}
//   pimo-inspect catalogue
//       prints the command table, one {"method","request","response","path"}
//       line a row
//   pimo-inspect mailbox [--trace] OP [ARGS...] [-- OP [ARGS...]]...
//       the mailbox model over the core service of the application's
//       storage root, driven op by op (tools/inspect/MailboxInspector.h)
//   pimo-inspect composer [--trace] OP [ARGS...] [-- OP [ARGS...]]...
//       the composer centre and its composers the same way
//       (tools/inspect/ComposerInspector.h)
//   pimo-inspect accounts [--trace] OP [ARGS...] [-- OP [ARGS...]]...
//       the Accounts settings model the same way
//       (tools/inspect/AccountSettingsInspector.h)
//   pimo-inspect assistant
//       the private assistant over scripted providers: one JSON request on
//       standard input, one JSON line out (tools/inspect/AssistantInspector.h)
//   pimo-inspect intelligence
//       the thread intelligence model over a scripted assistant: JSON lines
//       in, one answer line each (tools/inspect/IntelligenceInspector.h)
//   pimo-inspect invoices [--trace] [--reference-date MS] OP [ARGS...] [-- OP [ARGS...]]...
//       the invoice model the same way, the core reading documents through
//       the recognition callback `pimo` registers (tools/inspect/InvoiceInspector.h)
//   pimo-inspect model-delivery [--models-root DIR] [--release-url URL]
//       [--key ID=BASE64]... [--ca FILE] [--test-hardware] [--sidecar DIR] [--threads N]
//       OP [ARGS...] [-- OP [ARGS...]]...
//       the local model's delivery configuration, signature verifier, model
//       store, hardware report, downloader, delivery manager and local
//       model provider, op by op,
//       without a core (tools/inspect/ModelDeliveryInspector.h)
//   pimo-inspect intelligence-pane [--models-root DIR] [--release-url URL]
//       [--key ID=BASE64]... [--ca FILE] [--test-hardware] [--window]
//       the Private Intelligence page over the local intelligence stack:
//       its shown texts after the first refresh, then, with --window, the
//       page on the display until it closes
//       (tools/pimo_inspect_intelligence_pane.h)
//   pimo-inspect translation [--modes DIR]
//       translation on this computer (the readable text, the pieces, the
//       matcher, CLD2, apertium's languages and whole translations through
//       the translation model), JSON lines in and out
//       (tools/inspect/TranslationInspector.h)
//   pimo-inspect session ROOT
//       creates the core service on ROOT with its event pump and reads JSON
//       lines: {"op":"bootstrap"}, {"op":"call","id","method","params",
//       "cancel":"before"|"afterSend","request":NAME}, {"op":"events",
//       "waitMs"}, {"op":"terminate"}, {"op":"release"}; calls run at once
//       and answer when they end; end of input waits for them. A service
//       that cannot be created prints {"error":{"case","description"}} and
//       ends with status 1
//
//   pimo-inspect recognize [--parallel] PATH...
//       calls the text-recognition callback that `pimo` registers with the
//       core once per path and prints {"path","text","ms"} a line
//       (tools/pimo_inspect_recognize.h)
//
//   pimo-inspect mail-html FILE [--allow-remote] [--sender ADDR] [--account ID]
//       [--message-id ID] [--subject TEXT] [--review-reason R]
//       [--presentation embedded|reader] [--width N] [--inline-dir DIR]
//       [--appearance light|dark] [--trust-sender|--allow-message] [--window]
//       [--wait-ms N]
//       performs the named bar action first (a saved permission in the real
//       user defaults), then shows FILE in the reader's HTML body view (or
//       its full reader) and prints JSON lines: {"bar":{"shown","status"}}
//       on every change, {"inline":{"cid","outcome"}} for every inline image
//       (served from DIR, file name = content id), {"opened":URL} for every
//       link that leaves, {"ready":true,"contentHeight","isLongContent"} and
//       {"accessibleValue":TEXT} when ready; it ends --wait-ms (1500) after
//       ready, or with --window stays up on the display for AT-SPI
//
// Exit status 0 when done, 64 for a wrong command line (an unknown RECORD
// included), 65 for input that does not decode, 1 when a file could not be
// written. The wire modes start no Qt application and need no display.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/inspect/AccountSettingsInspector.h"
#include "tools/inspect/AssistantInspector.h"
#include "tools/inspect/IntelligenceInspector.h"
#include "tools/inspect/InvoiceInspector.h"
#include "tools/inspect/ComposerInspector.h"
#include "PimoMac/mail/MailReadingPosition.h"
#include "tools/inspect/MailboxInspector.h"
#include "tools/inspect/ModelDeliveryInspector.h"
#include "tools/inspect/TranslationInspector.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/views/ComponentsGallery.h"
#include "tools/pimo_inspect_mail_html.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/wire/WireRegistry.h"
#include "tools/pimo_inspect_composer.h"
#include "tools/pimo_inspect_invoices.h"
#include "tools/pimo_inspect_core.h"
#include "tools/pimo_inspect_recognize.h"
#include "tools/pimo_inspect_intelligence_pane.h"
#include "tools/pimo_inspect_views.h"

namespace {

constexpr int kUsage = 64;
constexpr int kDataError = 65;

int usage(const std::string& message) {
  std::fprintf(stderr, "pimo-inspect: %s\n", message.c_str());
  return kUsage;
}

struct ComponentsOptions {
  QString directory;
  pimo::ui::ColorScheme scheme = pimo::ui::ColorScheme::light;
  pimo::ui::Language language = pimo::ui::Language::english;
};

std::optional<ComponentsOptions> parseComponents(const std::vector<std::string>& args, std::string& error) {
  ComponentsOptions options;
  bool haveDirectory = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--appearance" || arg == "--language") {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      const std::string value = args[++i];
      if (arg == "--appearance") {
        if (value == "light")
          options.scheme = pimo::ui::ColorScheme::light;
        else if (value == "dark")
          options.scheme = pimo::ui::ColorScheme::dark;
        else {
          error = "--appearance is light or dark, not " + value;
          return std::nullopt;
        }
      } else {
        if (value == "zh_CN")
          options.language = pimo::ui::Language::simplifiedChinese;
        else if (value == "en")
          options.language = pimo::ui::Language::english;
        else {
          error = "--language is en or zh_CN, not " + value;
          return std::nullopt;
        }
      }
    } else if (!haveDirectory && !arg.starts_with("--")) {
      options.directory = QString::fromStdString(arg);
      haveDirectory = true;
    } else {
      error = "unexpected argument " + arg;
      return std::nullopt;
    }
  }
  if (!haveDirectory) {
    error = "components needs an output folder";
    return std::nullopt;
  }
  return options;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
         file.flush();
}

int runComponents(const ComponentsOptions& options) {
  pimo::ui::installCatalogue(options.language);
  pimo::ui::Appearance::instance().override(options.scheme);
  pimo::ui::ComponentsGallery gallery;
  const QImage image = gallery.render();

  const QString appearance = options.scheme == pimo::ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
  if (!QDir().mkpath(options.directory)) {
    std::fprintf(stderr, "pimo-inspect: cannot make %s\n", qPrintable(options.directory));
    return 1;
  }
  const QString png = QDir(options.directory).filePath(QStringLiteral("components-%1.png").arg(appearance));
  if (!image.save(png, "PNG")) {
    std::fprintf(stderr, "pimo-inspect: cannot write %s\n", qPrintable(png));
    return 1;
  }
  QJsonArray items;
  for (const auto& item : gallery.items()) {
    items.append(QJsonObject{{QStringLiteral("name"), item.name},
                             {QStringLiteral("x"), item.rect.x()},
                             {QStringLiteral("y"), item.rect.y()},
                             {QStringLiteral("w"), item.rect.width()},
                             {QStringLiteral("h"), item.rect.height()},
                             {QStringLiteral("text"), item.text}});
  }
  const QJsonArray composers = pimo::inspect::renderComposerFixtures(options.directory, appearance);
  if (composers.isEmpty()) {
    std::fprintf(stderr, "pimo-inspect: cannot write the composer windows to %s\n", qPrintable(options.directory));
    return 1;
  }
  const QJsonArray composerParts = pimo::inspect::renderComposerParts(options.directory, appearance);
  if (composerParts.isEmpty()) {
    std::fprintf(stderr, "pimo-inspect: cannot write the composer's parts to %s\n", qPrintable(options.directory));
    return 1;
  }
  const QJsonArray invoiceWorkspaces = pimo::inspect::renderInvoiceWorkspaceFixtures(options.directory, appearance);
  if (invoiceWorkspaces.isEmpty()) {
    std::fprintf(stderr, "pimo-inspect: cannot write the invoice workspaces to %s\n", qPrintable(options.directory));
    return 1;
  }
  const QJsonObject document{{QStringLiteral("appearance"), appearance},
                             {QStringLiteral("language"), pimo::ui::languageCode(options.language)},
                             {QStringLiteral("items"), items},
                             {QStringLiteral("composers"), composers},
                             {QStringLiteral("composerParts"), composerParts},
                             {QStringLiteral("invoiceWorkspaces"), invoiceWorkspaces}};
  const QString json = QDir(options.directory).filePath(QStringLiteral("components.json"));
  if (!writeFile(json, QJsonDocument(document).toJson(QJsonDocument::Compact) + '\n')) {
    std::fprintf(stderr, "pimo-inspect: cannot write %s\n", qPrintable(json));
    return 1;
  }
  return 0;
}

// The wire modes: standard input to standard output.
int runWire(const std::string& mode, const std::string& name) {
  const pimo::wire::RecordCodec* codec = pimo::wire::recordByName(name);
  // The application's stored records beside the command protocol's.
  if (codec == nullptr && name == pimo::ui::mailReadingPositionCodec().name) codec = &pimo::ui::mailReadingPositionCodec();
  if (codec == nullptr) return usage("no record named " + name);
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string output;
  int status = 0;
  if (mode == "wire") {
    auto text = pimo::wire::reencodeText(*codec, input);
    output = text ? *text : pimo::wire::errorText(text.error());
    status = text ? 0 : kDataError;
  } else {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      if (input.find_first_not_of(" \t\r", start) < end) lines.push_back(input.substr(start, end - start));
      start = end + 1;
    }
    // Anything but two lines is not the input this mode reads.
    auto equal = lines.size() == 2 ? pimo::wire::equalTexts(*codec, lines[0], lines[1])
                                   : std::unexpected(pimo::wire::WireError{pimo::wire::WireErrorKind::syntax, {}});
    output = equal ? (*equal ? "true" : "false") : pimo::wire::errorText(equal.error());
    status = equal ? 0 : kDataError;
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fputc('\n', stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2)
    return usage("usage: pimo-inspect components DIR [--appearance light|dark] [--language zh_CN] | wire RECORD | "
                 "wire-equal RECORD | reply RECORD | catalogue | session ROOT | mailbox OP... | composer OP... | "
                 "accounts OP... | assistant | intelligence | translation | invoices OP... | model-delivery OP... | "
                 "intelligence-pane [model-delivery's options] [--window] | search-filter | mail-html FILE | recognize [--parallel] PATH...");
  const std::string& mode = args[1];
  if (mode == "reply") {
    if (args.size() != 3) return usage("reply needs one record or method name");
    return pimo::inspect::runReply(args[2]);
  }
  if (mode == "catalogue") {
    if (args.size() != 2) return usage("catalogue takes no arguments");
    return pimo::inspect::runCatalogue();
  }
  if (mode == "session") {
    if (args.size() != 3) return usage("session needs a storage root");
    return pimo::inspect::runSession(argc, argv, args[2]);
  }
  if (mode == "mailbox") {
    std::string error;
    const auto plan = pimo::ui::parseMailboxInspectorPlan({args.begin() + 2, args.end()}, error);
    if (!plan) return usage(error);
    return pimo::ui::runMailboxInspector(argc, argv, *plan);
  }
  if (mode == "model-delivery") {
    std::string error;
    const auto plan = pimo::ui::parseModelDeliveryInspectorPlan({args.begin() + 2, args.end()}, error);
    if (!plan) return usage(error);
    return pimo::ui::runModelDeliveryInspector(argc, argv, *plan);
  }
  if (mode == "accounts") {
    std::string error;
    const auto plan = pimo::ui::parseAccountSettingsInspectorPlan({args.begin() + 2, args.end()}, error);
    if (!plan) return usage(error);
    return pimo::ui::runAccountSettingsInspector(argc, argv, *plan);
  }
  if (mode == "invoices") {
    std::string error;
    const auto plan = pimo::ui::parseInvoiceInspectorPlan({args.begin() + 2, args.end()}, error);
    if (!plan) return usage(error);
    // The core's extraction reads documents through the program's own
    // recognition, as in `pimo`.
    (void)pimo::inspect::registerProgramRecognition();
    return pimo::ui::runInvoiceInspector(argc, argv, *plan);
  }
  if (mode == "composer") {
    std::string error;
    const auto plan = pimo::ui::parseComposerInspectorPlan({args.begin() + 2, args.end()}, error);
    if (!plan) return usage(error);
    return pimo::ui::runComposerInspector(argc, argv, *plan);
  }
  if (mode == "translation") {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--modes")) {
      return usage("translation [--modes DIR] reads its requests from standard input");
    }
    return pimo::ui::runTranslationInspector(argc, argv);
  }
  if (mode == "assistant") {
    if (args.size() != 2) return usage("assistant reads its request from standard input");
    return pimo::ui::runAssistantInspector(argc, argv);
  }
  if (mode == "intelligence") {
    if (args.size() != 2) return usage("intelligence reads its requests from standard input");
    return pimo::ui::runIntelligenceInspector(argc, argv);
  }
  if (mode == "intelligence-pane") return pimo::inspect::runIntelligencePane(argc, argv);
  if (mode == "search-filter") {
    if (args.size() != 2) return usage("search-filter reads its request from standard input");
    return pimo::inspect::runSearchFilter(argc, argv);
  }
  if (mode == "recognize") {
    pimo::inspect::RecognizeOptions options;
    std::string error;
    if (!pimo::inspect::parseRecognize({args.begin() + 2, args.end()}, options, error)) return usage(error);
    return pimo::inspect::runRecognize(options);
  }
  if (mode == "mail-html") {
    std::string error;
    const auto options = pimo::inspect::parseMailHTML(args, error);
    if (!options) return usage(error);
    return pimo::inspect::runMailHTML(argc, argv, *options);
  }
  if (mode == "wire" || mode == "wire-equal") {
    if (args.size() != 3) return usage(mode + " needs one record name");
    return runWire(mode, args[2]);
  }
  if (mode != "components") return usage("unknown mode " + mode);
  std::string error;
  const auto options = parseComponents(args, error);
  if (!options) return usage(error);

  // Headless whatever the environment: no display is needed or used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("pimo-inspect"));
  pimo::ui::followAppearanceInWindows(app);
  return runComponents(*options);
}
