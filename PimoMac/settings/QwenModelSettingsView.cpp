/*
 * Builds the Private Intelligence settings page once as five cards, then keeps it in step with the
 * delivery model, which installs and removes the local model, and the intelligence model, which
 * runs it. Bindings read a snapshot of the models, empty the changing rows of a card and have a
 * build method fill them again, while the update methods only switch existing buttons. Clicks go
 * the other way: they start or cancel work on a model, and the page shows the outcome when a
 * binding runs. Showing the page refreshes both models in turn, and later events refresh only the
 * provider statuses.
 */
#include "PimoMac/settings/QwenModelSettingsView.h"

#include <QtCore/QLocale>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QShowEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <utility>

#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoAlert.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

using DeliveryCase = QwenModelDeliveryState::Case;

// Deletes every widget and layout a layout holds.
void clear(QLayout* layout) {
  // Takes items from the front until takeAt returns null, so no index shifts under the loop.
  // Widgets are deleted at once rather than with deleteLater, so old rows are gone before the
  // caller adds new ones. The outer layout itself stays and can be filled again. No pointer to a
  // widget in it may be kept across a call.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    // For a nested layout the item is the layout itself. Its contents are cleared first, and the
    // delete below then removes the empty layout, as happens with the license line that
    // buildPreflight adds.
    if (QLayout* inner = item->layout()) {
      clear(inner);
    }
    delete item;
  }
}

// A column whose rows a binding rebuilds.
QVBoxLayout* rebuiltRows(PimoSettingsCard* card, int spacing = 10) {
  // The holder keeps the rows' place in the card. Clearing the returned layout empties this part
  // alone and leaves the header, dividers and buttons around it untouched.
  auto* holder = new QWidget(card);
  auto* rows = new QVBoxLayout(holder);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(spacing);
  card->addRow(holder);
  return rows;
}

// Every id other than appleSystemModel is shown as Qwen, so a further provider needs a case of its
// own here. The name Qwen is not translated.
QString providerName(AIProviderID id) {
  return id == AIProviderID::appleSystemModel ? pimo::ui::tr("System Language Model") : QStringLiteral("Qwen");
}

// downloadable: this build can download the local model (a model that is
// not installed then needs its download; else it cannot be had).
QString availabilityText(const AIProviderAvailability& availability, bool downloadable) {
  // The first two cases have fixed texts. The unavailable case leaves the switch and shows the
  // reason carried by the status, which is why buildAvailability puts the result in an outsideText
  // label.
  switch (availability.which()) {
    case AIProviderAvailability::Case::available:
      return pimo::ui::tr("Available");
    case AIProviderAvailability::Case::notInstalled:
      return downloadable ? pimo::ui::tr("Model download required")
                          : pimo::ui::tr("Not available in this version of Pimo");
    case AIProviderAvailability::Case::unavailable:
      break;
  }
  return availability.reason();
}

