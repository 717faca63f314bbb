// The inline translation body over a scripted translator and the manual
// clock: what the bar, the line under it, the text area and the untranslated
// body show in each state of the model, the host's requests, the language
// menu, the three bar layouts, find over what is on screen, and copy.
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/MailTranslationCache.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailFindText.h"
#include "harness/app_harness.h"
#include "support/ScriptedTranslation.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using Case = MailTranslationState::Case;
using pimo::test::EchoSession;
using pimo::test::ScriptedBackend;
using pimo::test::recognizes;

namespace {

// Serves as the expected text of two rows and also as the sign by which the test picks its extra
// checks for an unsupported pair.
const QString kUnsupported = QStringLiteral("This computer has no translator from German to English.");

// Each run of letters is 1500 long and ends at a line break, 4502 characters in all, so that the
// text is cut at the breaks into three pieces.
QString threePieces() { return QString(1500, u'a') + u'\n' + QString(1500, u'b') + u'\n' + QString(1500, u'c'); }

// One body over its own defaults, translator and cache, shown at 640 px.
struct Rig {
  // Members are built in the order they are declared: the folder before the defaults stored in it,
  // the clock before the backend that waits on it. The view comes after those and the cache, so it
  // is destroyed before what it refers to.
  explicit Rig(QString text = QStringLiteral("Das Haus ist rot."), std::optional<QString> recognized = QStringLiteral("de"),
               QString target = QStringLiteral("en"))
      : defaults(folder.filePath(QStringLiteral("defaults.conf"))), backend(clock) {
    // Written before make() builds a model, so the model finds its target language in the
    // defaults.
    defaults.setString(QString::fromLatin1(kTranslationTargetLanguageKey), target);
    text_ = std::move(text);
    recognized_ = std::move(recognized);
  }
  // Can be called again: the new model and body share the text, defaults, backend and cache with
  // the earlier ones, which is how a test checks what outlives a body. The earlier view is
  // destroyed by the assignment, so references to it end there.
  InlineMailTranslationBody& make(bool show = true) {
    // The recogniser is scripted as well and gives back the language set in the rig, so the
    // letters of the text do not matter.
    auto model = std::make_unique<MailTranslationModel>(text_, defaults, backend, &cache, QStringLiteral("en"),
                                                        recognizes(recognized_));
    content = new QLabel(QStringLiteral("untranslated"));
    content->setObjectName(QStringLiteral("message.m1.plainBody"));
    view = std::make_unique<InlineMailTranslationBody>(std::move(model), backend, content, QStringLiteral("m1"));
    // Collects the requests the body reports as handled, in order, so tests can check both that
    // and how often it happened.
    view->setOnTranslationRequestHandled([this](QUuid id) { handled.append(id); });
    view->resize(640, 400);
    // Without showing, a test can first set a find model or a request and then watch the first
    // show deal with it.
    if (show) {
      view->show();
      settle();
    }
    return *view;
  }
  // Runs the queued events but leaves the clock alone, so work that waits on the clock is still
  // waiting afterwards.
  void settle() { pimo::test::drainEvents(); }
  Case state() const { return view->model().state().which; }
  QToolButton* button(const char* name) const { return view->findChild<QToolButton*>(QLatin1String(name)); }
  // Asks whether the widget would show within the view, which also takes in hidden parents between
  // them. A widget that does not exist counts as not shown.
  bool shows(const char* name) const {
    auto* widget = view->findChild<QWidget*>(QLatin1String(name));
    return widget && widget->isVisibleTo(view.get());
  }
  // Brings the menu up to date before looking, so the answer fits the present state of the model.
  // An entry that is not offered comes back as null.
  QAction* menuAction(const QString& name) {
    view->updateLanguageMenu();
    return view->languageMenu()->findChild<QAction*>(name);
  }

