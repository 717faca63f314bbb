/*
 * Builds the alias import sheet and ties its widgets to one TencentAdminAliasesModel, which holds
 * the state they show. Input travels from a field, button or checkbox into the model; results come
 * back through the model's properties, which bindings and change signals turn into texts,
 * visibility and enabled states. The builders read model_, so the constructor sets it and takes
 * the model over before it calls them. The first show starts a "status" run, and closing cancels
 * that run and empties the credentials. The presenter at the end keeps one sheet in step with a
 * flag of the page state.
 */
#include "PimoMac/settings/TencentAdminAliasesView.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <map>
#include <memory>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/settings/AccountDetailState.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/TencentAdminAliasesModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// Prefix of the object names given through tencentName(): the part "corpID" becomes
// "settings.tencentAdmin.corpID". Code that looks widgets up by name depends on both halves.
const QString kTencentSheetName = QStringLiteral("settings.tencentAdmin.");

QString tencentName(const char* part) { return kTencentSheetName + QString::fromLatin1(part); }

// The documentation of the service's administration console.
QUrl tencentDocumentationURL(const char* fragment) {
  // Both help links share this base and differ in the fragment alone, so a change here moves both.
  QUrl url(QStringLiteral("https://exmail.qq.com/qy_mng_logic/doc"));
  url.setFragment(QString::fromLatin1(fragment));
  return url;
}

QFont tencentBodyMedium() {
  QFont font = PimoFont::body();
  font.setWeight(QFont::Medium);
  return font;
}