// Outside text (a model's answer, an error): plain, selectable, wrapping.
TokenLabel* outsideText(const QString& text, const PimoColor& color, const QFont& font) {
  // QLabel guesses by default whether its text is rich text. Plain text is forced so that an
  // answer containing "<b>yes</b>" shows those very characters instead of bold type.
  auto* label = wrappingLabel(text, color, font, true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// Small secondary text for the page's own translated sentences. Text from a model or an error goes
// through outsideText or notice instead.
TokenLabel* caption(const QString& text) {
  return wrappingLabel(text, PimoPalette::secondaryText(), PimoTypography::caption());
}

// A notice whose message came from outside: plain and selectable.
PimoNotice* notice(const QString& titleKey, const QString& message, PimoNoticeTone tone) {
  auto* shown = new PimoNotice(titleKey, message, tone);
  // The label is found by its object name "message". If PimoNotice has no child label of that
  // name, the notice is still returned, but with its text format and selection unchanged.
  if (auto* body = shown->findChild<QLabel*>(QStringLiteral("message"))) {
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  return shown;
}

// A label with a symbol before it.
QWidget* symbolLabel(const QString& text, const QString& symbol, const QString& name, const PimoColor& color) {
  // The row is made without a parent. The layout it is added to gives it one, and clear deletes it
  // at the next rebuild. An empty name leaves the label without an object name.
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(new SymbolGlyph(symbol, 13, color, 16, row), 0, Qt::AlignVCenter);
  auto* label = screenLabel(text, PimoPalette::primaryText(), PimoTypography::body(), row);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setAccessibleName(text);
  line->addWidget(label, 1);
  return row;
}

// A localised label and a value shown verbatim.
QWidget* labelledValue(const QString& label, const QString& value) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  line->addWidget(screenLabel(label, PimoPalette::primaryText(), PimoTypography::body(), row));
  line->addStretch(1);
  auto* shown = screenLabel(value, PimoPalette::secondaryText(), PimoTypography::body(), row);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(shown);
  return row;
}

// An indeterminate progress indicator and its text.
QWidget* spinner(const QString& text) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* busy = new QProgressBar(row);
  // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a share done. It has no
  // text of its own, so the accessible name carries the message.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(32, 6);
  busy->setAccessibleName(text);
  line->addWidget(busy, 0, Qt::AlignVCenter);
  line->addWidget(screenLabel(text, PimoPalette::secondaryText(), PimoTypography::body(), row), 1);
  return row;
}

// Serves both byte counts and file counts. 1,500,000,000 of 6,000,000,000 bytes gives the fraction
// 0.25 and the value 250, although neither number fits a 32-bit int. A total of zero or less gives
// an empty bar, and a value beyond the total is held at 1000.
QProgressBar* bar(std::int64_t value, std::int64_t total) {
  auto* shown = new QProgressBar();
  // QProgressBar counts in int: bytes are scaled to thousandths.
  const double fraction = total > 0 ? std::clamp(double(value) / double(total), 0.0, 1.0) : 0.0;
  shown->setRange(0, 1000);
  shown->setValue(int(fraction * 1000));
  shown->setTextVisible(false);
  shown->setFixedHeight(6);
  return shown;
}

// The failed case leaves the switch and takes the badge at the end, so a state without a case here
// would also show "Needs attention". Each call makes a new badge, which buildModelStatus puts in
// the header.
PimoStatusBadge* badgeOf(const QwenModelDeliveryState& state) {
  switch (state.which) {
    case DeliveryCase::notInstalled:
      return new PimoStatusBadge("Not installed", std::nullopt, PimoStatusTone::neutral);
    case DeliveryCase::checking:
      return new PimoStatusBadge("Checking", std::nullopt, PimoStatusTone::info);
    case DeliveryCase::downloading:
      return new PimoStatusBadge("Downloading", std::nullopt, PimoStatusTone::info);
    case DeliveryCase::installed:
      return new PimoStatusBadge("Installed", QStringLiteral("checkmark.circle.fill"), PimoStatusTone::success);
    case DeliveryCase::restoring:
      return new PimoStatusBadge("Restoring", std::nullopt, PimoStatusTone::warning);
    case DeliveryCase::removing:
      return new PimoStatusBadge("Removing", std::nullopt, PimoStatusTone::warning);
    case DeliveryCase::failed:
      break;
  }
  return new PimoStatusBadge("Needs attention", QStringLiteral("exclamationmark.triangle.fill"), PimoStatusTone::error);
}

// Push buttons inside a QDialog are auto-default unless told otherwise, so Return could press one
// of them. Turning that off leaves Return without such an effect, and the strong focus policy
// keeps the buttons reachable by Tab and by click.
QPushButton* button(const QString& title, const QString& name, QWidget* parent) {
  auto* shown = new QPushButton(title, parent);
  if (!name.isEmpty()) shown->setObjectName(name);
  shown->setAccessibleName(title);
  shown->setFocusPolicy(Qt::StrongFocus);
  shown->setAutoDefault(false);
  return shown;
}

// What the cards read of the two models, read in full before any branch.
struct AvailabilityInputs {
  // Unset differs from an empty list. While it is unset, buildAvailability shows the model's own
  // label; a list without a ready provider can lead to "Not available in this version of Pimo".
  OptionalAIProviderStatuses statuses;
  bool checking = false;
  bool operator==(const AvailabilityInputs&) const = default;
};

// The error is tracked beside the preflight because buildPreflight shows it only while there is no
// preflight. With neither of them the card shows a spinner.
struct PreflightInputs {
  OptionalQwenModelPreflight preflight;
  OptionalText error;
  bool operator==(const PreflightInputs&) const = default;
};

// One binding drives the badge, the status rows and the model buttons, so this holds what all
// three depend on. The last two fields come from the intelligence model: a running generation or
// self-test must disable installing, restoring and removing.
struct ModelInputs {
  QwenModelDeliveryState state;
  OptionalQwenModelDeliveryResult installed;
  OptionalText installError;
  bool wasCancelled = false;
  OptionalQwenModelDeliveryProgress progress;
  OptionalQwenModelPreflight preflight;
  bool generating = false;
  bool selfTestRunning = false;
  bool operator==(const ModelInputs&) const = default;
};

// The statuses are not shown in the outcome rows, but they are here because the Run button needs a
// ready provider. Of the delivery state only busy or not is kept, which is all that button asks of
// it.
struct SelfTestInputs {
  ThreadIntelligenceSelfTest selfTest;
  OptionalAIProviderStatuses statuses;
  bool generating = false;
  bool deliveryBusy = false;
  bool operator==(const SelfTestInputs&) const = default;
};

// "Check Again": the preflight, then the providers; a task of the delivery
// model, so it outlives the page.
Task<void> checkAgain(QwenModelDeliveryModel& delivery, QPointer<ThreadIntelligenceModel> intelligence) {
  // The delivery model is used only to start the first step. The intelligence model is used after
  // a wait, during which it may be destroyed, so it comes as a QPointer and is tested before the
  // second step.
  co_await delivery.refreshPreflight();
  if (intelligence) co_await intelligence->refreshProviderStatuses();
}

}  // namespace