  QTemporaryDir folder;
  ManualClock clock;
  UserDefaults defaults;
  ScriptedBackend backend;
  MailTranslationCache cache;
  QString text_;
  std::optional<QString> recognized_;
  // Points to the label of the latest body only; after another make() the earlier label is gone
  // with its view.
  QLabel* content = nullptr;
  std::unique_ptr<InlineMailTranslationBody> view;
  QList<QUuid> handled;
};

}  // namespace

// Nothing here waits for real translation: the scripted backend answers when events are drained or
// when a test moves the clock, so each state can be held and looked at.
class InlineTranslationViewTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void barFollowsTheModelState_data();
  void barFollowsTheModelState();
  void emptyTextAndSameLanguageShowNoBarUntilRequested();
  void whileLanguagesLoadTheMenuAndTranslateAreDisabled();
  void translationReplacesTheBodyAndShowOriginalIsRemembered();
  void findShowsAndCountsWhatIsOnScreen();
  void barLayoutFollowsTheWidth();
  void alwaysTranslateOnlyForAKnownOtherSource();
  void cancelSuppressesAutomaticStartsButLeavingDoesNot();
  void copyPutsExactlyTheTranslation();
  void hostRequestsAreTakenOnceTheLanguagesAreThere();
  void sessionForEachNewConfiguration();
  void keyboardReachesEveryControl();
};

// One row per state the reader can meet: what the action area offers and
// what the line under the bar says.
void InlineTranslationViewTest::barFollowsTheModelState_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("pair");  // "de>en": the availability of the pair, else unsupported
  // Counts pieces from 0: that piece waits for the clock. With -1 none waits, and -2 tells the
  // test not to start a translation at all.
  QTest::addColumn<int>("slowPiece");
  // The state travels as a number, which the data table holds without the enum being registered as
  // a type.
  QTest::addColumn<int>("state");
  QTest::addColumn<QStringList>("barTexts");
  QTest::addColumn<bool>("menuEnabled");
  QTest::addColumn<bool>("bodyShows");

  // Idle with a usable pair is the state that offers the button, and the untranslated body stays
  // on screen.
  QTest::newRow("idle") << QStringLiteral("Das Haus ist rot.") << QStringLiteral("de>en") << -2
                        << int(Case::idle) << QStringList{"German → English", "Translate"} << true << true;
  QTest::newRow("translating 1 of 3")
      << threePieces() << QStringLiteral("de>en") << 1 << int(Case::translating)
      << QStringList{"German → English", "Translating 2 of 3…", "Cancel"} << false << true;
  // A pair this computer has no translator for: said plainly, before and
  // after a request, with nothing to press that cannot work.
  QTest::newRow("no translator") << QStringLiteral("Das Haus ist rot.") << QStringLiteral("de>es") << -2
                                 << int(Case::idle) << QStringList{"German → English", kUnsupported} << true << true;
  QTest::newRow("no translator, asked") << QStringLiteral("Das Haus ist rot.") << QStringLiteral("de>es") << -1
                                        << int(Case::failed) << QStringList{"German → English", kUnsupported} << true
                                        << true;
  // The one row in which the untranslated body is hidden.
  QTest::newRow("translated") << QStringLiteral("Das Haus ist rot.") << QStringLiteral("de>en") << -1
                              << int(Case::translated)
                              << QStringList{"German → English", "Show Original", "Copy Translation"} << true << false;
}

