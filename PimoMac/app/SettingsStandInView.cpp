/*
 * Builds the settings page as a single scrolling column of sections and keeps its controls in step
 * with the stores behind them. Changes run both ways: a control writes to the user defaults, the
 * language preferences or the account model, and change signals or bindView bring stored values
 * back, with guards that stop a change from echoing. The account parts are not edited in place but
 * rebuilt whole from a snapshot of plain values. Several services are captured as raw pointers, so
 * they must outlive the view.
 */
#include "PimoMac/app/SettingsStandInView.h"

#include <QtGui/QDesktopServices>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>

#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/app/HelpLinks.h"
#include "PimoMac/mail/MailAttentionSettings.h"
#include "PimoMac/mail/MailListAppearanceSettings.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/accounts/SupportedMailProvider.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// Hands back through body the section's own column, which already holds the title; callers append
// their rows beneath it. The section owns the layout, so the pointer is good only as long as the
// section lives.
QWidget* settingsSection(const QString& title, const QString& name, QVBoxLayout** body, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName(name);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(screenLabel(title, PimoPalette::primaryText(), appFontOfSize(15, QFont::DemiBold), section));
  *body = column;
  return section;
}

TokenLabel* settingsCaption(const QString& text, QWidget* parent) {
  return wrappingLabel(text, PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal), false, parent);
}

// A switch over one boolean user default; it follows the stored value.
QCheckBox* defaultsSwitch(const QString& title, const char* key, UserDefaults* defaults, QWidget* parent,
                          std::function<void()> afterChange = {}) {
  auto* box = new QCheckBox(title, parent);
  const QString name = QString::fromLatin1(key);
  box->setObjectName(name);
  // Set before toggled is connected, so showing the stored value writes nothing back.
  box->setChecked(defaults->boolean(name));
  // The box is the context object, so the connection ends with it and the captured pointer is
  // never used after its deletion.
  QObject::connect(defaults, &UserDefaults::valueChanged, box, [box, defaults, name](const QString& changed) {
    if (changed == name && box->isChecked() != defaults->boolean(name)) box->setChecked(defaults->boolean(name));
  });
  QObject::connect(box, &QCheckBox::toggled, box, [defaults, name, after = std::move(afterChange)](bool on) {
    // Stops the echo: when the default changes elsewhere, setChecked above emits toggled with the
    // value already stored, and this returns. As a result afterChange runs only for a change that
    // began at this box.
    if (defaults->boolean(name) == on) return;
    defaults->setBoolean(name, on);
    // Called after the store is written, so a callback that reads the default finds the new value.
    if (after) after();
  });
  return box;
}

QPushButton* linkButton(const QString& title, const QString& name, const QUrl& url, QWidget* parent) {
  auto* link = new QPushButton(title, parent);
  link->setObjectName(name);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  // palette() gives a const reference, so a copy is altered and set back.
  QPalette palette = link->palette();
  palette.setColor(QPalette::ButtonText, PimoPalette::accent().color());
  link->setPalette(palette);
  QObject::connect(link, &QPushButton::clicked, link, [url] { QDesktopServices::openUrl(url); });
  return link;
}

}  // namespace