// Creates all widgets that stay for the life of the page, connects the buttons and sets up the
// bindings last. That order matters, because the binding callbacks use the rows and buttons made
// above them. Both models are held by reference and are not owned by the page.
QwenModelSettingsView::QwenModelSettingsView(QwenModelDeliveryModel& delivery, ThreadIntelligenceModel& intelligence,
                                             SettingsNavigationModel* navigation, QWidget* parent)
    : QWidget(parent), delivery_(delivery), intelligence_(intelligence) {
  setObjectName(QStringLiteral("settings.intelligence"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Used twice, as the text under the page title and as the detail of the first row in the last
  // card, so both places say the same.
  const QString promise = pimo::ui::tr(
      "Summaries and writing assistance run on this computer. Your message content is not sent to a model service.");
  auto* page = new PimoSettingsPane(pimo::ui::tr("Private Intelligence"), promise, QStringLiteral("sparkles"),
                                    navigation, this);
  outer->addWidget(page);

  // Card 1: availability.
  auto* availability = new PimoSettingsCard();
  auto* heading = new QHBoxLayout();
  heading->addWidget(new PimoSettingsSectionHeader(pimo::ui::tr("Available on This Computer"),
                                                   QStringLiteral("sparkles"), availability));
  heading->addStretch(1);
  checkAgain_ = button(pimo::ui::tr("Check Again"), QStringLiteral("settings.intelligence.check"), availability);
  heading->addWidget(checkAgain_, 0, Qt::AlignVCenter);
  availability->addLayout(heading);
  availability->addDivider();
  QVBoxLayout* availabilityRows = rebuiltRows(availability);
  page->addCard(new SettingsAnchor(QStringLiteral("intelligence"), availability, navigation));

  // Card 2: before you download.
  auto* preflight = new PimoSettingsCard();
  preflight->setObjectName(QStringLiteral("settings.model.preflight"));
  preflight->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Before You Download"),
                                                  QStringLiteral("desktopcomputer"), preflight));
  QVBoxLayout* preflightRows = rebuiltRows(preflight, 8);
  page->addCard(preflight);
  // Nothing to download in a build without model downloads: the model card
  // says so once.
  preflight->setVisible(delivery.isConfigured());

  // Card 3: the on-device model.
  auto* model = new PimoSettingsCard();
  model->setObjectName(QStringLiteral("settings.model.card"));
  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  auto* tile = new SymbolTile({.side = 38, .radius = 10, .symbol = QStringLiteral("cpu.fill"), .symbolPx = 16,
                               .symbolColor = &PimoPalette::accent(), .fill = &PimoPalette::accent(),
                               .fillOpacity = 0.1},
                              model);
  header->addWidget(tile, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(4);
  names->addWidget(screenLabel(pimo::ui::tr("On-device model"), PimoPalette::primaryText(), AppFont::semibold14(), model));
  names->addWidget(screenLabel(QStringLiteral("Qwen"), PimoPalette::tertiaryText(), PimoTypography::caption(), model));
  header->addLayout(names);
  header->addSpacing(12);
  header->addStretch(1);
  // A fixed slot in the header. buildModelStatus replaces the badge inside it at each rebuild, and
  // the header's layout does not have to change.
  badgeSlot_ = new QWidget(model);
  auto* badgeLine = new QHBoxLayout(badgeSlot_);
  badgeLine->setContentsMargins(0, 0, 0, 0);
  header->addWidget(badgeSlot_, 0, Qt::AlignVCenter);
  model->addLayout(header);
  model->addDivider();
  QVBoxLayout* statusRows = rebuiltRows(model, 8);
  model->addDivider();
  // Picks up the divider added just above as the last item of the card's rows, so that
  // updateModelButtons can hide it together with the buttons. Nothing may be added to the card
  // between these two statements, or the pointer would name another widget.
  buttonsDivider_ = model->rows()->itemAt(model->rows()->count() - 1)->widget();
  buttonRow_ = new QWidget(model);
  auto* buttons = new QHBoxLayout(buttonRow_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  restore_ = button(pimo::ui::tr("Restore Previous Model"), {}, buttonRow_);
  remove_ = button(pimo::ui::tr("Remove Model…"), QStringLiteral("settings.model.remove"), buttonRow_);
  cancelDownload_ = button(pimo::ui::tr("Cancel Download"), QStringLiteral("settings.model.cancel"), buttonRow_);
  install_ = new PimoPrimaryActionButton(pimo::ui::tr("Install Verified Model"), buttonRow_);
  install_->setObjectName(QStringLiteral("settings.model.install"));
  install_->setFocusPolicy(Qt::StrongFocus);
  for (QWidget* shown : {static_cast<QWidget*>(restore_), static_cast<QWidget*>(remove_),
                         static_cast<QWidget*>(cancelDownload_), static_cast<QWidget*>(install_)})
    buttons->addWidget(shown, 0, Qt::AlignVCenter);
  model->addRow(buttonRow_);
  cancelledLine_ = caption(pimo::ui::tr("Download cancelled. Your installed model is unchanged. You can try again."));
  model->addRow(cancelledLine_);
  page->addCard(model);

  // Card 4: try local intelligence.
  auto* test = new PimoSettingsCard();
  test->setObjectName(QStringLiteral("settings.intelligence.selfTest"));
  test->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Try Local Intelligence"), QStringLiteral("checkmark.bubble"),
                                             test));
  test->addRow(caption(pimo::ui::tr(
      "Run a short sample to check model loading and generation. This test uses sample text and does not read your mail.")));
  // These rows lie between the explanation and the test buttons. They stay empty until a test has
  // run or is running.
  QVBoxLayout* outcomeRows = rebuiltRows(test, 6);
  auto* testButtons = new QHBoxLayout();
  testButtons->setSpacing(8);
  runTest_ = button(pimo::ui::tr("Run Sample Test"), QStringLiteral("settings.intelligence.test"), test);
  cancelTest_ = button(pimo::ui::tr("Cancel"), QStringLiteral("settings.intelligence.cancelTest"), test);
  testButtons->addWidget(runTest_, 0, Qt::AlignVCenter);
  testButtons->addWidget(cancelTest_, 0, Qt::AlignVCenter);
  testButtons->addStretch(1);
  test->addLayout(testButtons);
  page->addCard(test);

  // Card 5: private by design.
  auto* promises = new PimoSettingsCard();
  promises->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Private by Design"), QStringLiteral("lock.shield"),
                                                 promises));
  promises->addDivider();
  auto promiseRow = [promises](const QString& title, const QString& detail, const QString& symbol) {
    auto* row = new QWidget(promises);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* mark = new SymbolTile({.side = 28, .radius = 6, .symbol = symbol, .symbolPx = 13,
                                 .symbolColor = &PimoPalette::accent(), .fill = &PimoPalette::accent(),
                                 .fillOpacity = 0.09},
                                row);
    line->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(screenLabel(title, PimoPalette::primaryText(), PimoTypography::bodySemibold(), row));
    texts->addWidget(wrappingLabel(detail, PimoPalette::tertiaryText(), PimoTypography::caption(), false, row));
    line->addLayout(texts, 1);
    return row;
  };
  promises->addRow(promiseRow(pimo::ui::tr("Mail content stays on this computer"), promise, QStringLiteral("lock.fill")));
  promises->addDivider();
  promises->addRow(promiseRow(pimo::ui::tr("Model packages are verified before activation"),
                              pimo::ui::tr("Model packages are signed and checked before Pimo can use them."),
                              QStringLiteral("checkmark.seal.fill")));
  page->addCard(promises);

  // Actions: every task but the appearance belongs to the models.
  QPointer<QwenModelDeliveryModel> deliveryModel(&delivery_);
  QPointer<ThreadIntelligenceModel> intelligenceModel(&intelligence_);
  connect(checkAgain_, &QPushButton::clicked, this, [deliveryModel, intelligenceModel] {
    if (deliveryModel) (void)checkAgain(*deliveryModel, intelligenceModel);
  });
  connect(restore_, &QPushButton::clicked, this, [deliveryModel] {
    if (deliveryModel) (void)deliveryModel->restore();
  });
  connect(remove_, &QPushButton::clicked, this, &QwenModelSettingsView::confirmRemoval);
  connect(cancelDownload_, &QPushButton::clicked, this, [deliveryModel] {
    // Only cancels the handle. The page itself is not changed here: the cancelled line and the
    // buttons follow when the delivery model reports its new state.
    if (deliveryModel && deliveryModel->installTask()) deliveryModel->installTask().cancel();
  });
  connect(install_, &QAbstractButton::clicked, this, [deliveryModel] {
    if (deliveryModel) (void)deliveryModel->install();
  });
  connect(runTest_, &QPushButton::clicked, this, [intelligenceModel] {
    if (intelligenceModel) (void)intelligenceModel->runSelfTest();
  });
  // Stops whatever the intelligence model is generating, not just the sample test. That is why
  // updateSelfTestButtons also shows this button during an ordinary generation.
  connect(cancelTest_, &QPushButton::clicked, this, [intelligenceModel] {
    if (intelligenceModel) intelligenceModel->cancelGeneration();
  });
  // Coming back to the application asks for the provider statuses again, since they may have
  // changed meanwhile. This is skipped while the page is hidden and until appear() has finished
  // once, as appear() does the same refresh itself.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive && appeared_ && isVisible()) recheckProviders();
    });
  }

  // Bindings.
  bindView(
      this,
      [&intelligence] { return AvailabilityInputs{intelligence.providerStatuses(), intelligence.isCheckingAvailability()}; },
      [this, availabilityRows](const AvailabilityInputs& in) {
        // A check that is under way disables the button, so a second one cannot be started from
        // here until the first ends.
        checkAgain_->setEnabled(!in.checking);
        clear(availabilityRows);
        buildAvailability(availabilityRows);
      });
  bindView(
      this, [&delivery] { return PreflightInputs{delivery.preflight(), delivery.preflightError()}; },
      [this, preflightRows](const PreflightInputs&) {
        // The snapshot is not used here, because the builder reads the model again. It decides
        // when the rows are rebuilt, so a builder that comes to depend on another property needs
        // that property in its input struct, or its rows can go stale.
        clear(preflightRows);
        buildPreflight(preflightRows);
      });
  bindView(
      this,
      [&delivery, &intelligence] {
        return ModelInputs{delivery.state(),
                           delivery.installed(),
                           delivery.installError(),
                           delivery.wasCancelled(),
                           delivery.downloadProgress(),
                           delivery.preflight(),
                           intelligence.state().which == ThreadIntelligenceState::Case::generating,
                           intelligence.selfTestState().which == ThreadIntelligenceSelfTest::Case::running};
      },
      [this, statusRows](const ModelInputs&) {
        // Rows, badge and buttons are renewed in one pass, so the buttons match the state shown
        // above them.
        clear(statusRows);
        buildModelStatus(statusRows);
        updateModelButtons();
      });
  bindView(
      this,
      [&delivery, &intelligence] {
        return SelfTestInputs{intelligence.selfTestState(), intelligence.providerStatuses(),
                              intelligence.state().which == ThreadIntelligenceState::Case::generating,
                              delivery.state().isBusy()};
      },
      [this, outcomeRows](const SelfTestInputs&) {
        clear(outcomeRows);
        buildSelfTestOutcome(outcomeRows);
        updateSelfTestButtons();
      });
  bindView(
      this, [&delivery] { return delivery.state(); },
      [this, first = true](const QwenModelDeliveryState&) mutable {
        // The first call reports the state present when the binding is made, not a change. It is
        // swallowed, as the first showing of the page starts its own refresh through showEvent.
        if (first) {
          first = false;
          return;
        }
        // A change in the delivery, such as an installed or removed model, can change which
        // provider is ready. A hidden page does not ask, because appear() will when it is next
        // shown.
        if (isVisible()) recheckProviders();
      });
}