void InlineTranslationViewTest::barFollowsTheModelState() {
  QFETCH(QString, text);
  QFETCH(QString, pair);
  QFETCH(int, slowPiece);
  QFETCH(int, state);
  QFETCH(QStringList, barTexts);
  QFETCH(bool, menuEnabled);
  QFETCH(bool, bodyShows);
  Rig rig(text);
  // Replaces the whole table, so the row's pair is the only one available and every other is
  // unsupported.
  rig.backend.statuses = {{pair, TranslationAvailability::installed}};
  rig.backend.slowPiece = slowPiece;
  InlineMailTranslationBody& view = rig.make();
  // The rows with -2 check what the bar shows before anyone asks for a translation.
  if (slowPiece != -2) view.startTranslation();
  rig.settle();
  QCOMPARE(int(rig.state()), state);
  QCOMPARE(view.barTexts(), barTexts);
  QCOMPARE(rig.button("translation.languages")->isEnabled(), menuEnabled);
  QCOMPARE(view.showsUntranslatedBody(), bodyShows);
  // Compares the label itself with what the view says about it, so the two cannot drift apart.
  QCOMPARE(rig.content->isVisibleTo(&view), bodyShows);
  if (barTexts.contains(kUnsupported)) {
    QVERIFY(!rig.shows("translation.start"));
    // The language menu offers only what this computer translates German
    // into, and no "Always Translate German".
    view.updateLanguageMenu();
    // Looks at the top level only and leaves out separators and submenus. What remains must be
    // exactly the Spanish target, which rules out the automatic entry and English together.
    QStringList offered;
    for (QAction* action : view.languageMenu()->actions())
      if (!action->isSeparator() && !action->menu()) offered << action->objectName();
    QCOMPARE(offered, QStringList{"translation.target.es"});
  }
  // Every text of the bar shows whole, the action area beside the menu.
  for (auto* label : view.findChildren<QLabel*>(QStringLiteral("translation.progress")))
    if (label->isVisibleTo(&view)) QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
  for (auto* button : view.findChildren<QToolButton*>())
    if (button->isVisibleTo(&view))
      QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->objectName()));
  // Piece 1 is waiting while the bar says "Translating 2 of 3…". One second on the clock releases
  // it, and the remaining piece follows without a further wait.
  if (state == int(Case::translating)) {
    QVERIFY(rig.shows("translation.progressIndicator"));
    rig.clock.advance(1s);
    rig.settle();
    QCOMPARE(int(rig.state()), int(Case::translated));
  }
}

void InlineTranslationViewTest::emptyTextAndSameLanguageShowNoBarUntilRequested() {
  {
    // The braces are needed: with round brackets this line would declare a function named rig
    // instead of making an object.
    Rig rig{QString()};
    InlineMailTranslationBody& view = rig.make();
    QVERIFY(!view.showsBar());
    QVERIFY(!rig.shows("translation.inlineControls"));
    QVERIFY(rig.content->isVisibleTo(&view));
    const QUuid request = QUuid::createUuid();
    view.setTranslationRequestID(request);
    rig.settle();
    // The request counts as handled although there is nothing to translate; otherwise the host
    // would still hold it as open.
    QCOMPARE(rig.handled, QList<QUuid>{request});
    // An idle body without text has no bar, but after a request it appears, so the reader sees why
    // nothing was translated.
    QVERIFY(rig.shows("translation.inlineControls"));
    QCOMPARE(rig.state(), Case::failed);
  }
  {
    // German mail, German target: no bar while idle; a request brings the
    // notice and no action.
    Rig rig(QStringLiteral("Das Haus ist rot."), QStringLiteral("de"), QStringLiteral("de"));
    InlineMailTranslationBody& view = rig.make();
    // Source and target are both German, and without a request this is not worth a bar.
    QCOMPARE(rig.state(), Case::idle);
    QVERIFY(!rig.shows("translation.inlineControls"));
    view.setTranslationRequestID(QUuid::createUuid());
    rig.settle();
    // A state of its own and no failure: the notice is shown, the start button is missing and the
    // original stays in view.
    QCOMPARE(rig.state(), Case::alreadyInTargetLanguage);
    QVERIFY(rig.shows("translation.inlineControls"));
    QCOMPARE(view.barTexts(), (QStringList{"German → German", "This message is already in the selected language."}));
    QVERIFY(!rig.shows("translation.start"));
    QVERIFY(rig.content->isVisibleTo(&view));
  }
}

