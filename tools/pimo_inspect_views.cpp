/*
 * Plays a scripted session against the search filter sheet and reports the state it ends in.
 * runSearchFilter checks the request's outer form before it creates the application, but runStep
 * checks each step only when its turn comes, so earlier steps have already acted when a later one
 * is refused. The sheet reports back through two callbacks that write to locals of
 * runSearchFilter. The result is printed after the last step, so a refusal leaves standard output
 * empty.
 */
#include "tools/pimo_inspect_views.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailSearchFilterSheet.h"
#include "PimoMac/mail/MailSearchFilters.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::inspect {

namespace {

using ordered_json = nlohmann::ordered_json;
constexpr int kDataError = 65;

// Returns the exit status so that a caller can report and leave in one statement; the reason goes
// to standard error, apart from the JSON result.
int refuse(const std::string& why) {
  std::fprintf(stderr, "pimo-inspect: search-filter: %s\n", why.c_str());
  return kDataError;
}

// get throws on a value that is not a string, so callers check is_string first.
QString text(const nlohmann::json& value) { return QString::fromStdString(value.get<std::string>()); }

// Return typed into the widget that has the focus, else into the sheet.
void pressReturn(QWidget& sheet) {
  QWidget* target = QApplication::focusWidget();
  // isAncestorOf is false for the sheet itself, so no focus, focus in another window and focus on
  // the sheet all end with the sheet as target.
  if (!target || !sheet.isAncestorOf(target)) target = &sheet;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

// One step; a reason when it is not one.
std::optional<std::string> runStep(ui::MailSearchFilterSheet& sheet, const nlohmann::json& step) {
  // With exactly one member, begin() is valid and no order between actions has to be guessed:
  // {"kind":"a","value":"b"} is refused.
  if (!step.is_object() || step.size() != 1) return "a step is an object of one member";
  const auto member = step.begin();
  const std::string name = member.key();
  const nlohmann::json& value = member.value();
  if (!value.is_string()) return "a step's value is a text";
  const QString argument = text(value);
  if (name == "kind") {
    const auto kind = ui::mailSearchFilterKindFromRawValue(argument);
    if (!kind) return "no filter kind " + value.get<std::string>();
    QComboBox* picker = sheet.kindPicker();
    // The entry is found by its item data, the raw kind, not by the label shown.
    const int index = picker->findData(argument);
    picker->setCurrentIndex(index);
  } else if (name == "value") {
    QLineEdit* field = sheet.valueField();
    // Replaces the whole text rather than adding to it, and emits textChanged but not textEdited.
    field->setText(argument);
  } else if (name == "date") {
    const auto day = ui::searchFilterDate(argument);
    if (!day) return "a date is yyyy-MM-dd";
    sheet.dateField()->setDate(*day);
  } else if (name == "preset") {
    QPushButton* chosen = nullptr;
    for (QPushButton* button : sheet.presetButtons())
      if (button->text() == argument) chosen = button;
    if (!chosen) return "no preset " + value.get<std::string>();
    chosen->click();
  } else if (name == "press") {
    // click() does nothing on a disabled button, so pressing Apply while it is disabled is no
    // error; applied simply stays as it was.
    if (argument == QLatin1String("Apply"))
      sheet.applyButton()->click();
    else if (argument == QLatin1String("Cancel"))
      sheet.cancelButton()->click();
    else if (argument == QLatin1String("Return"))
      pressReturn(sheet);
    else
      return "press Apply, Cancel or Return";
  } else {
    return "no step " + name;
  }
  // Handles events the step has queued, so the next step and the final report see their effects.
  QCoreApplication::processEvents();
  return std::nullopt;
}

}  // namespace

int runSearchFilter(int argc, char** argv) {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // gets the same refusal as a bare list.
  const auto request = nlohmann::json::parse(input, nullptr, false);
  if (!request.is_object()) return refuse("the request is a JSON object");
  const auto query = request.find("query");
  const auto kindName = request.find("kind");
  if (query == request.end() || !query->is_string() || kindName == request.end() || !kindName->is_string())
    return refuse("the request needs a query and a kind");
  const auto kind = ui::mailSearchFilterKindFromRawValue(text(*kindName));
  if (!kind) return refuse("no filter kind " + kindName->get<std::string>());
  QStringList suggestions;
  if (const auto list = request.find("senderSuggestions"); list != request.end()) {
    if (!list->is_array()) return refuse("senderSuggestions is a list of texts");
    for (const auto& address : *list) {
      if (!address.is_string()) return refuse("senderSuggestions is a list of texts");
      suggestions.push_back(text(address));
    }
  }
  // Without steps the list is empty and the sheet's initial state is reported; an explicit null is
  // refused.
  const auto steps = request.value("steps", nlohmann::json::array());
  if (!steps.is_array()) return refuse("steps is a list");

  // Has to precede the QApplication, whose constructor picks the platform plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("pimo-inspect"));
  ui::followAppearanceInWindows(app);
  ui::ensureComponentAccessibility();
  ui::QtClock clock;
  // Declared before the sheet, so the variables its callbacks refer to outlive it. The optional
  // tells an applied empty query from none applied.
  std::optional<QString> applied;
  bool cancelled = false;
  ui::MailSearchFilterSheet sheet(
      text(*query), *kind, suggestions, [&applied](const QString& next) { applied = next; },
      [&cancelled] { cancelled = true; }, clock);
  sheet.show();
  // Activation and the event pass let a widget take the focus, which a Return step looks for.
  sheet.activateWindow();
  QCoreApplication::processEvents();
  for (const auto& step : steps)
    if (const auto wrong = runStep(sheet, step)) return refuse(*wrong);

  // isVisibleTo tells whether a widget would show if the sheet did, so the flags below do not
  // depend on the sheet itself still being open.
  const auto& state = sheet.state();
  const bool dates = ui::MailSearchFilterSheetState::isDateKind(state.kind());
  const ordered_json result{
      {"kind", ui::mailSearchFilterKindRawValue(state.kind()).toStdString()},
      {"value", state.value().toStdString()},
      {"date", ui::searchFilterDateString(state.date()).toStdString()},
      {"showsValue", sheet.valueField()->isVisibleTo(&sheet)},
      {"showsDate", dates && sheet.dateField()->isVisibleTo(&sheet)},
      {"suggestionsMenu", sheet.suggestionsMenu()->isVisibleTo(&sheet)},
      {"applyEnabled", sheet.applyButton()->isEnabled()},
      {"message", sheet.message()->isVisibleTo(&sheet) ? ordered_json(sheet.message()->text().toStdString())
                                                       : ordered_json()},
      {"applied", applied ? ordered_json(applied->toStdString()) : ordered_json()},
      {"cancelled", cancelled}};
  // dump without an indent escapes newlines inside texts, which keeps the result on one line.
  const std::string line = result.dump();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace pimo::inspect
