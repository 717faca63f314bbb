/*
 * Puts a translation bar above a message body and swaps what is shown below it between the
 * original, the translation and a searchable text. Model signals lead to refresh(), which derives
 * the visibility and text of the widgets from the model's state and a few local flags. A changed
 * configuration instead gives the model a new session to run over. Showing the widget starts a
 * task that loads the languages, restores a cached translation and then serves a waiting request
 * or the automatic translation; hiding it cancels that work. The buttons and menu entries change
 * the model and mostly end in runStart().
 */
#include "PimoMac/intelligence/MailTranslationView.h"

#include <QtGui/QActionGroup>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QToolButton>

#include <utility>

#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailFindText.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/WrappedTextLabel.h"

namespace pimo::ui {

namespace {

// The result label's maximum width in pixels, which keeps lines readable in a wide pane.
constexpr int kTextWidth = 760;
constexpr qreal kBarPx = 11;

// A borderless bar control: the bar's font, reachable by Tab; the language
// menu also opens with the Down arrow.
class BarButton : public QToolButton {
 public:
  explicit BarButton(const QString& name) {
    setObjectName(name);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(appFontOfSize(kBarPx, QFont::Normal));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Up opens the menu as well as Down. Both return without calling the base class, so the key does
  // nothing else; a button without a menu keeps the normal key handling.
  void keyPressEvent(QKeyEvent* event) override {
    if (menu() && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
      showMenu();
      return;
    }
    QToolButton::keyPressEvent(event);
  }
};

// Both roles are set so that the colour reaches buttons, which paint with ButtonText, and labels,
// which paint with WindowText.
void setTextColour(QWidget* widget, const PimoColor& token) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::ButtonText, token.color());
  palette.setColor(QPalette::WindowText, token.color());
  widget->setPalette(palette);
}

// The line starts hidden and empty; refresh() decides when it has something to say. Plain text
// keeps a message containing angle brackets from being read as markup.
QLabel* barLine(const QString& name, const PimoColor& token) {
  auto* label = new TokenLabel(QString(), token, appFontOfSize(kBarPx, QFont::Normal));
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->hide();
  return label;
}

bool sameConfiguration(const OptionalTranslationConfiguration& a, const OptionalTranslationConfiguration& b) {
  // The first test makes both sides present or both absent, so neither optional is dereferenced
  // while empty. Two absent configurations count as the same.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

QString translationProgressText(const MailTranslationState& state) {
  using Case = MailTranslationState::Case;
  switch (state.which) {
    case Case::translating:
      // The state counts finished pieces while a person reads the number of the current one: 0
      // completed of 3 reads as 1 of 3.
      return format(pimo::ui::tr("Translating %lld of %lld…"), state.completed + 1, state.total);
    case Case::preparingLanguages:
      return pimo::ui::tr("Preparing translation languages…");
    case Case::checkingAvailability:
      return pimo::ui::tr("Checking language availability…");
    // States that are not busy land here too; refresh() sets this text regardless, but the row
    // holding it is then hidden.
    default:
      return pimo::ui::tr("Translating on this computer…");
  }
}

// Builds the widgets once; later changes only hide, show or relabel them, apart from the find text
// and the menu entries. Widgets made without a parent get one when they are added to a layout, and
// the content widget is taken into this one in the same way. Both the model and the content must
// be non-null.
InlineMailTranslationBody::InlineMailTranslationBody(std::unique_ptr<MailTranslationModel> model,
                                                     TranslationBackend& backend, QWidget* content, QString findBodyID,
                                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), backend_(backend), content_(content), findBodyID_(std::move(findBodyID)) {
  Q_ASSERT(model_ && content_);
  setObjectName(QStringLiteral("translation.inlineBody"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);

  bar_ = new QWidget();
  bar_->setObjectName(QStringLiteral("translation.inlineControls"));
  bar_->setFont(appFontOfSize(kBarPx, QFont::Normal));
  barLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, bar_);
  barLayout_->setContentsMargins(0, 8, 0, 8);
  barLayout_->setSpacing(12);

  languages_ = new BarButton(QStringLiteral("translation.languages"));
  languages_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  languages_->setIcon(SymbolIcon::named(QStringLiteral("translate")).icon(PimoPalette::secondaryText().color(), 14));
  languages_->setPopupMode(QToolButton::InstantPopup);
  languages_->setToolTip(pimo::ui::tr("Change Translation Language"));
  setTextColour(languages_, PimoPalette::secondaryText());
  // A narrow pane may cut the label: the bar never widens the body.
  languages_->setMinimumWidth(24);
  menu_ = new QMenu(languages_);
  menu_->setObjectName(QStringLiteral("translation.languageMenu"));
  menu_->setToolTipsVisible(true);
  languages_->setMenu(menu_);
  // The entries depend on the languages, the chosen pair and the automatic setting, so they are
  // built when the menu opens rather than kept up to date by refresh().
  connect(menu_, &QMenu::aboutToShow, this, [this] { updateLanguageMenu(); });
  barLayout_->addWidget(languages_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  // The row keeps its ideal width: the gap is 8 px, the rest of the width
  // stays free after the action area.
  barGap_ = new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  // The layout owns the spacer; the pointer is kept so that updateBarLayout() can shrink it to
  // nothing in the stacked form.
  barLayout_->addItem(barGap_);

  auto* actions = new QWidget();
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(0);

  // The busy row, the translated row and the start button share one action area. refresh() shows
  // at most one of them: busy, else translated, else an offer to start.
  busyRow_ = new QWidget();
  auto* busy = new QHBoxLayout(busyRow_);
  busy->setContentsMargins(0, 0, 0, 0);
  busy->setSpacing(8);
  spinner_ = new QProgressBar();
  spinner_->setObjectName(QStringLiteral("translation.progressIndicator"));
  // An equal minimum and maximum of 0 makes Qt draw a moving busy indicator instead of a
  // percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(32, 6);
  busy->addWidget(spinner_);
  progress_ = new TokenLabel(QString(), PimoPalette::secondaryText(), appFontOfSize(kBarPx, QFont::Normal));
  progress_->setObjectName(QStringLiteral("translation.progress"));
  progress_->setTextFormat(Qt::PlainText);
  busy->addWidget(progress_);
  cancel_ = new BarButton(QStringLiteral("translation.cancel"));
  cancel_->setText(pimo::ui::tr("Cancel"));
  connect(cancel_, &QToolButton::clicked, this, [this] { cancelTranslation(); });
  busy->addWidget(cancel_);
  actionRow->addWidget(busyRow_);

  translatedRow_ = new QWidget();
  auto* translated = new QHBoxLayout(translatedRow_);
  translated->setContentsMargins(0, 0, 0, 0);
  translated->setSpacing(12);
  showOriginal_ = new BarButton(QStringLiteral("translation.showOriginal"));
  connect(showOriginal_, &QToolButton::clicked, this, [this] { toggleOriginal(); });
  translated->addWidget(showOriginal_);
  copy_ = new BarButton(QStringLiteral("translation.copy"));
  copy_->setIcon(SymbolIcon::named(QStringLiteral("doc.on.doc")).icon(PimoPalette::secondaryText().color(), 14));
  copy_->setToolTip(pimo::ui::tr("Copy Translation"));
  // The button shows an icon without text, so this name is what assistive tools read, and
  // barTexts() reports it too.
  copy_->setAccessibleName(pimo::ui::tr("Copy Translation"));
  connect(copy_, &QToolButton::clicked, this, [this] { copyTranslation(); });
  translated->addWidget(copy_);
  actionRow->addWidget(translatedRow_);

  start_ = new BarButton(QStringLiteral("translation.start"));
  start_->setToolTip(pimo::ui::tr("Translate This Message on This Computer"));
  connect(start_, &QToolButton::clicked, this, [this] { startTranslation(); });
  actionRow->addWidget(start_);
  barLayout_->addWidget(actions, 0, Qt::AlignLeft | Qt::AlignVCenter);
  // The stretch takes the spare width, so the menu and the actions stay together at the left.
  barLayout_->addStretch(1);
  layout_->addWidget(bar_);

  error_ = barLine(QStringLiteral("translation.error"), PimoPalette::error().foreground);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout_->addWidget(error_);
  notice_ = barLine(QStringLiteral("translation.notice"), PimoPalette::secondaryText());
  layout_->addWidget(notice_);

  // Model output is shown as plain text only, never read as markup.
  auto* result = new WrappedTextLabel(QString(), PimoPalette::primaryText(), appFontOfSize(15, QFont::Normal));
  result->setObjectName(QStringLiteral("translation.result"));
  result->setTextFormat(Qt::PlainText);
  result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  result->setMaximumWidth(kTextWidth);
  result->hide();
  result_ = result;
  layout_->addWidget(result_);

  // The content comes last; applyFind() relies on its index to put the find text directly above
  // it.
  layout_->addWidget(content_);

  MailTranslationModel* m = model_.get();
  connect(m, &MailTranslationModel::stateChanged, this, [this] { refresh(); });
  connect(m, &MailTranslationModel::languagesChanged, this, [this] { refresh(); });
  connect(m, &MailTranslationModel::sourceIdentifierChanged, this, [this] { refresh(); });
  connect(m, &MailTranslationModel::targetIdentifierChanged, this, [this] { refresh(); });
  connect(m, &MailTranslationModel::pairAvailabilityChanged, this, [this] { refresh(); });
  // A configuration change does not refresh directly: it starts a run, whose effects come back as
  // state changes.
  connect(m, &MailTranslationModel::configurationChanged, this, [this] { followConfiguration(); });
  // Brings the new widgets into line with the state the model already has, without waiting for a
  // first signal.
  refresh();
}

InlineMailTranslationBody::~InlineMailTranslationBody() {
  // Both tasks are cancelled first, so that neither goes on using the session or the model while
  // they are taken down.
  appearTask_.cancel();
  runTask_.cancel();
  // The session's pipeline stops with it; the model goes after.
  session_.reset();
  // The model is a member and dies before the QObject base drops its connections. Without this, a
  // signal sent during its destruction would call refresh() on a widget that is half gone.
  model_->disconnect(this);
}

void InlineMailTranslationBody::setOnTranslationRequestHandled(std::function<void(QUuid)> handled) {
  handled_ = std::move(handled);
}

// An explicit call counts even with null: findGiven_ then keeps followFind() from looking for
// another model. The old model is disconnected first, so its signals no longer cause a refresh.
void InlineMailTranslationBody::setFindModel(MailBodyFindModel* find) {
  if (find_) find_->disconnect(this);
  find_ = find;
  findGiven_ = true;
  if (find_) {
    connect(find_.data(), &MailBodyFindModel::isPresentedChanged, this, [this] { refresh(); });
    // Opening the bar again hands every body its readable text: what shows
    // here goes back to the model.
    connect(find_.data(), &MailBodyFindModel::bodiesChanged, this, [this] {
      // The find text exists only while the find bar is open, so before that there is nothing to
      // hand back.
      if (findText_ && find_) find_->updateBody(findBodyID_, findText_->text());
    });
  }
  refresh();
}

// Looks for a find model through the widget's place in the window, so it runs on show rather than
// in the constructor. If none is found, the next show tries again.
void InlineMailTranslationBody::followFind() {
  if (findGiven_) return;
  if (MailBodyFindModel* nearest = mailBodyFind(this)) {
    setFindModel(nearest);
    findGiven_ = true;
  }
}

// Setting the same id again does nothing, so a repeated update does not translate twice. A null id
// just clears the request, after which a later id counts as new.
void InlineMailTranslationBody::setTranslationRequestID(std::optional<QUuid> id) {
  if (id == requestID_) return;
  requestID_ = id;
  // Until the on-show task has reached its request step, that step takes
  // the request.
  if (!appeared_) return;
  // Without languages nothing can be translated, so the request is stored but not reported as
  // handled.
  if (!id || model_->languages().isEmpty()) return;
  if (handled_) handled_(*id);
  startTranslation();
}

// Starts the work for callers that cannot wait, such as click handlers; the outcome arrives
// through the model's signals.
void InlineMailTranslationBody::startTranslation() {
  Task<void> task = runStart();
  static_cast<void>(task);
}

// The flags are set before the first wait, so the bar appears at once and a translation that
// arrives is not hidden behind the original. hasRequested_ is not reset in these methods, so the
// bar stays visible after a first request, even for a same-language message.
Task<void> InlineMailTranslationBody::runStart() {
  hasRequested_ = true;
  showsOriginal_ = false;
  model_->setPrefersOriginal(false);
  refresh();
  co_await model_->translate(false);
}

void InlineMailTranslationBody::toggleOriginal() {
  showsOriginal_ = !showsOriginal_;
  // The choice is also kept in the model, from which appear() reads it back the next time the
  // widget is shown.
  model_->setPrefersOriginal(showsOriginal_);
  refresh();
}

void InlineMailTranslationBody::copyTranslation() {
  const MailTranslationState state = model_->state();
  // In other states the text may be something else, such as the error message of a failed run, so
  // nothing is copied.
  if (state.which != MailTranslationState::Case::translated) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(state.text);
}

void InlineMailTranslationBody::cancelTranslation() {
  // Automatic translation is suppressed before the cancel, so nothing that reacts to the cancel
  // finds it still allowed. hideEvent() cancels without this step, because leaving the screen is
  // not a refusal.
  model_->suppressAutomaticTranslation();
  model_->cancel();
}

// onScreen_ stays set while the window is minimised, so restoring the window does not load and
// start everything again. The find model is looked up before that test, on each show.
void InlineMailTranslationBody::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followFind();
  if (onScreen_) return;
  onScreen_ = true;
  appeared_ = false;
  Task<void> task = appear();
  // The handle is kept so that hideEvent() and the destructor can stop the task while it waits.
  appearTask_ = task.handle();
}

void InlineMailTranslationBody::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A window going to the dock keeps its pane on screen.
  if (event->spontaneous() || !onScreen_) return;
  onScreen_ = false;
  // Clearing this makes a request that arrives while hidden wait for the next appear().
  appeared_ = false;
  appearTask_.cancel();
  model_->cancel();
}

// Serves one showing of the widget, from loading the languages to the first translation. A request
// that came in early wins over automatic translation, so the two are not both started here.
Task<void> InlineMailTranslationBody::appear() {
  const CancellationToken token = co_await currentTaskToken();
  co_await model_->loadLanguages();
  // The widget may have been hidden during the load. Going on would set appeared_ for something no
  // longer on screen.
  if (token.isCancelled()) co_return;
  model_->restoreCachedTranslation();
  // Read after the restore, so a cached translation comes back with the side the person last
  // chose.
  showsOriginal_ = model_->prefersOriginal();
  // From here on setTranslationRequestID() starts new requests itself. There is no wait between
  // this line and the test of requestID_, so a request is taken by one of the two places and not
  // missed between them.
  appeared_ = true;
  refresh();
  if (!requestID_) {
    co_await model_->startAutomaticTranslationIfNeeded();
    co_return;
  }
  // The owner is told before the run starts and can clear the id then; an id left in place is
  // served again at the next show.
  if (handled_) handled_(*requestID_);
  co_await runStart();
}

// Gives the model a new session when the configuration really changes. An absent configuration is
// remembered as well: A, none, A makes two sessions, while A, A makes one.
void InlineMailTranslationBody::followConfiguration() {
  const OptionalTranslationConfiguration configuration = model_->configuration();
  if (sameConfiguration(configuration, sessionConfiguration_)) return;
  sessionConfiguration_ = configuration;
  if (!configuration) return;  // the model stops its own run
  // The old run is cancelled before its session is replaced, so two runs do not feed the model at
  // the same time.
  runTask_.cancel();
  session_ = backend_.makeSession(*configuration);
  Task<void> run = model_->run(session_);
  runTask_ = run.handle();
}

// After a request the bar always shows. Before that it is hidden for an empty message, and for an
// idle one already in the target language: there is nothing to offer.
bool InlineMailTranslationBody::showsBar() const {
  if (hasRequested_) return true;
  if (model_->source().isEmpty()) return false;
  return !(model_->state().which == MailTranslationState::Case::idle && model_->isSameLanguage());
}

std::optional<QString> InlineMailTranslationBody::missingTranslatorText() const {
  // Before the languages are loaded an empty list proves nothing, so no message appears yet.
  // Afterwards it means that none are installed.
  if (!appeared_) return std::nullopt;
  if (model_->languages().isEmpty()) return pimo::ui::tr("This computer has no translators installed.");
  // An availability that is not yet known differs from unsupported, so the bar does not claim a
  // missing translator while the check is pending.
  if (model_->pairAvailability() != std::optional(TranslationAvailability::unsupported)) return std::nullopt;
  const auto source = model_->effectiveSourceLanguage();
  if (!source) return std::nullopt;
  return format(pimo::ui::tr("This computer has no translator from %@ to %@."), source->displayName(),
                TranslationLanguage(model_->targetIdentifier()).displayName());
}

// While the find bar is open a separate find text stands in for the body, so the body is hidden
// whatever the state.
bool InlineMailTranslationBody::showsUntranslatedBody() const {
  if (find_ && find_->isPresented()) return false;
  if (model_->state().which != MailTranslationState::Case::translated) return true;
  return showsOriginal_;
}

// isHidden() reads the label's own flag, so the answer is right even while the whole pane is not
// on screen.
QLabel* InlineMailTranslationBody::resultLabel() const { return result_->isHidden() ? nullptr : result_; }

// With source this gives, for example, French → English. If the source is unknown both forms are
// just the target, and the narrow layout gains nothing.
QString InlineMailTranslationBody::languageLabel(bool withSource) const {
  const QString target = TranslationLanguage(model_->targetIdentifier()).displayName();
  if (!withSource) return target;
  const auto source = model_->effectiveSourceLanguage();
  if (!source) return target;
  return source->displayName() + QStringLiteral(" → ") + target;
}

// Recomputes the whole view from the current state, so it can be called after any change and in
// any order. Nothing here starts or stops a translation.
void InlineMailTranslationBody::refresh() {
  using Case = MailTranslationState::Case;
  const MailTranslationState state = model_->state();
  const bool busy = state.isBusy();
  const bool noLanguages = model_->languages().isEmpty();
  const std::optional<QString> translated =
      state.which == Case::translated ? std::optional<QString>(state.text) : std::nullopt;
  const bool barShown = showsBar();

  bar_->setVisible(barShown);
  languages_->setEnabled(!busy && !noLanguages);
  // The narrow bar may show the target alone, so the description always carries the full pair.
  languages_->setAccessibleDescription(languageLabel(true));
  busyRow_->setVisible(busy);
  progress_->setText(translationProgressText(state));
  translatedRow_->setVisible(!busy && translated.has_value());
  showOriginal_->setText(showsOriginal_ ? pimo::ui::tr("Show Translation") : pimo::ui::tr("Show Original"));
  // A translation is offered only for a pair this computer has: without
  // one the bar says so plainly, with nothing to press that cannot work.
  const std::optional<QString> missing = missingTranslatorText();
  // A failed state still offers a start, labelled as another try. A message already in the target
  // language does not, and neither does a pair without a translator.
  const bool offersStart = !busy && !translated && state.which != Case::alreadyInTargetLanguage && !missing;
  start_->setVisible(offersStart);
  start_->setText(state.which == Case::failed ? pimo::ui::tr("Try Again") : pimo::ui::tr("Translate"));
  start_->setEnabled(!noLanguages);
  // A missing translator takes precedence over a failure: the notice explains it, and the error
  // line stays empty rather than giving a second reason.
  const bool failed = state.which == Case::failed && !missing;
  error_->setText(failed ? state.text : QString());
  error_->setVisible(barShown && failed);
  notice_->setText(missing                                     ? *missing
                   : state.which == Case::alreadyInTargetLanguage ? pimo::ui::tr("This message is already in the selected language.")
                                                                  : QString());
  // The notice stays away while work is running and once there is a translation, even if the pair
  // has since become unsupported.
  notice_->setVisible(barShown && !busy && !translated && (missing || state.which == Case::alreadyInTargetLanguage));

  const bool finding = find_ && find_->isPresented();
  result_->setText(translated.value_or(QString()));
  result_->setVisible(!finding && translated && !showsOriginal_);
  // The find text is created or removed before the body's visibility is set, so both follow the
  // same find state.
  applyFind(translated);
  content_->setVisible(showsUntranslatedBody());
  // Comes last because the label texts and visible actions set above decide how much width the bar
  // needs.
  updateBarLayout();
}

// Keeps the find text in step with the find bar: it exists while the bar is presented and is
// deleted on closing. Deleting a widget also takes it out of its layout, and deleting null does
// nothing.
void InlineMailTranslationBody::applyFind(const std::optional<QString>& translated) {
  if (!find_ || !find_->isPresented()) {
    delete findText_;
    findText_ = nullptr;
    // The readable text is what find searches while the original shows.
    if (find_ && translated) find_->updateBody(findBodyID_, model_->source());
    return;
  }
  // The search covers what the person would be reading: the translation when there is one and it
  // is showing, otherwise the source.
  const QString text = translated && !showsOriginal_ ? *translated : model_->source();
  // An existing find text is updated in place, so a state change during a search does not replace
  // the widget.
  if (findText_) {
    findText_->setText(text);
  } else {
    findText_ = new MailFindText(text, findBodyID_, *find_);
    // Inserted at the index of the content, it takes that place and pushes the hidden content
    // below it.
    layout_->insertWidget(layout_->indexOf(content_), findText_);
  }
  findText_->show();
}

void InlineMailTranslationBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateBarLayout();
}