// The appearance task works on members of this page, so it is cancelled with the page. Tasks
// started by the buttons are left to run.
QwenModelSettingsView::~QwenModelSettingsView() { appearance_.cancel(); }

void QwenModelSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the taskbar is no new appearance.
  if (event->spontaneous()) return;
  // Hiding and showing the page again starts the refresh from the beginning. The previous run is
  // cancelled first, so that two of them do not go on side by side.
  appearance_.cancel();
  appearance_ = appear().handle();
}

// Refreshes the delivery model first and the provider statuses second, the same order as
// checkAgain. Unlike that task it is tied to the page, through the handle kept in appearance_.
Task<void> QwenModelSettingsView::appear() {
  QPointer<QwenModelDeliveryModel> delivery(&delivery_);
  QPointer<ThreadIntelligenceModel> intelligence(&intelligence_);
  co_await delivery->refresh();
  // The token is that of this very task, which showEvent and the destructor cancel. It is read
  // after the wait because the page may have been shown anew or destroyed in the meantime; the run
  // then ends without touching a member.
  CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled() || !intelligence) co_return;
  co_await intelligence->refreshProviderStatuses();
  // Set after both refreshes and not reset here. From then on a return to the application may
  // trigger a recheck.
  appeared_ = true;
}

// The task is not kept, so nothing on this page can cancel it. The result arrives through the
// bindings on the provider statuses.
void QwenModelSettingsView::recheckProviders() { (void)intelligence_.refreshProviderStatuses(); }