SettingsStandInView::SettingsStandInView(SettingsStandInServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("settings"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The page follows the width of the viewport. With the horizontal bar off, long captions have to
  // wrap instead of running out of reach.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(24);
  // The section methods create their widgets as children of this view; adding them to the page's
  // layout moves them under the page.
  column->addWidget(languageSection());
  column->addWidget(notificationSection());
  column->addWidget(new MailListAppearanceSettings(*services_.defaults, page));
  // updateSection() uses the controller without a check, so this condition is its precondition.
  if (services_.updates) column->addWidget(updateSection());
  column->addWidget(accountSection());
  column->addWidget(aboutSection());
  // Takes up spare height, so that a tall window leaves the sections together at the top.
  column->addStretch(1);
  // The scroll area takes ownership of the page. Qt wants the page's layout to be in place before
  // this call.
  scroll->setWidget(page);
  outer->addWidget(scroll);
}

QWidget* SettingsStandInView::languageSection() {
  QVBoxLayout* body = nullptr;
  QWidget* section = settingsSection(pimo::ui::tr("Language"), QStringLiteral("settings.language"), &body, this);
  AppLanguagePreferences* languages = services_.languages;
  auto* group = new QButtonGroup(section);
  const std::pair<AppLanguage, QString> choices[] = {
      {AppLanguage::system, pimo::ui::tr("System")},
      // Each language names itself, in either interface language.
      {AppLanguage::simplifiedChinese, QStringLiteral("简体中文")},
      {AppLanguage::english, QStringLiteral("English")},
  };
  for (const auto& [language, title] : choices) {
    auto* radio = new QRadioButton(title, section);
    radio->setObjectName(QStringLiteral("settings.language.") + rawValue(language));
    // The enum value doubles as the button id, and the code below casts both ways. No language may
    // have the value -1, for which QButtonGroup would assign an id of its own.
    group->addButton(radio, static_cast<int>(language));
    body->addWidget(radio);
  }
  auto* note = settingsCaption(pimo::ui::tr("The new language applies the next time Pimo starts."), section);
  note->setObjectName(QStringLiteral("settings.language.restartNote"));
  body->addWidget(note);
  // A radio becoming checked chooses, however it was checked (a click, the
  // keyboard, an assistive technology's toggle action); the view's own check
  // of the current choice is silent.
  connect(group, &QButtonGroup::idToggled, section, [languages](int id, bool checked) {
    // Moving from one radio to another signals twice, once for the one going off and once for the
    // one going on; only the latter is a choice.
    if (checked) languages->select(static_cast<AppLanguage>(id));
  });
  bindView(
      section, [languages] { return languages->bindableSelection().value(); },
      [languages, group, note](AppLanguage selection) {
        // There is no button for a selection missing from the choices above; the radios then stay
        // as they are.
        if (QAbstractButton* button = group->button(static_cast<int>(selection))) {
          // Blocks the group, not the button: idToggled is withheld, so select() is not called
          // again, while the radio itself still updates and unchecks the others.
          const QSignalBlocker silent(group);
          button->setChecked(true);
        }
        // If the initial selection is English, choosing System shows the note and going back to
        // English hides it again, since nothing would change at the next start.
        note->setVisible(selection != languages->initialSelection());
      });
  return section;
}

QWidget* SettingsStandInView::notificationSection() {
  QVBoxLayout* body = nullptr;
  QWidget* section = settingsSection(pimo::ui::tr("Notifications"), QStringLiteral("settings.notifications"), &body, this);
  UserDefaults* defaults = services_.defaults;
  body->addWidget(defaultsSwitch(pimo::ui::tr("Show New Mail Notifications"), mail_notification_keys::enabled, defaults, section));
  body->addWidget(defaultsSwitch(pimo::ui::tr("Play Sound"), mail_notification_keys::sound, defaults, section));
  // The only one of the three switches with a follow-up action; an unset callback is skipped
  // inside defaultsSwitch.
  body->addWidget(defaultsSwitch(pimo::ui::tr("Show Unread Count on the App Icon"), mail_notification_keys::dockBadge, defaults,
                                 section, services_.updateDockBadge));
  auto* test = new QPushButton(pimo::ui::tr("Send Test Notification"), section);
  test->setObjectName(QStringLiteral("settings.sendTestNotification"));
  // The callback is copied into the lambda, and an unset one makes the button do nothing.
  connect(test, &QPushButton::clicked, section, [send = services_.sendTestNotification] {
    if (send) send();
  });
  body->addWidget(test, 0, Qt::AlignLeft);
  auto* error = settingsCaption(QString(), section);
  error->setObjectName(QStringLiteral("settings.notificationDeliveryError"));
  const QString errorKey = QString::fromLatin1(mail_notification_keys::lastDeliveryError);
  // Captures by value, because the connection below keeps a copy of this lambda long after the
  // method has returned.
  auto showError = [error, defaults, errorKey] {
    const QString text = defaults->string(errorKey);  // stored as written, not a catalogue key
    error->setText(text);
    error->setAccessibleName(text);
    error->setVisible(!text.isEmpty());
  };
  // valueChanged reports later changes only, so an error already stored is shown by this first
  // call.
  showError();
  connect(defaults, &UserDefaults::valueChanged, error, [showError, errorKey](const QString& key) {
    if (key == errorKey) showError();
  });
  body->addWidget(error);
  return section;
}

QWidget* SettingsStandInView::updateSection() {
  QVBoxLayout* body = nullptr;
  QWidget* section = settingsSection(pimo::ui::tr("Updates"), QStringLiteral("settings.updates"), &body, this);
  AppUpdateController* updates = services_.updates;
  auto* message = settingsCaption(QString(), section);
  message->setObjectName(QStringLiteral("settings.updateStatus"));
  body->addWidget(message);
  auto* check = new QPushButton(pimo::ui::tr("Check for Updates"), section);
  check->setObjectName(QStringLiteral("settings.checkForUpdates"));
  // Does nothing when no check can start; the message says why.
  connect(check, &QPushButton::clicked, section, [updates] { updates->checkForUpdates(); });
  body->addWidget(check, 0, Qt::AlignLeft);
  bindView(
      section,
      [updates] {
        const AppUpdateAvailability availability = updates->bindableAvailability().value();
        // The result is dropped on purpose. With Qt's bindable properties, a read inside a binding
        // is what ties the binding to the property, so the message is worked out again when this
        // one changes.
        updates->bindableCanCheckForUpdates().value();
        // An available updater gives an empty text, and the empty text hides the label below.
        return availability.kind == AppUpdateAvailability::Kind::available ? QString()
                                                                           : updates->unavailabilityMessage();
      },
      [message](const QString& text) {
        message->setText(text);
        message->setAccessibleName(text);
        message->setVisible(!text.isEmpty());
      });
  return section;
}

QWidget* SettingsStandInView::accountSection() {
  QVBoxLayout* body = nullptr;
  QWidget* section = settingsSection(pimo::ui::tr("Accounts"), QStringLiteral("settings.accounts"), &body, this);
  if (services_.accountSettings) body->addWidget(accountActionsPane(section));
  // Set before bindView, because showAccounts() adds its content to this layout and must find it
  // on its first run.
  accountRows_ = body;
  auto accounts = services_.accounts;
  bindView(
      section,
      [accounts] {
        // The rows are copied out as plain strings, so they hold no reference to the account list
        // once the reader returns.
        std::vector<std::pair<QString, QString>> rows;
        // Without an accounts function the list stays empty, and the section shows the text for no
        // accounts.
        if (accounts)
          for (const wire::MailAccount& account : accounts())
            rows.emplace_back(QString::fromStdString(account.accountId), displayLabel(account));
        return rows;
      },
      [this](const std::vector<std::pair<QString, QString>>& rows) { showAccounts(rows); });
  return section;
}

// Replaces all account rows at once. Each call makes one new content widget holding every row, so
// removing the previous one also removes its controls and their connections.
void SettingsStandInView::showAccounts(const std::vector<std::pair<QString, QString>>& accounts) {
  // Deletion waits for the event loop, as the change that led here may have started in one of the
  // old widget's own controls, which is then still running its signal.
  if (accountContent_) accountContent_->deleteLater();
  auto* content = new QWidget(this);
  accountContent_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  UserDefaults* defaults = services_.defaults;
  if (accounts.empty()) {
    auto* none = settingsCaption(pimo::ui::tr("No mail account is set up yet."), content);
    none->setObjectName(QStringLiteral("settings.noAccounts"));
    column->addWidget(none);
  }
  for (const auto& [accountID, label] : accounts) {
    auto* account = new QWidget(content);
    account->setObjectName(QStringLiteral("settings.account"));
    account->setProperty("accountID", accountID);
    auto* rows = new QVBoxLayout(account);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(screenLabel(label, PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), account));
    auto* notify = new QCheckBox(pimo::ui::tr("Notify for New Mail"), account);
    notify->setObjectName(QStringLiteral("settings.account.notify"));
    // A named copy for the lambdas below, which outlive the list that accountID refers to.
    const QString id = accountID;
    auto follow = [notify, defaults, id] {
      // The store keeps the muted accounts, so the box shows the inverse: an id in the list means
      // unchecked, and an account never muted starts out checked.
      const bool on = !NativeMailNotificationController::mutedAccountIDs(*defaults).contains(id);
      if (notify->isChecked() != on) notify->setChecked(on);
    };
    // Runs before toggled is connected, so the initial state is not written back.
    follow();
    // With the box as context, this connection goes when the rows are rebuilt; otherwise each
    // rebuild would leave a handler pointing at a deleted box.
    connect(defaults, &UserDefaults::valueChanged, notify, [follow](const QString& key) {
      if (key == QLatin1String(mail_notification_keys::mutedAccountIDs)) follow();
    });
    // A change made by follow() arrives here too, and then asks for the state that is already
    // stored.
    connect(notify, &QCheckBox::toggled, notify, [defaults, id](bool on) {
      NativeMailNotificationController::setNotificationsEnabled(*defaults, on, id);
    });
    rows->addWidget(notify);
    rows->addWidget(new MailAttentionSettings(accountID, services_.attention, account));
    column->addWidget(account);
  }
  accountRows_->addWidget(content);
}

