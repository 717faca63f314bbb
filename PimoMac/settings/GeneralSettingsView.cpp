/*
 * Builds the General settings pane from cards and keeps their controls in step with stored
 * preferences, the updater, the language choice and GeneralSettingsActions. The constructor makes
 * the actions and the preferences first, because the card builders take raw pointers to them. A
 * user's change goes from a control to one of those objects, and the new value comes back through
 * bindView() or the defaults' valueChanged signal. Controls are then set with their signals
 * blocked, so a refresh is not mistaken for a click. Clearing local data follows the same path:
 * the pending target held by the actions decides whether the confirmation is open, and the dialog
 * only confirms or cancels it.
 */
#include "PimoMac/settings/GeneralSettingsView.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QShowEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/mail/MailListAppearanceSettings.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// A card that starts with its header and a divider.
PimoSettingsCard* cardWithHeader(const QString& title, const QString& symbol) {
  // Made without a parent; the constructor passes the finished card to a SettingsAnchor.
  auto* card = new PimoSettingsCard();
  card->addRow(new PimoSettingsSectionHeader(title, symbol));
  card->addDivider();
  return card;
}

// A switch over one stored boolean: a change writes the key, then runs
// `changed`; the switch follows every write of the key at once, silently
// (also one that undoes a change in the same turn).
void bindSwitch(PimoSwitch* toggle, StoredPreference<bool>* preference, UserDefaults& defaults,
                std::function<void(bool)> changed = {}) {
  // `toggle` is also the context object, so the connection ends with the switch. The preference is
  // only borrowed and has to stay valid as long as the switch can be used.
  QObject::connect(toggle, &QCheckBox::toggled, toggle, [preference, changed = std::move(changed)](bool on) {
    // A toggle that merely repeats the stored value neither writes nor runs `changed`.
    if (preference->value() == on) return;
    // Written before `changed` runs, so a callback that reads the key sees the new value. The
    // write also leads back to `follow`, which finds the switch already right.
    preference->setValue(on);
    if (changed) changed(on);
  });
  // Keeps `defaults` by reference, so they must outlive the switch. The key is copied.
  auto follow = [toggle, &defaults, key = preference->key()] {
    // Without this, setChecked() would emit toggled() and run the handler above, including
    // `changed`, for a write made elsewhere.
    const QSignalBlocker silent(toggle);
    toggle->setChecked(defaults.boolean(key));
  };
  // The first fill; it is silent too, so opening the pane does not count as a change.
  follow();
  // The signal comes for other keys as well, so each switch picks out its own.
  QObject::connect(&defaults, &UserDefaults::valueChanged, toggle, [follow, key = preference->key()](const QString& k) {
    if (k == key) follow();
  });
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  // Keeps the button at its natural size instead of stretching with the row.
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

// The order matters: actions, registered defaults, stored preferences, then the cards that use
// them, and last the connections that react to later changes. `updates` and `languages` may be
// null; their cards then skip the connections.
GeneralSettingsView::GeneralSettingsView(GeneralSettingsServices services, AppUpdateController* updates,
                                         AppLanguagePreferences* languages, SettingsNavigationModel* navigation,
                                         QWidget* parent)
    : QWidget(parent),
      actions_(new GeneralSettingsActions(services, this)),
      updates_(updates),
      languages_(languages),
      navigation_(navigation) {
  UserDefaults& defaults = actions_->defaults();
  // Done before the preferences below are created, so that keys nobody has written yet already
  // have their defaults when first read.
  NativeMailNotificationController::registerDefaults(defaults);
  namespace keys = mail_notification_keys;
  notificationsEnabled_ = std::make_unique<StoredPreference<bool>>(defaults, QString::fromLatin1(keys::enabled));
  soundEnabled_ = std::make_unique<StoredPreference<bool>>(defaults, QString::fromLatin1(keys::sound));
  badgeEnabled_ = std::make_unique<StoredPreference<bool>>(defaults, QString::fromLatin1(keys::dockBadge));
  deliveryError_ = std::make_unique<StoredPreference<QString>>(defaults, QString::fromLatin1(keys::lastDeliveryError));
  // These two hold stored text that this view does not interpret. The privacy card watches them
  // only to learn that something changed and then takes its rows from the actions.
  imagePermissions_ = std::make_unique<StoredPreference<QString>>(
      defaults, QString::fromLatin1(RemoteContentTrustStore::kImagePermissionsKey));
  previousPermissions_ = std::make_unique<StoredPreference<QString>>(
      defaults, QString::fromLatin1(RemoteContentTrustStore::kLegacyTrustedSendersKey));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  page_ = new PimoSettingsPane(pimo::ui::tr("General"),
                               pimo::ui::tr("Manage language, updates, notifications, and default app behavior."),
                               QStringLiteral("gearshape"), navigation, this);
  outer->addWidget(page_);
  // Wraps a card in an anchor that carries its id and the navigation model. The ids are plain
  // strings, so whatever navigates to a card has to use the same spelling.
  auto anchored = [this](const char* id, QWidget* card) {
    page_->addCard(new SettingsAnchor(QString::fromLatin1(id), card, navigation_));
  };
  anchored("language", languageCard());
  anchored("updates", updatesCard());
  anchored("notifications", notificationsCard());
  anchored("dock", badgeCard());
  anchored("appearance", new MailListAppearanceSettings(defaults));
  anchored("privacy", privacyCard());
  anchored("defaultApp", defaultAppCard());

  // Back from the desktop's settings, the permission may have changed.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // Only on becoming active; going inactive or hidden asks for nothing. The result is dropped
    // here because the notifications card follows the authorization status through its binding.
    if (state == Qt::ApplicationActive) (void)actions_->refreshAuthorization();
  });
  // Every change, however quick (a cancel and a new "Clear All…" in one
  // turn), shows or closes the dialog.
  connect(actions_, &GeneralSettingsActions::pendingClearTargetChanged, this,
          [this] { followClearTarget(actions_->pendingClearTarget()); });
}