void QwenModelSettingsView::confirmRemoval() {
  // One confirmation at a time: a further click on Remove while a box is recorded here opens no
  // second one.
  if (confirmation_) return;
  QMessageBox* box = pimoAlert(this, QStringLiteral("settings.model.removeConfirmation"),
                               pimo::ui::tr("Remove Downloaded Model?"),
                               pimo::ui::tr(
                                   "This removes the local model and its previous version to free space. You can download it again. Mail and drafts are kept."));
  QPushButton* confirm = box->addButton(pimo::ui::tr("Remove Model"), QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("settings.model.confirmRemove"));
  QPushButton* cancel = box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole);
  // Cancel is both the default and the escape button, so Return and Escape alike keep the model.
  // Removing takes a deliberate choice of the other button.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QPointer<QwenModelDeliveryModel> delivery(&delivery_);
  // The clicked button is compared with the confirm button itself, not with a role or a text. The
  // box is opened without blocking, so the delivery model may be gone by the time of the answer
  // and is tested again.
  connect(box, &QMessageBox::buttonClicked, this, [delivery, confirm](QAbstractButton* clicked) {
    if (clicked == confirm && delivery) (void)delivery->remove();
  });
  confirmation_ = box;
  box->open();
}

void QwenModelSettingsView::buildAvailability(QVBoxLayout* rows) {
  const OptionalAIProviderStatuses statuses = intelligence_.providerStatuses();
  const std::optional<AIProviderID> ready = intelligence_.preferredProvider();
  // Without a model download and without a ready provider nothing can be
  // set up: the label says so rather than asking for a setup.
  const bool downloadable = delivery_.isConfigured();
  // The model's own label is used if a provider is ready, if a download is possible, or if the
  // statuses are not known yet. With known statuses, no ready provider and no download, the fixed
  // text is shown. A missing status list therefore never reads as "Not available in this version
  // of Pimo".
  const QString label = ready || downloadable || !statuses ? intelligence_.availabilityLabel()
                                                           : pimo::ui::tr("Not available in this version of Pimo");
  rows->addWidget(symbolLabel(label, ready ? QStringLiteral("checkmark.circle") : QStringLiteral("info.circle"),
                              QStringLiteral("settings.intelligence.availability"), PimoPalette::secondaryText()));
  if (ready) {
    rows->addWidget(labelledValue(pimo::ui::tr("Active Model"), providerName(*ready)));
    rows->addWidget(caption(pimo::ui::tr("Private summaries are available. Requests use the first ready local model.")));
  }
  if (statuses) {
    for (const AIProviderStatus& status : *statuses) {
      auto* row = new QWidget();
      // The provider's id text goes into the object name, so each row can be found by provider and
      // not by its translated title.
      row->setObjectName(QStringLiteral("settings.intelligence.provider.") + aiProviderIDText(status.providerID));
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(3);
      const QString name = providerName(status.providerID);
      const QString shown = availabilityText(status.availability, downloadable);
      column->addWidget(screenLabel(name, PimoPalette::primaryText(), PimoTypography::bodySemibold(), row));
      column->addWidget(outsideText(shown, PimoPalette::secondaryText(), PimoTypography::caption()));
      // Name and status are read out as one phrase, for example "Qwen, Available".
      row->setAccessibleName(name + QStringLiteral(", ") + shown);
      rows->addWidget(row);
    }
    if (!ready && downloadable)
      rows->addWidget(caption(pimo::ui::tr("Install a verified local model when a download source is available.")));
  }
}