// ---- the accounts' health and actions ----------------------------------------------------

namespace {

// A provider the table does not know is shown by its raw name, and a missing one gives an empty
// text.
QString providerName(const wire::AccountHealth& health) {
  const QString raw = QString::fromStdString(health.provider.value_or(""));
  if (const auto known = supportedMailProvider(raw)) return displayName(*known);
  return raw;
}

// The one line of an account's state under its address.
QString healthLine(const wire::AccountHealth& health) {
  // The order sets the priority: a sync problem hides a transient error, and either one hides an
  // earlier "ok". An account whose last status is "ok" but which has a transient error therefore
  // shows the recovery message.
  if (hasMailSyncProblem(health)) return syncErrorText(health);
  if (hasTransientError(health)) return automaticRecoveryMessage(health);
  // Compared as optionals, so a missing status is simply unequal and falls to the last line, as
  // does any status other than "ok".
  if (health.state.lastSyncStatus == std::optional<std::string>("ok")) return pimo::ui::tr("Synchronized");
  return pimo::ui::tr("Not synchronized yet");
}

// "Remove Account?" with the address; `remove` runs on "Remove" alone.
void confirmRemoval(QWidget* window, const QString& address, std::function<void()> remove) {
  // Allocated on the heap because open() below returns at once; WA_DeleteOnClose frees the box
  // when it closes.
  auto* box = new QMessageBox(QMessageBox::Warning, pimo::ui::tr("Remove Account?"), pimo::ui::tr("Remove Account?"),
                              QMessageBox::NoButton, window);
  box->setObjectName(QStringLiteral("settings.removeAccount"));
  // Must come before the label lookup: Qt creates the informative label in this call.
  box->setInformativeText(address);
  // The address comes from the core: shown as it is, never as rich text.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  QPushButton* confirm = box->addButton(pimo::ui::tr("Remove"), QMessageBox::DestructiveRole);
  // Cancel is the default, so pressing Return by habit removes nothing; its reject role also makes
  // it the answer to Escape.
  box->setDefaultButton(box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Comparing with the confirm button means that Cancel and Escape both leave the account alone.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [confirm, remove = std::move(remove)](QAbstractButton* b) {
    if (b == confirm) remove();
  });
  // Shows the box without blocking, so remove may run much later and has to own whatever it uses.
  box->open();
}

}  // namespace