void InlineTranslationViewTest::whileLanguagesLoadTheMenuAndTranslateAreDisabled() {
  Rig rig;
  // Holds back the list of languages until the clock moves, so the time in between can be looked
  // at.
  rig.backend.holdLanguages = true;
  InlineMailTranslationBody& view = rig.make();
  // The bar is already there while the languages load; only its controls are disabled, so it does
  // not jump into place later.
  QVERIFY(rig.shows("translation.inlineControls"));
  QVERIFY(!rig.button("translation.languages")->isEnabled());
  QVERIFY(!rig.button("translation.start")->isEnabled());
  rig.clock.advance(1s);
  rig.settle();
  QVERIFY(rig.button("translation.languages")->isEnabled());
  QVERIFY(rig.button("translation.start")->isEnabled());
  QCOMPARE(rig.state(), Case::idle);
  // The reference is not used otherwise; the cast keeps the compiler from warning about it.
  static_cast<void>(view);
}

void InlineTranslationViewTest::translationReplacesTheBodyAndShowOriginalIsRemembered() {
  Rig rig;
  InlineMailTranslationBody& view = rig.make();
  // Starts with the real button, so its connection to the model is tested as well.
  QTest::mouseClick(rig.button("translation.start"), Qt::LeftButton);
  rig.settle();
  QCOMPARE(rig.state(), Case::translated);
  QLabel* result = view.resultLabel();
  QVERIFY(result);
  // The scripted session puts "EN:" before the text, which tells a translation from its original
  // in all these tests.
  QCOMPARE(result->text(), QStringLiteral("EN:Das Haus ist rot."));
  QCOMPARE(result->textFormat(), Qt::PlainText);
  // The text area's width, not the label's own hint: a long translation
  // wraps there and shows whole.
  QCOMPARE(result->width(), std::min(760, view.width()));
  // At a view width of 640 the limit of 760 does not come into play, so the label is 640 wide. Its
  // height must hold the text wrapped at that width, or the last lines would be cut off.
  QVERIFY(result->height() >= result->heightForWidth(result->width()));
  QVERIFY(!rig.content->isVisibleTo(&view));
  // The hidden original must also be hidden from screen readers, or they would read the message
  // twice.
  QVERIFY(QAccessible::queryAccessibleInterface(rig.content)->state().invisible);
  QAccessible::State state = QAccessible::queryAccessibleInterface(result)->state();
  QVERIFY(!state.invisible);

  QTest::mouseClick(rig.button("translation.showOriginal"), Qt::LeftButton);
  QVERIFY(rig.content->isVisibleTo(&view));
  // While the original shows there is no result label at all, so a pointer to it must not be kept
  // across the switch.
  QVERIFY(!view.resultLabel());
  QCOMPARE(rig.button("translation.showOriginal")->text(), QStringLiteral("Show Translation"));
  QVERIFY(!QAccessible::queryAccessibleInterface(rig.content)->state().invisible);

  // Off screen and back: the original again, from the pane's cache.
  view.hide();
  rig.settle();
  view.show();
  rig.settle();
  // The translation is there again although nobody pressed the button after the view came back.
  QCOMPARE(rig.state(), Case::translated);
  QVERIFY(view.showsOriginal());
  QVERIFY(rig.content->isVisibleTo(&view));
  QCOMPARE(rig.button("translation.showOriginal")->text(), QStringLiteral("Show Translation"));
  // A new body over the same text and cache remembers it too.
  QWidget* before = rig.content;
  rig.make();
  // The two addresses can be compared because make() creates the new label before the old view,
  // and its label with it, is destroyed.
  QVERIFY(rig.content != before);
  // From here on the test goes through rig.view, as the reference taken at the start belonged to
  // the body just replaced.
  QVERIFY(rig.view->showsOriginal());
  QCOMPARE(rig.state(), Case::translated);

  QTest::mouseClick(rig.button("translation.showOriginal"), Qt::LeftButton);
  // The remembered choice can be undone in the new body: one click brings the translation and the
  // first button text back.
  QVERIFY(!rig.content->isVisibleTo(rig.view.get()));
  QCOMPARE(rig.button("translation.showOriginal")->text(), QStringLiteral("Show Original"));
}