bool InlineMailTranslationBody::event(QEvent* event) {
  // The first layout of a pane comes after the first show.
  if (event->type() == QEvent::LayoutRequest) updateBarLayout();
  return QWidget::event(event);
}

// Measures a candidate label rather than the one on display, so the result does not depend on the
// present form. With a 120 px label, a 14 px icon and 100 px of actions it gives 158 + 8 + 24 +
// 100 = 290.
int InlineMailTranslationBody::barWidthNeeded(bool withSource) const {
  // The menu, the 8 px gap and the action area with the row's two spacings.
  const QFontMetrics metrics(languages_->font());
  const int menu = metrics.horizontalAdvance(languageLabel(withSource)) + languages_->iconSize().width() + 24;
  return menu + 8 + 2 * 12 + busyRow_->parentWidget()->sizeHint().width();
}

// Picks the roomiest form that fits. If the full label needs 300 px and the target alone 220, then
// 320 px gives the wide form, 250 the target alone and 200 the stacked form.
void InlineMailTranslationBody::updateBarLayout() {
  const QString full = languageLabel(true);
  const QString target = languageLabel(false);
  const int available = width();
  BarVariant variant = BarVariant::stacked;
  if (barWidthNeeded(true) <= available)
    variant = BarVariant::wide;
  else if (barWidthNeeded(false) <= available)
    variant = BarVariant::targetOnly;
  // Stacked, the menu has a line to itself, so it can show the full pair again.
  const QString label = variant == BarVariant::targetOnly ? target : full;
  // Setting a text asks for a new layout, which comes back here through event(). Skipping an equal
  // text ends that cycle.
  if (languages_->text() != label) languages_->setText(label);
  // The direction is compared as well as the stored form, so the early return needs a layout that
  // really matches it.
  if (variant == variant_ && barLayout_->direction() == (variant == BarVariant::stacked ? QBoxLayout::TopToBottom
                                                                                        : QBoxLayout::LeftToRight))
    return;
  variant_ = variant;
  if (variant == BarVariant::stacked) {
    barLayout_->setDirection(QBoxLayout::TopToBottom);
    barLayout_->setSpacing(8);
    // The gap shrinks to nothing because the layout's own spacing already separates the two lines.
    barGap_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
  } else {
    barLayout_->setDirection(QBoxLayout::LeftToRight);
    barLayout_->setSpacing(12);
    barGap_->changeSize(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  }
  // Qt does not notice a changed size in a spacer that is already in a layout, so the cached sizes
  // must be dropped by hand.
  barLayout_->invalidate();
}

// Fills the menu from the model's current values: the targets, an optional automatic switch and a
// submenu for the source language. The targets are limited by the source, while the submenu lists
// all languages, so a wrong detection can be corrected.
void InlineMailTranslationBody::updateLanguageMenu() {
  menu_->clear();
  const TranslationLanguages languages = model_->languages();
  menu_->addSection(pimo::ui::tr("Translate To"));
  auto* targets = new QActionGroup(menu_);
  targets->setExclusive(true);
  const QString target = model_->targetIdentifier();
  // Only the languages this computer translates the source into.
  for (const TranslationLanguage& language : model_->targetLanguages()) {
    const QString id = language.minimalIdentifier();
    QAction* action = menu_->addAction(language.displayName());
    action->setObjectName(QStringLiteral("translation.target.") + id);
    action->setCheckable(true);
    action->setChecked(id == target);
    action->setData(id);
    targets->addAction(action);
    // The identifier is captured by value, since the loop variable is gone when the action is
    // triggered.
    connect(action, &QAction::triggered, this, [this, id] { chooseTarget(id); });
  }
  const auto source = model_->effectiveSourceLanguage();
  const OptionalTranslationAvailability pair = model_->pairAvailability();
  // The automatic switch needs a known source, a different target and a pair known not to be
  // unsupported; until the availability is known it is left out.
  if (source && !model_->isSameLanguage() && pair && *pair != TranslationAvailability::unsupported) {
    menu_->addSeparator();
    QAction* always = menu_->addAction(format(pimo::ui::tr("Always Translate %@"), source->displayName()));
    always->setObjectName(QStringLiteral("translation.alwaysTranslate"));
    always->setCheckable(true);
    always->setChecked(model_->isAutomaticPairEnabled());
    always->setToolTip(
        pimo::ui::tr("Automatic translation uses installed language packs. You can still view the original."));
    // Connected after setChecked(), because toggled also fires for changes made in code. The other
    // way round, opening the menu with the switch on would start a translation.
    connect(always, &QAction::toggled, this, [this](bool on) { setAutomatic(on); });
  }
  menu_->addSeparator();
  QMenu* original = menu_->addMenu(pimo::ui::tr("Original Language"));
  original->setObjectName(QStringLiteral("translation.originalLanguage"));
  original->addSection(pimo::ui::tr("Original Language"));
  auto* sources = new QActionGroup(original);
  sources->setExclusive(true);
  const QString chosen = model_->sourceIdentifier();
  // The chosen identifier is captured by reference, which holds because this helper is called only
  // within this method. The inner handler outlives it and takes its own copy of the id.
  auto addSource = [this, original, sources, &chosen](const QString& title, const QString& id) {
    QAction* action = original->addAction(title);
    action->setObjectName(QStringLiteral("translation.source.") + id);
    action->setCheckable(true);
    action->setChecked(id == chosen);
    action->setData(id);
    sources->addAction(action);
    connect(action, &QAction::triggered, this, [this, id] { chooseSource(id); });
  };
  // Detection is an entry with the identifier auto, so it is checked and chosen in the same way as
  // a real language.
  addSource(pimo::ui::tr("Detect Automatically"), QStringLiteral("auto"));
  for (const TranslationLanguage& language : languages) addSource(language.displayName(), language.minimalIdentifier());
}

void InlineMailTranslationBody::chooseTarget(const QString& identifier) {
  model_->setTargetIdentifier(identifier);
  // Starts at once, unlike chooseSource(), since the listed targets were already filtered for the
  // current source.
  startTranslation();
}

void InlineMailTranslationBody::chooseSource(const QString& identifier) {
  model_->setSourceIdentifier(identifier);
  Task<void> task = runStartForNewSource();
  static_cast<void>(task);
}

Task<void> InlineMailTranslationBody::runStartForNewSource() {
  // The targets follow the source before the translation starts.
  co_await model_->checkPair();
  // The pair check has finished by now, so the run starts from a target settled for the new
  // source.
  co_await runStart();
}

void InlineMailTranslationBody::setAutomatic(bool enabled) {
  model_->setAutomaticPair(enabled);
  // Switching on also translates the open message. Switching off just stores the setting and
  // leaves a shown translation alone.
  if (enabled) startTranslation();
}

// Collects the visible texts of the bar in display order, as a person would meet them; a hidden
// bar gives an empty list.
QStringList InlineMailTranslationBody::barTexts() const {
  QStringList out;
  if (!showsBar()) return out;
  auto add = [&out](const QWidget* widget, const QString& text) {
    // isHidden() tells whether the widget itself was hidden, not its parent. That is why the two
    // rows are tested separately before their children are added.
    if (!widget->isHidden() && !text.isEmpty()) out.append(text);
  };
  add(languages_, languages_->text());
  if (!busyRow_->isHidden()) {
    add(progress_, progress_->text());
    add(cancel_, cancel_->text());
  }
  if (!translatedRow_->isHidden()) {
    add(showOriginal_, showOriginal_->text());
    add(copy_, copy_->accessibleName());
  }
  add(start_, start_->text());
  add(error_, error_->text());
  add(notice_, notice_->text());
  return out;
}

}  // namespace pimo::ui

#include "moc_MailTranslationView.cpp"