QWidget* SettingsStandInView::accountActionsPane(QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName(QStringLiteral("settings.accountHealth"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // A layout of its own above the Add button, so that content rebuilt later keeps its place
  // instead of landing below the button.
  healthRows_ = new QVBoxLayout();
  healthRows_->setSpacing(8);
  column->addLayout(healthRows_);
  auto* add = new QPushButton(pimo::ui::tr("Add Account…"), pane);
  add->setObjectName(QStringLiteral("settings.addAccount"));
  connect(add, &QPushButton::clicked, pane, [this] {
    // The window is looked up at the click, since the view may not yet be in its final window
    // while it is being built.
    if (services_.addAccount) services_.addAccount(window());
  });
  column->addWidget(add, 0, Qt::AlignLeft);
  auto source = services_.accountSettings;
  // The settings read fresh data once the model is there.
  bindView(
      pane, [source] { return source ? source() : nullptr; },
      [this](AccountSettingsModel* model) {
        // The binding can run again with the same model; without this test each run would start
        // another reload.
        if (model == healthModel_) return;
        // Stored before reload(), and by the first of the two bindings, because
        // showAccountHealth() takes the model for its buttons from here.
        healthModel_ = model;
        if (model) (void)model->reload();
      });
  // Gathers everything the pane shows into one value, so a change to any part of it redraws the
  // pane from a consistent snapshot.
  bindView(
      pane,
      [source] {
        AccountSettingsModel* model = source ? source() : nullptr;
        // Without a model the empty state draws no rows and no notices, leaving just the Add
        // button.
        if (!model) return AccountPaneState{};
        return AccountPaneState{model->accounts(), model->busyAccountID(), model->statusMessage(),
                                model->statusIsWarning(), model->actionError()};
      },
      [this](const AccountPaneState& state) { showAccountHealth(state); });
  return pane;
}

// Rebuilds the rows and notices from the snapshot alone; the model is used only by the button
// handlers.
void SettingsStandInView::showAccountHealth(const AccountPaneState& state) {
  if (healthContent_) healthContent_->deleteLater();
  auto* content = new QWidget(this);
  healthContent_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The handlers run later, perhaps after the model is gone; the QPointer is then null and the
  // action is skipped.
  const QPointer<AccountSettingsModel> model(healthModel_);
  // One busy account disables the buttons of every row, so a second action cannot be started from
  // this pane, while the progress bar appears only on the busy row.
  const bool busy = state.busyAccountID.has_value();
  for (const wire::AccountHealth& health : state.accounts) {
    const QString id = QString::fromStdString(health.accountId);
    // An account without an identity is shown, and named in the removal question, by its id.
    const QString address = QString::fromStdString(health.identity.value_or(health.accountId));
    auto* row = new QWidget(content);
    row->setObjectName(QStringLiteral("settings.accountHealth.row"));
    row->setProperty("accountID", id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(screenLabel(address, PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), row));
    texts->addWidget(wrappingLabel(providerName(health) + QStringLiteral(" · ") + healthLine(health),
                                   PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal), false, row));
    line->addLayout(texts, 1);
    // An empty optional equals no id, so an idle pane has no progress bar.
    if (state.busyAccountID == id) {
      auto* progress = new QProgressBar(row);
      progress->setObjectName(QStringLiteral("settings.accountHealth.busy"));
      // Equal limits of 0 make Qt draw a moving bar with no percentage, as the length of the work
      // is not known.
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedWidth(64);
      line->addWidget(progress, 0, Qt::AlignVCenter);
    }
    // Captures by reference, which holds because the helper is called only within this pass of the
    // loop; the action itself is moved into the connection and owns its captures.
    auto button = [&](const QString& title, const char* name, std::function<void()> act) {
      auto* b = new QPushButton(title, row);
      b->setObjectName(QString::fromLatin1(name));
      b->setEnabled(!busy);
      connect(b, &QPushButton::clicked, row, std::move(act));
      line->addWidget(b, 0, Qt::AlignVCenter);
    };
    button(pimo::ui::tr("Refresh"), "settings.accountHealth.refresh", [model, id] {
      if (model) (void)model->refreshAccount(id);
    });
    // Offered for Gmail alone; an account with no provider compares unequal and gets no such
    // button.
    if (health.provider == std::optional<std::string>("gmail"))
      button(pimo::ui::tr("Sign In Again…"), "settings.accountHealth.reauthorize", [model, account = mailAccountOf(health)] {
        if (model) (void)model->reauthorizeGmail(account);
      });
    button(pimo::ui::tr("Remove…"), "settings.accountHealth.remove", [this, model, id, address] {
      // Holds the guarded model and the id but nothing of the row, because the rows may be rebuilt
      // while the question is still open.
      auto remove = [model, id] {
        if (model) (void)model->removeAccount(id, false);
      };
      confirmRemoval(window(), address, remove);
    });
    column->addWidget(row);
  }
  // The notices hold texts of the core: PimoNotice shows them as plain text.
  if (state.statusMessage) {
    auto* notice = new PimoNotice(state.statusIsWarning ? "Account needs attention" : "Account Updated",
                                  *state.statusMessage,
                                  state.statusIsWarning ? PimoNoticeTone::warning : PimoNoticeTone::success,
                                  std::nullopt, {}, content);
    notice->setObjectName(QStringLiteral("settings.accountStatus"));
    column->addWidget(notice);
  }
  // Independent of the status above, so both notices can appear, the error below the status.
  if (state.actionError) {
    auto* notice = new PimoNotice("Account Action Failed", *state.actionError, PimoNoticeTone::error, std::nullopt, {},
                                  content);
    notice->setObjectName(QStringLiteral("settings.accountError"));
    column->addWidget(notice);
  }
  healthRows_->addWidget(content);
}

QWidget* SettingsStandInView::aboutSection() {
  QVBoxLayout* body = nullptr;
  QWidget* section = settingsSection(pimo::ui::tr("About"), QStringLiteral("settings.about"), &body, this);
  auto* links = new QHBoxLayout();
  links->setSpacing(16);
  links->addWidget(linkButton(pimo::ui::tr("Privacy Policy"), QStringLiteral("settings.privacyPolicy"),
                              HelpLinks::privacyPolicy(), section));
  links->addWidget(linkButton(pimo::ui::tr("Get Help"), QStringLiteral("settings.support"), HelpLinks::support(), section));
  // Takes the remaining width, so the links keep their size at the left edge.
  links->addStretch(1);
  body->addLayout(links);
  return section;
}

}  // namespace pimo::ui

#include "moc_SettingsStandInView.cpp"