void QwenModelSettingsView::buildPreflight(QVBoxLayout* rows) {
  const OptionalQwenModelPreflight preflight = delivery_.preflight();
  const OptionalText error = delivery_.preflightError();
  // A preflight that is present wins over an error: its details are shown and the error is not.
  // The error gets a notice only when there are no details, and without either the check counts as
  // still running.
  if (!preflight) {
    if (error)
      rows->addWidget(notice("Model status", *error, PimoNoticeTone::error));
    else
      rows->addWidget(spinner(pimo::ui::tr("Checking this computer…")));
    return;
  }
  const LocalAIHardwareReport& hardware = preflight->hardware;
  rows->addWidget(labelledValue(pimo::ui::tr("Model"), preflight->displayName));
  // This row appears only if the preflight names a host, so its absence is a normal case and not
  // an error.
  if (preflight->sourceHost) rows->addWidget(labelledValue(pimo::ui::tr("Download Source"), *preflight->sourceHost));
  rows->addWidget(labelledValue(pimo::ui::tr("Processor"), hardware.processorName));
  rows->addWidget(labelledValue(pimo::ui::tr("Memory"), modelMemoryByteCount(hardware.physicalMemoryBytes)));
  rows->addWidget(labelledValue(pimo::ui::tr("Download Size"), modelFileByteCount(preflight->downloadBytes)));
  rows->addWidget(labelledValue(pimo::ui::tr("Required Free Space"), modelFileByteCount(hardware.requiredDiskBytes)));
  rows->addWidget(labelledValue(pimo::ui::tr("Available Space"), modelFileByteCount(hardware.availableDiskBytes)));
  // Blockers alone decide whether the computer fits. With no blockers and two warnings the line
  // still says that it can run the model, and the warnings follow in secondary colour.
  // updateModelButtons applies the same test to the install button.
  const bool fit = hardware.blockers.isEmpty();
  rows->addWidget(symbolLabel(fit ? pimo::ui::tr("This computer can run the local model")
                                  : pimo::ui::tr("This computer needs attention"),
                              fit ? QStringLiteral("checkmark.circle") : QStringLiteral("exclamationmark.triangle"),
                              QStringLiteral("settings.model.hardware"),
                              fit ? PimoPalette::secondaryText() : PimoPalette::dangerText()));
  for (const QString& blocker : hardware.blockers)
    rows->addWidget(outsideText(blocker, PimoPalette::dangerText(), PimoTypography::body()));
  for (const QString& warning : hardware.warnings)
    rows->addWidget(outsideText(warning, PimoPalette::secondaryText(), PimoTypography::body()));
  rows->addWidget(caption(pimo::ui::tr(
      "The model downloads directly from this source. After installation, summaries work offline. 8 GB memory is required; 16 GB is recommended.")));
  if (preflight->licenseURL) {
    // The address is copied so that the click handler does not depend on the local preflight. The
    // button is also the context of its own connection, which ends when a rebuild deletes the
    // button.
    const QUrl license = *preflight->licenseURL;
    auto* link = button(pimo::ui::tr("Model License"), QStringLiteral("settings.model.license"), nullptr);
    link->setFlat(true);
    link->setFont(PimoTypography::caption());
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &QPushButton::clicked, link, [license] { QDesktopServices::openUrl(license); });
    auto* line = new QHBoxLayout();
    line->addWidget(link);
    line->addStretch(1);
    rows->addLayout(line);
  }
}