void InlineTranslationViewTest::findShowsAndCountsWhatIsOnScreen() {
  Rig rig(QStringLiteral("Haus und Haus und Haus"));
  MailBodyFindModel find;
  // Not shown yet, so the find model is in place before the body first appears.
  InlineMailTranslationBody& view = rig.make(false);
  view.setFindModel(&find);
  view.show();
  rig.settle();
  view.startTranslation();
  rig.settle();
  QCOMPARE(rig.state(), Case::translated);

  // The pane registers the message's readable text, then opens the bar.
  find.setBodies({{QStringLiteral("m1"), QStringLiteral("Haus und Haus und Haus")}});
  // "EN:" stands only in the translation, so counting it tells which of the two texts is being
  // searched.
  find.setQuery(QStringLiteral("EN:"));
  find.setIsPresented(true);
  rig.settle();
  QVERIFY(view.findText());
  QCOMPARE(view.findText()->text(), QStringLiteral("EN:Haus und Haus und Haus"));
  // While find is open its own text widget takes the place of the result label, and the original
  // stays hidden.
  QVERIFY(!view.resultLabel());
  QVERIFY(!rig.content->isVisibleTo(&view));
  // The text registered by the pane has no "EN:", so this match exists only if the body has given
  // find its translation instead.
  QCOMPARE(find.matches().size(), 1);
  QCOMPARE(view.findText()->highlightCount(), 1);

  // The original on screen: find searches the readable text again.
  find.setQuery(QStringLiteral("Haus"));
  // The word stands three times in the original and, since the translation only adds a prefix,
  // three times there too.
  QCOMPARE(find.matches().size(), 3);
  view.toggleOriginal();
  // The widget stays and changes its text, and the search follows it: "EN:" now has no match.
  QCOMPARE(view.findText()->text(), QStringLiteral("Haus und Haus und Haus"));
  find.setQuery(QStringLiteral("EN:"));
  QCOMPARE(find.matches().size(), 0);

  // Closed: the original shows; the translation again after a toggle.
  find.setIsPresented(false);
  rig.settle();
  // Closing find takes its widget away but keeps the last choice, which was the original.
  QVERIFY(!view.findText());
  QVERIFY(rig.content->isVisibleTo(&view));
  view.toggleOriginal();
  QVERIFY(view.resultLabel());
  // Opened again over the pane's fresh bodies: the translation is counted.
  find.setBodies({{QStringLiteral("m1"), QStringLiteral("Haus und Haus und Haus")}});
  // The pane has just registered the original text again. Opening find must replace it with the
  // translation on screen, or the count below would be 0.
  find.setIsPresented(true);
  find.setQuery(QStringLiteral("EN:"));
  QCOMPARE(find.matches().size(), 1);
}

void InlineTranslationViewTest::barLayoutFollowsTheWidth() {
  Rig rig;
  InlineMailTranslationBody& view = rig.make();
  auto* menu = rig.button("translation.languages");
  // The widths are asked from the view instead of written down, since they depend on the font.
  const int full = view.barWidthNeeded(true), target = view.barWidthNeeded(false);
  // Makes the middle layout reachable: full - 1 is then at least the width it needs.
  QVERIFY(target < full);
  struct Row {
    int width;
    InlineMailTranslationBody::BarVariant variant;
    QString label;
  };
  // Tries the limits themselves. Exactly the full width still gives the wide bar, one pixel less
  // drops the source language, and one pixel below the need of that form stacks the bar.
  const Row rows[] = {{full, InlineMailTranslationBody::BarVariant::wide, "German → English"},
                      {full - 1, InlineMailTranslationBody::BarVariant::targetOnly, "English"},
                      {target - 1, InlineMailTranslationBody::BarVariant::stacked, "German → English"}};
  for (const Row& row : rows) {
    view.resize(row.width, 400);
    rig.settle();
    QCOMPARE(view.barVariant(), row.variant);
    QCOMPARE(menu->text(), row.label);
    // The short label names only the target, so the description keeps both languages for screen
    // readers in every layout.
    QCOMPARE(menu->accessibleDescription(), QStringLiteral("German → English"));
    auto* start = rig.button("translation.start");
    // Both positions are mapped to the view, since the two buttons may have different parents and
    // their own coordinates could not be compared.
    const QPoint menuAt = menu->mapTo(&view, QPoint(0, 0)), startAt = start->mapTo(&view, QPoint(0, 0));
    if (row.variant == InlineMailTranslationBody::BarVariant::stacked)
      QVERIFY2(startAt.y() > menuAt.y(), "the action area goes under the menu");
    else
      QVERIFY2(startAt.x() > menuAt.x() && startAt.y() - menuAt.y() < menu->height(), "one row");
  }
  QCOMPARE(menu->toolTip(), QStringLiteral("Change Translation Language"));
}