GeneralSettingsView::~GeneralSettingsView() = default;

// Brings the outside state up to date each time the pane is shown by the application, since both
// the updater and the notification permission can change while it is hidden.
void GeneralSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored, and are left to the applicationStateChanged handler.
  if (event->spontaneous()) return;
  if (updates_) updates_->refreshUpdaterState();
  (void)actions_->refreshAuthorization();
}

// ---- Language ------------------------------------------------------------------------

QWidget* GeneralSettingsView::languageCard() {
  // The picker and the notice both follow the stored selection, so a choice travels through
  // AppLanguagePreferences before anything on the card changes.
  PimoSettingsCard* card = cardWithHeader(pimo::ui::tr("Language"), QStringLiteral("globe"));
  auto* line = new QHBoxLayout();
  line->setSpacing(16);
  const QString title = pimo::ui::tr("App Language");
  auto* label = screenLabel(title, PimoPalette::primaryText(), PimoFont::body(), card);
  auto* picker = new QComboBox(card);
  picker->setObjectName(QStringLiteral("settings.language"));
  picker->setAccessibleName(title);
  // Ties the visible label to the picker for assistive tools.
  label->setBuddy(picker);
  const std::pair<AppLanguage, QString> choices[] = {
      {AppLanguage::system, pimo::ui::tr("Follow System")},
      // Each language names itself, in either interface language.
      {AppLanguage::simplifiedChinese, QStringLiteral("简体中文")},
      {AppLanguage::english, QStringLiteral("English")},
  };
  // Each entry carries its language as an int, so lookups go by value and the order of the choices
  // can change freely.
  for (const auto& [language, text] : choices) picker->addItem(text, QVariant::fromValue(static_cast<int>(language)));
  line->addWidget(label);
  line->addStretch(1);
  line->addWidget(picker);
  card->addLayout(line);
  card->addRow(settingsCaption(pimo::ui::tr("Language changes take effect the next time you open Pimo."), false));
  auto* notice = new QWidget(card);
  notice->setObjectName(QStringLiteral("settings.language.relaunchNotice"));
  auto* noticeLine = new QHBoxLayout(notice);
  noticeLine->setContentsMargins(0, 0, 0, 0);
  noticeLine->setSpacing(6);
  noticeLine->addWidget(new SymbolGlyph(QStringLiteral("info.circle"), 12, PimoPalette::secondaryText(), 14, notice),
                        0, Qt::AlignTop);
  noticeLine->addWidget(settingsCaption(pimo::ui::tr("Quit and reopen Pimo to apply the selected language."), true,
                                        notice),
                        1);
  card->addRow(notice);
  AppLanguagePreferences* languages = languages_;
  // Without preferences there is nothing to select or follow, so the picker stays unconnected.
  if (!languages) return card;
  // activated() comes only from the user's choice, not from setCurrentIndex(), so the refresh
  // below cannot call select() again.
  connect(picker, &QComboBox::activated, card, [languages, picker](int index) {
    languages->select(static_cast<AppLanguage>(picker->itemData(index).toInt()));
  });
  bindView(
      card, [languages] { return languages->bindableSelection().value(); },
      [languages, picker, notice](AppLanguage selection) {
        // Keeps the refresh quiet for listeners of currentIndexChanged() as well.
        const QSignalBlocker silent(picker);
        // A language that is not among the entries gives -1 from findData() and leaves the picker
        // blank.
        picker->setCurrentIndex(picker->findData(static_cast<int>(selection)));
        // Compared with the initial selection and not with the previous one: if that was English,
        // choosing Chinese shows the notice and going back to English hides it again.
        setVisibleIfChanged(notice, selection != languages->initialSelection());
      });
  return card;
}