void QwenModelSettingsView::buildModelStatus(QVBoxLayout* rows) {
  const QwenModelDeliveryState state = delivery_.state();
  const OptionalQwenModelDeliveryProgress progress = delivery_.downloadProgress();
  const OptionalText installError = delivery_.installError();

  // The constructor gave the slot a QHBoxLayout, and the cast relies on it. A change of that
  // layout's type there has to be made here too.
  auto* badgeLine = static_cast<QHBoxLayout*>(badgeSlot_->layout());
  clear(badgeLine);
  PimoStatusBadge* badge = badgeOf(state);
  badge->setObjectName(QStringLiteral("settings.model.badge"));
  badge->setAccessibleName(badge->text());
  badgeLine->addWidget(badge);

  switch (state.which) {
    case DeliveryCase::notInstalled:
      if (delivery_.isConfigured())
        rows->addWidget(wrappingLabel(
            pimo::ui::tr("Install a verified local model to enable private summaries and writing assistance."),
            PimoPalette::secondaryText(), PimoTypography::body()));
      else
        rows->addWidget(notice("Automatic provider selection",
                               pimo::ui::tr("Local model downloads are unavailable in this version of Pimo."),
                               PimoNoticeTone::info));
      break;
    case DeliveryCase::checking:
      rows->addWidget(spinner(pimo::ui::tr("Checking signature and available disk space…")));
      break;
    case DeliveryCase::downloading: {
      // Byte counts are preferred once a total is known. While files are being verified a spinner
      // takes the place of the bar, since the bytes then say nothing about what is left.
      if (progress && progress->totalBytes > 0) {
        if (progress->isVerifying) {
          rows->addWidget(spinner(pimo::ui::tr("Verifying model files…")));
        } else {
          QProgressBar* shown = bar(progress->completedBytes, progress->totalBytes);
          shown->setObjectName(QStringLiteral("settings.model.progress"));
          rows->addWidget(shown);
          auto* bytes = screenLabel(format(pimo::ui::tr("%@ of %@"), modelFileByteCount(progress->completedBytes),
                                           modelFileByteCount(progress->totalBytes)),
                                    PimoPalette::secondaryText(), PimoTypography::caption());
          bytes->setObjectName(QStringLiteral("settings.model.progressBytes"));
          rows->addWidget(bytes);
        }
      } else {
        // Without a byte total the bar counts files: 3 of 12 gives 250 of 1000. A file total of
        // zero is raised to 1, so with no file completed the bar is empty.
        QProgressBar* shown = bar(state.completedFiles, std::max(state.totalFiles, 1));
        shown->setObjectName(QStringLiteral("settings.model.fileProgress"));
        rows->addWidget(shown);
      }
      rows->addWidget(caption(pimo::ui::tr(
          "You can keep using mail while the model downloads. Closing Settings does not cancel the download.")));
      break;
    }
    case DeliveryCase::installed: {
      const QString version = state.rollbackAvailable
                                  ? format(pimo::ui::tr("%@ · rollback available"), state.version)
                                  : state.version;
      rows->addWidget(labelledValue(pimo::ui::tr("Model version"), version));
      // An install error can stand beside an installed model, for instance after a failed
      // reinstallation. It is a warning here and not an error, because the earlier model is still
      // in place.
      if (installError) {
        rows->addWidget(notice("Download failed", *installError, PimoNoticeTone::warning));
        rows->addWidget(caption(pimo::ui::tr(
            "Your installed model is unchanged and remains available. Check your connection and try again.")));
      }
      break;
    }
    case DeliveryCase::restoring:
      rows->addWidget(spinner(pimo::ui::tr("Restoring previous model…")));
      break;
    case DeliveryCase::removing:
      rows->addWidget(spinner(pimo::ui::tr("Removing local model…")));
      break;
    case DeliveryCase::failed:
      rows->addWidget(notice("Model status", state.message, PimoNoticeTone::error));
      break;
  }
}