void InlineTranslationViewTest::alwaysTranslateOnlyForAKnownOtherSource() {
  const QString always = QStringLiteral("translation.alwaysTranslate");
  {
    // With no recognised language there is no pair to remember, so the entry is absent rather than
    // disabled.
    Rig rig(QStringLiteral("?"), std::nullopt);
    rig.make();
    QVERIFY(!rig.menuAction(always));
    QVERIFY(rig.menuAction(QStringLiteral("translation.target.en"))->isChecked());
    QVERIFY(rig.menuAction(QStringLiteral("translation.source.auto"))->isChecked());
  }
  {
    // English mail recognised as British English, English target.
    Rig rig(QStringLiteral("The colour"), QStringLiteral("en-GB"));
    rig.make();
    // British English and English count as the same language here, so translating them
    // automatically makes no sense.
    QVERIFY(!rig.menuAction(always));
  }
  Rig rig;
  // The menu offers the targets this computer translates German into.
  rig.backend.statuses.insert(QStringLiteral("de>es"), TranslationAvailability::installed);
  InlineMailTranslationBody& view = rig.make();
  QAction* toggle = rig.menuAction(always);
  QVERIFY(toggle);
  QCOMPARE(toggle->text(), QStringLiteral("Always Translate German"));
  QCOMPARE(toggle->toolTip(),
           QStringLiteral("Automatic translation uses installed language packs. You can still view the original."));
  QVERIFY(!toggle->isChecked());
  // Setting the check mark acts like a click: it stores the pair and, as this message belongs to
  // it, translates at once.
  toggle->setChecked(true);
  rig.settle();
  QCOMPARE(rig.view->model().automaticPairs(), QStringList{"de>en"});
  QCOMPARE(rig.state(), Case::translated);
  view.toggleOriginal();
  // Taking the mark away only forgets the pair. The finished translation stays, and so does the
  // choice to show the original.
  rig.menuAction(always)->setChecked(false);
  rig.settle();
  QCOMPARE(rig.view->model().automaticPairs(), QStringList{});
  QCOMPARE(rig.state(), Case::translated);
  QVERIFY(view.showsOriginal());

  // Another target from the menu translates at once, to it.
  rig.menuAction(QStringLiteral("translation.target.es"))->trigger();
  rig.settle();
  // Choosing a target needs no press on the start button. It also goes back from the original to
  // the translation, since a new one was asked for.
  QCOMPARE(view.model().targetIdentifier(), QStringLiteral("es"));
  QCOMPARE(rig.state(), Case::translated);
  QVERIFY(!view.showsOriginal());
  QCOMPARE(view.barTexts().value(0), QStringLiteral("German → Spanish"));
}