// The format is forced to plain because a QLabel otherwise guesses from its content: an address or
// error text holding "<b>x</b>" would be rendered as bold instead of shown as typed. Labels that
// show model or account text go through here for that reason.
TokenLabel* tencentPlainLabel(const QString& text, const PimoColor& color, const QFont& font, QWidget* parent,
                       bool selectable = false) {
  TokenLabel* label = wrappingLabel(text, color, font, selectable, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A group box: the card fill, 8 px inside, the given spacing.
PimoSettingsCard* tencentGroupBox(int spacing, QWidget* parent) {
  auto* box = new PimoSettingsCard(parent);
  box->rows()->setContentsMargins(8, 8, 8, 8);
  box->rows()->setSpacing(spacing);
  return box;
}

// A disclosure header: an arrow and its title, checked while open.
QToolButton* tencentDisclosureHeader(const QString& title, const char* name, QWidget* parent) {
  auto* header = new QToolButton(parent);
  header->setObjectName(tencentName(name));
  header->setText(title);
  header->setAccessibleName(title);
  header->setFont(PimoFont::body());
  header->setCheckable(true);
  header->setChecked(false);
  header->setArrowType(Qt::RightArrow);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header->setAutoRaise(true);
  header->setFocusPolicy(Qt::StrongFocus);
  // The arrow follows the toggled signal rather than the click, so a header closed by code, as
  // when the configured state is applied, turns its arrow back too.
  QObject::connect(header, &QToolButton::toggled, header,
                   [header](bool open) { header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
  return header;
}

// A help link: an accent-coloured text button that opens a fixed address.
QPushButton* tencentHelpLink(const QString& title, const char* name, QUrl url, QWidget* parent) {
  auto* link = new QPushButton(title, parent);
  link->setObjectName(tencentName(name));
  link->setAccessibleName(title);
  link->setFlat(true);
  // Push buttons in a QDialog are auto-default unless told otherwise; without this, Return in a
  // credential field could press the link and open a browser.
  link->setAutoDefault(false);
  link->setCursor(Qt::PointingHandCursor);
  link->setFont(PimoFont::caption());
  link->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                          .arg(PimoPalette::accent().color().name()));
  // The address is captured by value, since the parameter is long gone when the click comes.
  QObject::connect(link, &QPushButton::clicked, link, [url] { QDesktopServices::openUrl(url); });
  return link;
}

// Disconnect: nothing while busy; both fields emptied after the answer,
// whatever it was.
Task<void> disconnectAdmin(TencentAdminAliasesModel* model) {
  // run() ignores a call while busy, but the two lines after it would still empty the fields.
  // Leaving here keeps what was typed during another operation.
  if (model->busy()) co_return;
  co_await model->run(QStringLiteral("disconnect"));
  model->setCorpSecret(QString());
  model->setCorpID(QString());
}

// Asks canImport() at the moment of the click instead of relying on the button's enabled state,
// which is a value some earlier binding pass applied.
Task<void> importSelectedAliases(TencentAdminAliasesModel* model) {
  if (!model->canImport()) co_return;
  co_await model->run(QStringLiteral("import"));
}

// The widget follows the model's text, and the person's edits go to it.
// Followed by the change signal, not a binding: the field itself holds the
// last typed text, which a binding's last applied value would not know.
void bindCredentialField(QLineEdit* field, TencentAdminAliasesModel* model, bool secret) {
  // The model is the connection's context object, so the connection ends with whichever of field
  // and model goes first.
  QObject::connect(field, &QLineEdit::textChanged, model, [model, secret](const QString& text) {
    if (secret)
      model->setCorpSecret(text);
    else
      model->setCorpID(text);
  });
  auto follow = [field, model, secret] {
    // The comparison ends the round trip: typing "b" between "a" and "c" sends "abc" to the model,
    // whose change signal comes back here, finds "abc" already in the field and stops. An
    // unconditional setText() would also throw the cursor to the end in the middle of typing.
    const QString text = secret ? model->corpSecret() : model->corpID();
    if (field->text() != text) field->setText(text);
  };
  if (secret)
    QObject::connect(model, &TencentAdminAliasesModel::corpSecretChanged, field, follow);
  else
    QObject::connect(model, &TencentAdminAliasesModel::corpIDChanged, field, follow);
  // Signals report later changes only, so this first call brings over text the model held before
  // the field existed.
  follow();
}

}  // namespace

QUrl TencentAdminAliasesView::setupGuideURL() { return tencentDocumentationURL("10003"); }
QUrl TencentAdminAliasesView::memberLookupURL() { return tencentDocumentationURL("10017"); }

// The identity is just displayed, while the accountId is what the model works with. The new model
// has no parent yet; the constructor delegated to adopts it. The settings pointer becomes a
// QPointer in the operation, so the sheet does not keep the settings model alive.
TencentAdminAliasesView::TencentAdminAliasesView(const wire::MailAccount& account, AccountSettingsModel* settings,
                                                 QWidget* parent)
    : TencentAdminAliasesView(QString::fromStdString(account.identity),
                              new TencentAdminAliasesModel(QString::fromStdString(account.accountId),
                                                           tencentAdminOperation(settings)),
                              parent) {}

TencentAdminAliasesView::TencentAdminAliasesView(QString accountEmail, TencentAdminAliasesModel* model,
                                                 QWidget* parent)
    : QDialog(parent), model_(model) {
  // From here the sheet owns the model, whoever created it, and deletes it as a child. The model
  // must not be null: this line and the builders below dereference it.
  model_->setParent(this);
  QVBoxLayout* sheet = settingsSheetFrame(*this, tencentName("sheet"), tr("Tencent Enterprise Alias Import"), kSize);
  setAccessibleName(windowTitle());
  sheet->addWidget(buildHeader(accountEmail));
  sheet->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(tencentName("body"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A scroll bar that is always present keeps the text width constant, so wrapped paragraphs do
  // not reflow when opening a group makes the body taller than the view.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget(scroll);
  body->setAutoFillBackground(true);
  body->setPalette(palette());
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addWidget(tencentPlainLabel(tr("Optional. Local discovery and manual addresses work without administrator access."),
                               PimoPalette::secondaryText(), PimoFont::body(), body));
  column->addWidget(buildHelpGroup());
  column->addWidget(buildCredentialsGroup());
  column->addWidget(buildStatusTexts());
  column->addWidget(buildAliasGroup());
  // Takes up the spare height, so the groups stay packed at the top while others are hidden.
  column->addStretch(1);
  scroll->setWidget(body);
  // The stretch factor gives the scrolling body the height that header and footer leave over.
  sheet->addWidget(scroll, 1);

  sheet->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));
  sheet->addWidget(buildFooter());
}

// Covers a sheet destroyed without passing through done(), for example along with its parent. The
// destructor body runs before the child model is deleted, so the run is cancelled while its model
// still exists.
TencentAdminAliasesView::~TencentAdminAliasesView() { status_.cancel(); }

QWidget* TencentAdminAliasesView::buildHeader(const QString& accountEmail) {
  auto* header = new QWidget(this);
  header->setObjectName(tencentName("header"));
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  auto* title = screenLabel(tr("Tencent Enterprise Alias Import"), PimoPalette::primaryText(), AppFont::semibold17(),
                            header);
  title->setObjectName(tencentName("title"));
  column->addWidget(title);
  // Selectable, so the address can be copied; wrapping is turned off below to keep it on one line.
  auto* address = tencentPlainLabel(accountEmail, PimoPalette::secondaryText(), PimoFont::caption(), header, true);
  address->setObjectName(tencentName("address"));
  address->setWordWrap(false);
  column->addWidget(address);
  return header;
}

QWidget* TencentAdminAliasesView::buildHelpGroup() {
  PimoSettingsCard* box = tencentGroupBox(12, this);
  box->setObjectName(tencentName("helpGroup"));
  QToolButton* header = tencentDisclosureHeader(tr("How to Get Administrator Access"), "help", box);
  box->addRow(header);
  auto* steps = new QWidget(box);
  steps->setObjectName(tencentName("helpSteps"));
  auto* column = new QVBoxLayout(steps);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(8);
  // clang-format off
  for (const QString& step : {tr("1. Ask an enterprise mail administrator to obtain the enterprise CorpID and a system application's CorpSecret from Tencent's administration console."),
                              tr("2. Grant that application permission to view this mailbox member. Pimo only queries this member's aliases."),
                              tr("3. Enter the credentials below and preview aliases. Credentials are saved in this device's keyring only after a successful check.")})
    column->addWidget(tencentPlainLabel(step, PimoPalette::secondaryText(), PimoFont::caption(), steps));
  // clang-format on
  column->addWidget(tencentHelpLink(tr("Tencent Official Setup Guide"), "setupGuide", setupGuideURL(), steps), 0, Qt::AlignLeft);
  column->addWidget(tencentHelpLink(tr("Member Lookup Permissions"), "memberLookup", memberLookupURL(), steps), 0,
                    Qt::AlignLeft);
  // A header that starts unchecked emits no toggled signal, so the steps have to be hidden
  // explicitly to match it. After that the connection below keeps the two together.
  steps->setVisible(false);
  box->addRow(steps);
  connect(header, &QToolButton::toggled, steps, &QWidget::setVisible);
  return box;
}

// Holds two bindings with separate jobs: the first rearranges the group when configured changes,
// the second enables the buttons and shows the progress bar. The lambdas capture the model pointer
// and the widgets they touch, not the sheet.
QWidget* TencentAdminAliasesView::buildCredentialsGroup() {
  TencentAdminAliasesModel* model = model_;
  PimoSettingsCard* box = tencentGroupBox(12, this);
  box->setObjectName(tencentName("credentials"));
  auto* connected = screenLabel(tr("Connected on This Device"), PimoPalette::primaryText(), tencentBodyMedium(), box);
  connected->setObjectName(tencentName("connected"));
  box->addRow(connected);
  QToolButton* replace = tencentDisclosureHeader(tr("Replace Administrator Credentials"), "replace", box);
  box->addRow(replace);

  auto* fields = new QWidget(box);
  fields->setObjectName(tencentName("fields"));
  auto* column = new QVBoxLayout(fields);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* corpID = new QLineEdit(fields);
  corpID->setObjectName(tencentName("corpID"));
  corpID->setPlaceholderText(tr("CorpID"));
  corpID->setAccessibleName(tr("CorpID"));
  corpID->setFont(PimoFont::body());
  bindCredentialField(corpID, model, false);
  column->addWidget(corpID);
  // The secret stays in this masked field: no menu to copy it from, and
  // the model empties it after every preview.
  auto* corpSecret = new QLineEdit(fields);
  corpSecret->setObjectName(tencentName("corpSecret"));
  corpSecret->setPlaceholderText(tr("CorpSecret"));
  corpSecret->setAccessibleName(tr("CorpSecret"));
  corpSecret->setFont(PimoFont::body());
  corpSecret->setEchoMode(QLineEdit::Password);
  corpSecret->setContextMenuPolicy(Qt::NoContextMenu);
  corpSecret->setDragEnabled(false);
  bindCredentialField(corpSecret, model, true);
  column->addWidget(corpSecret);
  // clang-format off
  column->addWidget(tencentPlainLabel(tr("CorpSecret is an application credential, not your mailbox password. Do not share it in chat or email."),
                               PimoPalette::secondaryText(), PimoFont::caption(), fields));
  // clang-format on
  box->addRow(fields);

  auto* actions = new QHBoxLayout();
  auto* preview = new PimoPrimaryActionButton(tr("Connect & Preview"), box);
  preview->setObjectName(tencentName("preview"));
  // No handle is kept for this run, unlike the status run in showEvent(). The outcome reaches the
  // sheet through the model's properties alone.
  connect(preview, &QAbstractButton::clicked, model, [model] { (void)model->connectAndPreview(); });
  actions->addWidget(preview, 0, Qt::AlignVCenter);
  auto* progress = new QProgressBar(box);
  progress->setObjectName(tencentName("busy"));
  // An empty range turns the bar into an endless busy indicator, as the operation reports no
  // progress.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(32, 8);
  progress->setAccessibleName(tr("Working…"));
  actions->addWidget(progress, 0, Qt::AlignVCenter);
  actions->addStretch(1);
  auto* disconnectButton = new PimoSecondaryActionButton(tr("Disconnect"), box);
  disconnectButton->setObjectName(tencentName("disconnect"));
  connect(disconnectButton, &QAbstractButton::clicked, model, [model] { (void)disconnectAdmin(model); });
  actions->addWidget(disconnectButton, 0, Qt::AlignVCenter);
  box->addLayout(actions);

  // Connected: the fields move under the collapsed replacement group.
  auto showFields = [fields, column, replace](bool configured) {
    // The 8 px separate the fields from the replacement header, which is visible only while
    // configured.
    column->setContentsMargins(0, configured ? 8 : 0, 0, 0);
    // Not configured: always shown. Configured: shown only while the replacement header is open,
    // so a saved connection starts with its fields hidden.
    fields->setVisible(!configured || replace->isChecked());
  };
  // The header's state alone does not decide the margin and visibility, so the current configured
  // value is read from the model at each toggle.
  connect(replace, &QToolButton::toggled, fields, [showFields, model] { showFields(model->configured()); });
  bindView(
      box, [model] { return model->configured(); },
      [connected, replace, preview, disconnectButton, showFields](bool configured) {
        connected->setVisible(configured);
        replace->setVisible(configured);
        // Collapsed before showFields() runs, because that reads isChecked(). If the header was
        // open, its toggled signal already updates the fields; the call at the end is still needed
        // for the case where it was closed and emits nothing.
        replace->setChecked(false);
        disconnectButton->setVisible(configured);
        // With a saved connection the same button previews without new credentials, hence the
        // shorter text. The accessible name is copied afterwards so that it matches.
        preview->setText(configured ? tr("Preview Aliases") : tr("Connect & Preview"));
        preview->setAccessibleName(preview->text());
        showFields(configured);
      });
  struct Enabled {
    bool preview = false;
    bool busy = false;
    bool operator==(const Enabled&) const = default;
  };
  bindView(
      box,
      [model] {
        // Both values are read on each pass, so neither read depends on the result of the other.
        const bool can = model->canPreview();
        const bool busy = model->busy();
        return Enabled{can, busy};
      },
      [preview, progress, disconnectButton](const Enabled& state) {
        preview->setEnabled(state.preview);
        progress->setVisible(state.busy);
        // Disconnect depends on busy alone; whether it can be seen at all is decided by the
        // configured binding above.
        disconnectButton->setEnabled(!state.busy);
      });
  return box;
}

// The labels are created empty and filled by the binding. Error and message are independent
// optionals, so this code can show both at once; the reassurance line goes with the error.
QWidget* TencentAdminAliasesView::buildStatusTexts() {
  TencentAdminAliasesModel* model = model_;
  auto* texts = new QWidget(this);
  texts->setObjectName(tencentName("status"));
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* error = tencentPlainLabel(QString(), PimoPalette::dangerText(), PimoFont::caption(), texts, true);
  error->setObjectName(tencentName("error"));
  column->addWidget(error);
  auto* reassurance = tencentPlainLabel(tr("You can continue using local discovery and manual addresses."),
                                 PimoPalette::secondaryText(), PimoFont::caption(), texts);
  reassurance->setObjectName(tencentName("errorHint"));
  column->addWidget(reassurance);
  auto* notice = tencentPlainLabel(QString(), PimoPalette::secondaryText(), PimoFont::caption(), texts, true);
  notice->setObjectName(tencentName("message"));
  column->addWidget(notice);
  struct Texts {
    OptionalAdminText error;
    OptionalAdminText message;
    bool operator==(const Texts&) const = default;
  };
  bindView(
      texts,
      [model] {
        const OptionalAdminText failure = model->errorMessage();
        const OptionalAdminText done = model->message();
        return Texts{failure, done};
      },
      [texts, error, reassurance, notice](const Texts& shown) {
        // An absent text empties the label as well as hiding it, so no earlier outcome lingers in
        // the text or the accessible name. Visibility goes by presence, not length: an empty
        // string that is set still shows its label.
        error->setText(shown.error.value_or(QString()));
        error->setAccessibleName(error->text());
        error->setVisible(shown.error.has_value());
        reassurance->setVisible(shown.error.has_value());
        notice->setText(shown.message.value_or(QString()));
        notice->setAccessibleName(notice->text());
        notice->setVisible(shown.message.has_value());
        // Hides the container too when there is nothing to say; left visible and empty, it would
        // add another 16 px gap to the column.
        texts->setVisible(shown.error || shown.message);
      });
  return texts;
}

// One binding rebuilds the rows when the preview changes, the other updates the existing
// checkboxes in place. Keeping them apart means that ticking a box does not destroy and recreate
// the row under the pointer.
QWidget* TencentAdminAliasesView::buildAliasGroup() {
  TencentAdminAliasesModel* model = model_;
  PimoSettingsCard* box = tencentGroupBox(12, this);
  box->setObjectName(tencentName("aliases"));
  box->addRow(screenLabel(tr("Aliases for This Mailbox"), PimoPalette::primaryText(), tencentBodyMedium(), box));
  // clang-format off
  box->addRow(tencentPlainLabel(tr("Select addresses to add. Imported aliases are receive-only; enable and verify sending separately if needed."),
                         PimoPalette::secondaryText(), PimoFont::caption(), box));
  // clang-format on
  auto* empty = tencentPlainLabel(tr("This mailbox has no additional aliases."), PimoPalette::primaryText(), PimoFont::caption(),
                           box);
  empty->setObjectName(tencentName("noAliases"));
  box->addRow(empty);
  auto* rows = new QWidget(box);
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(0, 0, 0, 0);
  rowColumn->setSpacing(8);
  box->addRow(rows);
  auto* importButton = new PimoPrimaryActionButton(tr("Import Selected Aliases"), box);
  importButton->setObjectName(tencentName("import"));
  connect(importButton, &QAbstractButton::clicked, model, [model] { (void)importSelectedAliases(model); });
  auto* importRow = new QHBoxLayout();
  importRow->addWidget(importButton);
  importRow->addStretch(1);
  box->addLayout(importRow);

  // The rows follow the list; the checkboxes follow the selection.
  auto boxes = std::make_shared<std::map<QString, QPointer<QCheckBox>>>();
  // The value the row binding works from: comparing it covers the whole alias list, so a changed
  // alreadyAdded mark counts as a change just as a new address does.
  struct List {
    bool shown = false;
    TencentAdminAliasList aliases;
    bool operator==(const List&) const = default;
  };
  bindView(
      box,
      [model] {
        const bool shown = model->hasPreview();
        TencentAdminAliasList aliases = model->aliases();
        return List{shown, std::move(aliases)};
      },
      [box, empty, rows, rowColumn, boxes, model](const List& list) {
        box->setVisible(list.shown);
        // True before any preview as well, but then the whole box is hidden, so the sentence
        // appears only after a preview that found nothing.
        empty->setVisible(list.aliases.empty());
        // Direct children suffice, since the labels inside a row are deleted with it. The rows are
        // hidden at once, so they leave the layout, but deleted later, because a rebuild may be
        // reached while one of them is still handling a signal.
        for (QWidget* old : rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
          old->hide();
          old->deleteLater();
        }
        // Dropped at once: a QPointer turns null only when its checkbox is really deleted, and
        // until then the selection binding would go on updating retired boxes.
        boxes->clear();
        // New checkboxes take their state straight from the model, as a change of the list need
        // not change the selection or busy and so need not bring the other binding into play.
        const TencentAdminSelection selected = model->selected();
        const bool busy = model->busy();
        for (const wire::TencentAdminAlias& alias : list.aliases) {
          const QString email = QString::fromStdString(alias.email);
          // An address the account already has gets a label instead of a checkbox, so it cannot be
          // added to the selection from here.
          if (alias.alreadyAdded) {
            auto* row = new QWidget(rows);
            row->setObjectName(tencentName("added"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* address = tencentPlainLabel(email, PimoPalette::primaryText(), PimoFont::body(), row, true);
            address->setWordWrap(false);
            line->addWidget(address);
            line->addStretch(1);
            line->addWidget(screenLabel(tr("Already Added"), PimoPalette::secondaryText(), PimoFont::caption(), row));
            rowColumn->addWidget(row);
            continue;
          }
          // A checkbox's text is never read as markup.
          auto* check = new QCheckBox(email, rows);
          check->setObjectName(tencentName("alias"));
          check->setAccessibleName(email);
          check->setFont(PimoFont::body());
          // Set before toggled is connected, so building a row does not write to the model.
          check->setChecked(selected.count(email) > 0);
          check->setEnabled(!busy);
          QObject::connect(check, &QCheckBox::toggled, model, [model, email](bool on) {
            // Works on a copy of the current set and hands back the whole: with a and b chosen,
            // unticking a stores just b. Inserting a present address or erasing an absent one
            // changes nothing, so a toggle caused by the selection binding leaves the set as it
            // was.
            TencentAdminSelection chosen = model->selected();
            if (on)
              chosen.insert(email);
            else
              chosen.erase(email);
            model->setSelected(chosen);
          });
          (*boxes)[email] = check;
          rowColumn->addWidget(check);
        }
      });
  struct Choice {
    TencentAdminSelection selected;
    bool busy = false;
    bool canImport = false;
    bool operator==(const Choice&) const = default;
  };
  bindView(
      box,
      [model] {
        TencentAdminSelection selected = model->selected();
        const bool busy = model->busy();
        const bool can = model->canImport();
        return Choice{std::move(selected), busy, can};
      },
      [boxes, importButton](const Choice& choice) {
        for (const auto& [email, check] : *boxes) {
          // The map does not own the checkboxes; an entry is null once its widget has been
          // deleted.
          if (!check) continue;
          const bool on = choice.selected.count(email) > 0;
          // Brings the box in line when the selection was changed by something other than a click
          // on it.
          if (check->isChecked() != on) check->setChecked(on);
          check->setEnabled(!choice.busy);
        }
        importButton->setEnabled(choice.canImport);
      });
  return box;
}

QWidget* TencentAdminAliasesView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName(tencentName("footer"));
  footer->setFixedHeight(54);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(24, 0, 24, 0);
  row->addStretch(1);
  auto* done = new QPushButton(tr("Done"), footer);
  done->setObjectName(tencentName("done"));
  // Keeps Return in a credential field from closing the sheet.
  done->setAutoDefault(false);
  // accept() leads to done(), the same way out that Escape takes, so the credentials are emptied
  // there for both.
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(done);
  return footer;
}

void TencentAdminAliasesView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events come again when a hidden or minimised sheet returns. The flag limits the status
  // request to the first one, so a later show does not start a run over what the sheet already
  // displays.
  if (shownOnce_) return;
  shownOnce_ = true;
  // The handle is kept so that done() and the destructor can cancel the run.
  status_ = model_->run(QStringLiteral("status")).handle();
}

void TencentAdminAliasesView::done(int result) {
  // Whatever was typed goes with the sheet.
  status_.cancel();
  // Emptied before QDialog::done(), which hides the sheet, emits finished and, with
  // delete-on-close set, schedules its deletion. Clearing the model already empties the bound
  // fields; the loop below clears any line edit in the sheet directly, without depending on that
  // link.
  model_->setCorpSecret(QString());
  model_->setCorpID(QString());
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->clear();
  QDialog::done(result);
}

void presentTencentAdminAliasesWhileShown(QWidget* page, AccountDetailState* state, const wire::MailAccount& account,
                                          QPointer<AccountSettingsModel> settings) {
  // The slot is shared by the binding and the finished handler, so either can see or clear the
  // current sheet. As a QPointer it also turns null when the sheet is deleted along with the page.
  // The account is captured as a copy, so later sheets use it as it was at this call.
  auto sheet = std::make_shared<QPointer<TencentAdminAliasesView>>();
  bindView(
      page, [state] { return state->isShowingEnterpriseAliases(); },
      [page, state, account, settings, sheet](bool showing) {
        // The second condition keeps a repeated pass from stacking another sheet on the open one.
        if (showing && !*sheet) {
          if (!settings) {
            // Without this the flag would stay set with no sheet on screen, and setting it again
            // would be no change.
            state->setIsShowingEnterpriseAliases(false);
            return;
          }
          auto* view = new TencentAdminAliasesView(account, settings.data(), page);
          view->setAttribute(Qt::WA_DeleteOnClose);
          *sheet = view;
          QObject::connect(view, &QDialog::finished, state, [state, sheet, view] {
            // Clears the slot only if it still holds this sheet, so a late finish cannot drop a
            // newer one. After "Done" the slot is empty before the flag falls, so the binding's
            // next pass finds nothing to close.
            if (*sheet == view) sheet->clear();
            state->setIsShowingEnterpriseAliases(false);
          });
          // open() returns at once and makes the sheet modal to its window; a nested event loop
          // here would hold up the binding that is being applied.
          view->open();
        } else if (!showing && *sheet) {
          // The slot is emptied before close(), with a local pointer keeping hold of the sheet.
          // The finished handler then finds the slot no longer its own and just sets a flag that
          // is already false.
          QPointer<TencentAdminAliasesView> open = *sheet;
          sheet->clear();
          open->close();
        }
      });
}

}  // namespace pimo::ui

#include "moc_TencentAdminAliasesView.cpp"