void QwenModelSettingsView::updateModelButtons() {
  const QwenModelDeliveryState state = delivery_.state();
  const OptionalQwenModelDeliveryResult installed = delivery_.installed();
  const OptionalQwenModelPreflight preflight = delivery_.preflight();
  const bool configured = delivery_.isConfigured();
  // Installing, restoring and removing share this condition, so none of them can be started from
  // here while the delivery is busy or the model is generating or being tested. Cancel Download
  // does not depend on it, as it is needed just then.
  const bool blocked = state.isBusy() || intelligence_.state().which == ThreadIntelligenceState::Case::generating ||
                       intelligence_.selfTestState().which == ThreadIntelligenceSelfTest::Case::running;
  // A task that already ended (a cancelled one while the model settles)
  // offers nothing to cancel.
  const TaskHandle& task = delivery_.installTask();
  // Without model downloads the divider and the whole row go, whatever the visibility of the
  // single buttons set below.
  buttonsDivider_->setVisible(configured);
  buttonRow_->setVisible(configured);
  cancelledLine_->setVisible(configured && delivery_.wasCancelled());
  // Restoring needs an installed model that also reports a previous one. Removing needs only the
  // installed model.
  restore_->setVisible(installed && installed->canRestorePrevious);
  restore_->setEnabled(!blocked);
  remove_->setVisible(installed.has_value());
  remove_->setEnabled(!blocked);
  cancelDownload_->setVisible(task && !task.isFinished());
  const QString installTitle = installed ? pimo::ui::tr("Reinstall Model") : pimo::ui::tr("Install Verified Model");
  install_->setText(installTitle);
  install_->setAccessibleName(installTitle);
  // Without a preflight the fitness of the computer is unknown, so the button stays disabled until
  // there is one. A single blocker disables it too; warnings do not.
  install_->setEnabled(!blocked && preflight && preflight->hardware.blockers.isEmpty());
}

void QwenModelSettingsView::buildSelfTestOutcome(QVBoxLayout* rows) {
  const ThreadIntelligenceSelfTest test = intelligence_.selfTestState();
  switch (test.which) {
    case ThreadIntelligenceSelfTest::Case::idle:
      break;
    case ThreadIntelligenceSelfTest::Case::running:
      rows->addWidget(spinner(pimo::ui::tr("Loading model and testing…")));
      break;
    case ThreadIntelligenceSelfTest::Case::passed: {
      rows->addWidget(symbolLabel(pimo::ui::tr("Local intelligence test passed"), QStringLiteral("checkmark.circle"),
                                  QStringLiteral("settings.intelligence.testPassed"), PimoPalette::secondaryText()));
      // A passed test may come without a result. Then only the line saying that it passed is
      // shown, with no answer and no timing.
      if (test.result) {
        auto* answer = outsideText(test.result->text, PimoPalette::primaryText(), PimoTypography::body());
        answer->setObjectName(QStringLiteral("settings.intelligence.testAnswer"));
        rows->addWidget(answer);
        // The seconds are rounded to one decimal in the user's locale: 3.27 seconds with the Qwen
        // provider reads "Qwen · 3.3 s", or "3,3" where the comma is the decimal sign.
        rows->addWidget(caption(format(pimo::ui::tr("%@ · %@ s"), providerName(test.result->providerID),
                                       QLocale().toString(test.seconds, 'f', 1))));
      }
      break;
    }
    case ThreadIntelligenceSelfTest::Case::failed:
      rows->addWidget(notice("Test could not finish", test.message, PimoNoticeTone::error));
      break;
  }
}

void QwenModelSettingsView::updateSelfTestButtons() {
  const bool generating = intelligence_.state().which == ThreadIntelligenceState::Case::generating;
  const bool running = intelligence_.selfTestState().which == ThreadIntelligenceSelfTest::Case::running;
  const bool ready = intelligence_.preferredProvider().has_value();
  // A test needs a ready provider and an idle model, and the delivery must not be busy, as the
  // model's files could be changing under the test.
  runTest_->setEnabled(ready && !generating && !running && !delivery_.state().isBusy());
  // Hidden rather than disabled when idle, so the button appears just while there is something to
  // stop.
  cancelTest_->setVisible(generating || running);
}

}  // namespace pimo::ui

#include "moc_QwenModelSettingsView.cpp"