void InlineTranslationViewTest::cancelSuppressesAutomaticStartsButLeavingDoesNot() {
  // The pair is automatic: showing starts it; the second piece waits.
  Rig rig(threePieces());
  // Written before the body exists, so the first show already finds the pair among the automatic
  // ones.
  rig.defaults.setStringList(QString::fromLatin1(kTranslationAutomaticPairsKey), {QStringLiteral("de>en")});
  // The second piece waits for the clock, which keeps the run open long enough to leave or cancel
  // it.
  rig.backend.slowPiece = 1;
  InlineMailTranslationBody& view = rig.make();
  QCOMPARE(rig.state(), Case::translating);

  // Leaving the screen cancels; coming back starts again.
  view.hide();
  rig.settle();
  // Hiding ends the run without recording a refusal, so the next show may start it again.
  QCOMPARE(rig.state(), Case::idle);
  view.show();
  rig.settle();
  QCOMPARE(rig.state(), Case::translating);

  // The same end result as hiding, but chosen by the reader, and the last lines show that this
  // choice lasts.
  QTest::mouseClick(rig.button("translation.cancel"), Qt::LeftButton);
  rig.settle();
  QCOMPARE(rig.state(), Case::idle);
  QCOMPARE(view.barTexts(), (QStringList{"German → English", "Translate"}));
  // Moves past the moment at which the held piece would have answered: a late reply must not bring
  // a cancelled translation back.
  rig.clock.advance(1s);
  rig.settle();
  QCOMPARE(rig.state(), Case::idle);
  view.hide();
  rig.settle();
  view.show();
  rig.settle();
  // The pair is still automatic, but after the cancel coming back on screen no longer starts it.
  QCOMPARE(rig.state(), Case::idle);
}

void InlineTranslationViewTest::copyPutsExactlyTheTranslation() {
  Rig rig(QStringLiteral("Zeile eins\n\nZeile <b>zwei</b>"));
  InlineMailTranslationBody& view = rig.make();
  // Fills the clipboard with something else first, so a copy that does nothing cannot pass with an
  // old content.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  view.startTranslation();
  rig.settle();
  QTest::mouseClick(rig.button("translation.copy"), Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("EN:Zeile eins\n\nZeile <b>zwei</b>"));
  // Only plain text is offered. With HTML beside it a program could paste "<b>" as bold type and
  // lose the characters.
  QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
  QCOMPARE(rig.button("translation.copy")->accessibleName(), QStringLiteral("Copy Translation"));
  // The markup-looking text is shown as text.
  QCOMPARE(view.resultLabel()->textFormat(), Qt::PlainText);
}

void InlineTranslationViewTest::hostRequestsAreTakenOnceTheLanguagesAreThere() {
  {
    // Nothing translates on this computer: a request is neither taken nor
    // reported.
    Rig rig;
    // No supported languages at all, which differs from a single missing pair.
    rig.backend.supported.clear();
    InlineMailTranslationBody& view = rig.make();
    view.setTranslationRequestID(QUuid::createUuid());
    rig.settle();
    // Not reported as handled, so the host can tell that the request was not taken; the start
    // button is disabled for the same reason.
    QVERIFY(rig.handled.isEmpty());
    QCOMPARE(rig.state(), Case::idle);
    QVERIFY(!rig.button("translation.start")->isEnabled());
  }
  {
    // A request pending while the view comes on screen is taken by the
    // on-show step once the languages are in; an absent one is ignored.
    Rig rig;
    rig.backend.holdLanguages = true;
    const QUuid first = QUuid::createUuid();
    InlineMailTranslationBody& view = rig.make(false);
    // Set before the view is shown and while the languages are held back, so it has to wait for
    // both.
    view.setTranslationRequestID(first);
    view.show();
    rig.settle();
    QVERIFY(rig.handled.isEmpty());
    rig.clock.advance(1s);
    rig.settle();
    // Exactly one entry: the show and the arrival of the languages must not each take the same
    // request.
    QCOMPARE(rig.handled, QList<QUuid>{first});
    QCOMPARE(rig.state(), Case::translated);
    // Clearing the request is no request; the count of handled ones stays at 1.
    view.setTranslationRequestID(std::nullopt);
    rig.settle();
    QCOMPARE(rig.handled.size(), 1);
    view.toggleOriginal();
    const QUuid second = QUuid::createUuid();
    view.setTranslationRequestID(second);
    rig.settle();
    QCOMPARE(rig.handled, (QList<QUuid>{first, second}));
    // A second request with a new identifier is a fresh wish for the translation, so it overrules
    // the original the reader had switched to.
    QVERIFY(!view.showsOriginal());
    QVERIFY(view.hasRequestedTranslation());
  }
}