// ---- Software Updates ----------------------------------------------------------------

QWidget* GeneralSettingsView::updatesCard() {
  // Lays out the parts for every kind of availability at once; the refresh then shows those that
  // apply. An application updated by the App Store sees only the sentence about it, others see the
  // switch, the status and the button.
  PimoSettingsCard* card = cardWithHeader(pimo::ui::tr("Software Updates"), QStringLiteral("arrow.triangle.2.circlepath"));
  auto* appStore = wrappingLabel(pimo::ui::tr("Updates are managed by the App Store. Open the App Store and choose Updates."),
                                 PimoPalette::secondaryText(), PimoFont::body(), false, card);
  appStore->setObjectName(QStringLiteral("settings.appStoreUpdates"));
  appStore->hide();  // only for an application that the App Store updates
  card->addRow(appStore);
  auto* automatic = new PimoSettingsToggleRow(pimo::ui::tr("Automatically check for updates"),
                                              pimo::ui::tr("Pimo checks securely in the background."));
  automatic->setObjectName(QStringLiteral("settings.automaticUpdates"));
  card->addRow(automatic);
  auto* divider = new HairlineDivider(Qt::Horizontal, 0, card);
  card->addRow(divider);
  // Empty until the first refresh writes the status into it.
  auto* status = settingsCaption(QString(), false);
  status->setObjectName(QStringLiteral("settings.updateStatus"));
  auto* trailing = new QHBoxLayout();
  auto* check = smallButton(pimo::ui::tr("Check for Updates…"), card);
  check->setObjectName(QStringLiteral("settings.checkForUpdates"));
  trailing->addWidget(check);
  QWidget* checkRow = settingsTextRow(pimo::ui::tr("Update Status"), status, trailing, 42, card);
  card->addRow(checkRow);
  auto* noticeHost = new QWidget(card);
  auto* noticeColumn = new QVBoxLayout(noticeHost);
  noticeColumn->setContentsMargins(0, 0, 0, 0);
  card->addRow(noticeHost);
  AppUpdateController* updates = updates_;
  // Without a controller nothing below is connected or bound.
  if (!updates) return card;
  connect(check, &QPushButton::clicked, card, [updates] { (void)updates->checkForUpdates(); });
  connect(automatic->toggle(), &QCheckBox::toggled, card, [updates, automatic](bool on) {
    // Without an updater nothing is written: the switch shows the flag again.
    updates->setAutomaticChecking(on);
    // Putting the switch back would otherwise emit toggled() and enter this handler again. If the
    // flag is off and the controller does not accept a change to on, the flag still reads false
    // and the switch returns to off.
    const QSignalBlocker silent(automatic->toggle());
    automatic->toggle()->setChecked(updates->automaticallyChecksForUpdates());
  });
  // One comparable value for the three properties the card shows, so they are read and applied
  // together.
  struct UpdateState {
    AppUpdateAvailability availability;
    bool canCheck = false;
    bool automatic = false;
    bool operator==(const UpdateState&) const = default;
  };
  // The first function reads the three properties through their bindables, which makes them what
  // the card follows; widgets are touched only in the second.
  bindView(
      card,
      [updates] {
        return UpdateState{updates->bindableAvailability().value(), updates->bindableCanCheckForUpdates().value(),
                           updates->bindableAutomaticallyChecksForUpdates().value()};
      },
      [=](const UpdateState& state) {
        using Kind = AppUpdateAvailability::Kind;
        const bool byAppStore = state.availability.kind == Kind::appStore;
        setVisibleIfChanged(appStore, byAppStore);
        // The casts give the list one common element type, as the three are different widget
        // classes.
        for (QWidget* part : {static_cast<QWidget*>(automatic), static_cast<QWidget*>(divider), checkRow})
          setVisibleIfChanged(part, !byAppStore);
        // Outside the App Store case the switch stays visible, but it can be used only when
        // updates are available as a feature; for other kinds it is greyed and still shows the
        // flag.
        automatic->setEnabled(state.availability.kind == Kind::available);
        {
          // A value coming from the controller must not run the handler above, which would write
          // it back. The braces end the blocking right after the switch is set.
          const QSignalBlocker silent(automatic->toggle());
          automatic->toggle()->setChecked(state.automatic);
        }
        // Depends on the switch as well as on the availability, so both belong to the compared
        // state.
        const QString text = updateStatusText(state.availability, state.automatic);
        status->setText(text);
        status->setAccessibleName(text);
        check->setEnabled(state.canCheck);
        // Removes the previous notice at once, not later, so the layout is already empty when
        // isEmpty() is asked below. Only direct children are listed: a deep search would also
        // return widgets inside a notice, which are gone once the notice is deleted, and the loop
        // would delete them twice.
        for (QWidget* old : noticeHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
        // An unavailable updater without a message gets no notice; the status line is then all
        // that tells of it.
        if (state.availability.kind == Kind::unavailable && !state.availability.message.isEmpty()) {
          auto* notice = new PimoNotice("Updates Unavailable", updates->unavailabilityMessage(), PimoNoticeTone::info,
                                        std::nullopt, {}, noticeHost);
          notice->setObjectName(QStringLiteral("settings.updatesUnavailable"));
          noticeColumn->addWidget(notice);
          notice->show();  // a child added under a shown parent stays hidden until shown
        }
        // isEmpty() does not count hidden widgets, so the show() above has to come first or the
        // host would be taken for empty. Hiding an empty host also removes its spacing from the
        // card.
        setVisibleIfChanged(noticeHost, !byAppStore && !noticeColumn->isEmpty());
      });
  return card;
}

// ---- New Mail Alerts and the unread badge --------------------------------------------

QWidget* GeneralSettingsView::notificationsCard() {
  // Two switches write their own keys, while the rest of the card is derived in a single refresh
  // from the alert switch, the system permission and the last results.
  PimoSettingsCard* card = cardWithHeader(pimo::ui::tr("New Mail Alerts"), QStringLiteral("bell.badge"));
  auto* show = new PimoSettingsToggleRow(pimo::ui::tr("Show notifications for new mail"),
                                         pimo::ui::tr("Notification previews never include message content."));
  card->addRow(show);
  card->addDivider();
  auto* sound = new PimoSettingsToggleRow(pimo::ui::tr("Play notification sound"), std::nullopt);
  card->addRow(sound);
  card->addDivider();
  auto* permission = settingsCaption(QString(), false);
  permission->setObjectName(QStringLiteral("settings.notificationPermission"));
  auto* trailing = new QHBoxLayout();
  trailing->setSpacing(8);
  auto* test = smallButton(pimo::ui::tr("Send Test"), card);
  test->setObjectName(QStringLiteral("settings.sendTestNotification"));
  trailing->addWidget(test);
  card->addRow(settingsTextRow(pimo::ui::tr("System Permission"), permission, trailing, 42, card));
  auto* needsPermission = new PimoNotice("Notifications Need Permission",
                                         pimo::ui::tr("Allow Pimo notifications in your desktop settings to receive new mail alerts."),
                                         PimoNoticeTone::warning, std::nullopt, {}, card);
  needsPermission->setObjectName(QStringLiteral("settings.notificationsNeedPermission"));
  card->addRow(needsPermission);
  // Holds at most one child, either the delivery error or the result of a test, rebuilt on each
  // refresh.
  auto* resultHost = new QWidget(card);
  auto* resultColumn = new QVBoxLayout(resultHost);
  resultColumn->setContentsMargins(0, 0, 0, 0);
  card->addRow(resultHost);

  GeneralSettingsActions* actions = actions_;
  // Turning alerts on goes on to enableNotifications() after the key is written; turning them off
  // only writes the key.
  bindSwitch(show->toggle(), notificationsEnabled_.get(), actions_->defaults(), [actions](bool on) {
    if (on) (void)actions->enableNotifications();
  });
  // Nothing needs to run at once here, so there is no callback.
  bindSwitch(sound->toggle(), soundEnabled_.get(), actions_->defaults());
  // The outcome is not taken from the call; it arrives through the test message or the delivery
  // error that the refresh reads.
  connect(test, &QPushButton::clicked, card, [actions] { (void)actions->sendTestNotification(); });
  struct AlertState {
    bool enabled = false;
    // The raw authorization status; isNotificationPermitted() and notificationPermissionLabel()
    // are what give it a meaning here.
    int status = 0;
    QString deliveryError;
    // Without a value there is no test result to show.
    std::optional<QString> testMessage;
    bool operator==(const AlertState&) const = default;
  };
  StoredPreference<bool>* enabled = notificationsEnabled_.get();
  StoredPreference<QString>* deliveryError = deliveryError_.get();
  // Mixes stored preferences with properties of the actions, so a change to either kind refreshes
  // the card.
  bindView(
      card,
      [enabled, deliveryError, actions] {
        return AlertState{enabled->bindable().value(), actions->bindableAuthorizationStatus().value(),
                          deliveryError->bindable().value(), actions->bindableTestNotificationMessage().value()};
      },
      [=](const AlertState& state) {
        const bool permitted = isNotificationPermitted(state.status);
        // The sound switch depends on the alert switch alone, so it can be set before permission
        // is given. A test needs both: with alerts on and permission missing, sound is enabled,
        // "Send Test" is greyed and the notice below appears.
        sound->setEnabled(state.enabled);
        test->setEnabled(state.enabled && permitted);
        const QString label = notificationPermissionLabel(state.status);
        permission->setText(label);
        permission->setAccessibleName(label);
        // With alerts off, a missing permission is not worth a warning; the caption above still
        // tells it.
        setVisibleIfChanged(needsPermission, state.enabled && !permitted);
        // Deleted at once and only direct children, for the same reasons as in updatesCard().
        for (QWidget* old : resultHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
        // An error takes precedence: if there is also a test message, only the error is shown
        // until its stored text is empty again.
        if (!state.deliveryError.isEmpty()) {
          // The desktop's own reason, shown as plain text.
          auto* failed = new PimoNotice("Notification Delivery Failed", state.deliveryError, PimoNoticeTone::error,
                                        std::nullopt, {}, resultHost);
          failed->setObjectName(QStringLiteral("settings.notificationDeliveryFailed"));
          resultColumn->addWidget(failed);
          failed->show();
        } else if (state.testMessage) {
          auto* sent = settingsCaption(*state.testMessage, false, resultHost);
          sent->setObjectName(QStringLiteral("settings.testNotificationMessage"));
          sent->setAccessibleName(*state.testMessage);
          resultColumn->addWidget(sent);
          sent->show();
        }
        // Asked after the new child has been shown, since a hidden one would not count.
        setVisibleIfChanged(resultHost, !resultColumn->isEmpty());
      });
  return card;
}

QWidget* GeneralSettingsView::badgeCard() {
  PimoSettingsCard* card = cardWithHeader(pimo::ui::tr("App Icon Unread Badge"), QStringLiteral("app.badge"));
  auto* badge = new PimoSettingsToggleRow(pimo::ui::tr("Show unread count on the app icon"),
                                          pimo::ui::tr("Counts above 999 appear as 999+."));
  card->addRow(badge);
  GeneralSettingsActions* actions = actions_;
  // The callback ignores the new value because the key has already been written when it runs; it
  // only has the badge brought up to date.
  bindSwitch(badge->toggle(), badgeEnabled_.get(), actions_->defaults(), [actions](bool) { actions->updateDockBadge(); });
  return card;
}

// ---- Default Email App ---------------------------------------------------------------

QWidget* GeneralSettingsView::defaultAppCard() {
  PimoSettingsCard* card = cardWithHeader(pimo::ui::tr("Default Email App"), QStringLiteral("envelope.open"));
  auto* row = new PimoSettingsActionRow(pimo::ui::tr("Open email links in Pimo"),
                                        pimo::ui::tr("Use Pimo for mail links from your browser and other apps."),
                                        pimo::ui::tr("Use as Default"));
  row->button()->setObjectName(QStringLiteral("settings.useAsDefault"));
  card->addRow(row);
  auto* message = settingsCaption(QString(), false);
  message->setObjectName(QStringLiteral("settings.defaultAppMessage"));
  message->setTextFormat(Qt::PlainText);  // the tool's own words, never markup
  card->addRow(message);
  GeneralSettingsActions* actions = actions_;
  // The call reports nothing back here; its outcome appears through the default app message bound
  // below.
  connect(row, &PimoSettingsActionRow::triggered, card, [actions] { actions->useAsDefaultMailApp(); });
  // The message starts empty and the row is hidden until there is one.
  bindView(
      card, [actions] { return actions->bindableDefaultAppMessage().value(); },
      [message](const std::optional<QString>& text) {
        // No value clears both the text and the accessible name, so a screen reader does not find
        // an old message on the hidden label.
        message->setText(text.value_or(QString()));
        message->setAccessibleName(text.value_or(QString()));
        setVisibleIfChanged(message, text.has_value());
      });
  return card;
}

// ---- the clear confirmation ----------------------------------------------------------

void GeneralSettingsView::followClearTarget(std::optional<PrivacyClearTarget> target) {
  // At most one dialog is open. Any change of the target closes the current one first, even when
  // the new target needs a dialog of its own, because the text and the count belong to a single
  // target.
  if (clearDialog_) {
    // Closed from here (the list was cleared, or asked again): not a cancel.
    QMessageBox* open = clearDialog_;
    // The member is cleared and the connections are cut before close(), which emits finished() at
    // once. Otherwise that handler would see the new pending target and cancel it.
    clearDialog_ = nullptr;
    // Cuts both connections made below, as each has this view as its receiver.
    open->disconnect(this);
    open->close();
  }
  // No target means the request was settled, so closing the old dialog was all there was to do.
  if (!target) return;
  const QString title = pimo::ui::tr("Clear local data?");
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("settings.clearLocalData"));
  // The number is taken when the dialog opens and is not updated while it stays open.
  box->setInformativeText(
      format(pimo::ui::tr("This removes %lld saved item(s) from this computer."), actions_->clearCount(target)));
  QPushButton* clear = box->addButton(pimo::ui::tr("Clear All"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole);
  // Return and Escape both lead to Cancel, so clearing takes a deliberate choice of the other
  // button.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setWindowModality(Qt::WindowModal);
  // The box deletes itself once closed, so clearDialog_ must not keep pointing at it; both ways of
  // closing it reset the member.
  box->setAttribute(Qt::WA_DeleteOnClose);
  clearDialog_ = box;
  GeneralSettingsActions* actions = actions_;
  // Only the clearing button acts here. Cancel arrives too, but is left to the finished() handler
  // below.
  connect(box, &QMessageBox::buttonClicked, this, [actions, clear](QAbstractButton* pressed) {
    if (pressed == clear) actions->confirmClear();
  });
  // Any other way out (Cancel, Escape, closing it) leaves everything as it was.
  connect(box, &QDialog::finished, this, [this, box] {
    // Compared first, so that a box finishing late does not clear the pointer to a newer one.
    if (clearDialog_ == box) clearDialog_ = nullptr;
    // After a confirmation that has settled the target there is nothing pending, and no cancel
    // follows.
    if (actions_->pendingClearTarget()) actions_->cancelClear();
  });
  // Returns at once instead of running a nested event loop; the answer comes through the two
  // connections above, which is why they are made first.
  box->open();
}

}  // namespace pimo::ui

#include "moc_GeneralSettingsView.cpp"