void InlineTranslationViewTest::sessionForEachNewConfiguration() {
  Rig rig;
  InlineMailTranslationBody& view = rig.make();
  // Showing the body makes no session; the first start does.
  QCOMPARE(rig.backend.sessions.size(), 0);
  view.startTranslation();
  rig.settle();
  QCOMPARE(rig.backend.sessions.size(), 1);
  QCOMPARE(rig.backend.sessions[0]->sent, QStringList{"Das Haus ist rot."});
  // Translated again to another target: a fresh session.
  rig.backend.statuses.insert(QStringLiteral("de>es"), TranslationAvailability::installed);
  // Changing the target on the model only sets it; the start after it asks for the session of the
  // new pair.
  view.model().setTargetIdentifier(QStringLiteral("es"));
  view.startTranslation();
  rig.settle();
  QCOMPARE(rig.backend.sessions.size(), 2);
  QCOMPARE(rig.state(), Case::translated);
  // The view goes: the session it held is let go.
  std::weak_ptr<EchoSession> last = rig.backend.sessions.last();
  // The backend's list owns the sessions too and has to be emptied first. After that only the view
  // could keep the last one alive, and destroying it must let the weak pointer expire.
  rig.backend.sessions.clear();
  rig.view.reset();
  QVERIFY(last.expired());
}

// Tab from the menu to "Translate", Space presses it, and the menu opens by
// the Down arrow and by Space.
void InlineTranslationViewTest::keyboardReachesEveryControl() {
  Rig rig;
  InlineMailTranslationBody& view = rig.make();
  QApplication::setActiveWindow(&view);
  // Key focus needs an active window, so the test waits for it before giving a button the focus.
  QVERIFY(QTest::qWaitForWindowActive(&view));
  QToolButton* menu = rig.button("translation.languages");
  QToolButton* start = rig.button("translation.start");
  menu->setFocus(Qt::TabFocusReason);
  QVERIFY(menu->hasFocus());
  QTest::keyClick(menu, Qt::Key_Tab);
  // One Tab leads from the menu straight to the start button, with nothing between them that takes
  // the focus.
  QCOMPARE(QApplication::focusWidget(), start);
  QTest::keyClick(start, Qt::Key_Space);
  rig.settle();
  QCOMPARE(rig.state(), Case::translated);
  // These two buttons appear only after the translation, so their place in the Tab order is
  // checked here and not above.
  QVERIFY(rig.button("translation.showOriginal")->focusPolicy() & Qt::TabFocus);
  QVERIFY(rig.button("translation.copy")->focusPolicy() & Qt::TabFocus);

  for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Space}) {
    bool opened = false;
    // Set up before the key is pressed, because an open menu can hold the call until it closes.
    // The timer then looks whether the menu is up and closes it, and the test can go on.
    QTimer::singleShot(100, &view, [&] {
      opened = view.languageMenu()->isVisible();
      view.languageMenu()->close();
    });
    menu->setFocus(Qt::TabFocusReason);
    QTest::keyClick(menu, key);
    // The menu must be closed before the next key is tried, or that round would find it already
    // open.
    QVERIFY(pimo::test::waitUntil([&] { return !view.languageMenu()->isVisible(); }, 2000));
    // Names the key in the message, since both rounds share this line.
    QVERIFY2(opened, key == Qt::Key_Down ? "Down" : "Space");
  }
}

PIMO_APP_TEST(InlineTranslationViewTest)
#include "inline_translation_view_test.moc"
