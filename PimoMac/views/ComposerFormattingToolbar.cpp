/*
 * Lays out a row of icon buttons and turns each press into an edit of the composer's body or a
 * request to its view. addItem gives every button a matching shortcut that ends in the same click
 * or menu, so mouse and keyboard share one path. Character styles and fonts first ask styleTarget
 * for an editor and do nothing without one; lists and images go through the view's editing
 * context, links and templates through the view itself. The font and image dialogs open without
 * blocking, so their handlers hold guarded pointers to what they will change. The templates menu
 * is filled anew just before it shows.
 */
#include "PimoMac/views/ComposerFormattingToolbar.h"

#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>

#include "PimoMac/composer/ComposerTemplates.h"
#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/ComposerIconChrome.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/RichTextComposerView.h"
#include "PimoMac/views/RichTextEditingContext.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

ComposerFormattingToolbar::ComposerFormattingToolbar(ComposerView* view, QWidget* parent)
    : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("composer.formattingToolbar"));
  setAccessibleName(pimo::ui::tr("Formatting"));
  setFixedHeight(40);
  // The layout must exist before the first addItem or divider call, because both append to it; the
  // order of the calls is the order on screen.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(4);
  auto divider = [this, row] { row->addWidget(new HairlineDivider(Qt::Vertical, 18, this), 0, Qt::AlignVCenter); };

  // Only clicked is connected here: the shortcut made in addItem calls click(), so it arrives at
  // the same handler.
  connect(addItem("Bold", QStringLiteral("bold"), QKeySequence(Qt::CTRL | Qt::Key_B)), &QToolButton::clicked, this,
          [this] { toggle(Style::bold); });
  connect(addItem("Italic", QStringLiteral("italic"), QKeySequence(Qt::CTRL | Qt::Key_I)), &QToolButton::clicked,
          this, [this] { toggle(Style::italic); });
  connect(addItem("Underline", QStringLiteral("underline"), QKeySequence(Qt::CTRL | Qt::Key_U)),
          &QToolButton::clicked, this, [this] { toggle(Style::underline); });
  divider();
  connect(addItem("Insert Link", QStringLiteral("link"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)),
          &QToolButton::clicked, this, [this] { beginInsertingLink(); });
  // The flag picks the kind of list, false for bullets and true for numbers. List changes go
  // straight to the editing context and don't pass through styleTarget.
  connect(addItem("Bulleted List", QStringLiteral("list.bullet"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_8)),
          &QToolButton::clicked, this, [this] { view_->editingContext()->transformSelectedParagraphs(false); });
  connect(addItem("Numbered List", QStringLiteral("list.number"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_7)),
          &QToolButton::clicked, this, [this] { view_->editingContext()->transformSelectedParagraphs(true); });
  connect(addItem("Inline Image…", QStringLiteral("photo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)),
          &QToolButton::clicked, this, [this] { chooseImage(); });
  divider();
  connect(addItem("Fonts", QStringLiteral("textformat"), QKeySequence(Qt::CTRL | Qt::Key_T)), &QToolButton::clicked,
          this, [this] { chooseFont(); });
  divider();
  ComposerIconChrome* templates =
      addItem("Templates and Quick Replies", QStringLiteral("doc.on.doc"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
  // The button is the menu's parent and so its owner; setMenu alone would not take ownership.
  templatesMenu_ = new QMenu(templates);
  templatesMenu_->setObjectName(QStringLiteral("composer.templatesMenu"));
  connect(templatesMenu_, &QMenu::aboutToShow, this, [this] { rebuildTemplatesMenu(); });
  // Setting the menu after addItem is fine, since the shortcut looks for a menu when it is
  // pressed, not when it is made.
  templates->setMenu(templatesMenu_);
  templates->setPopupMode(QToolButton::InstantPopup);
  // Maximum makes the size hint's width the upper limit, so spare room in the parent's layout
  // doesn't stretch the strip.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Makes the button, appends it to the row and to items_, and ties the key to it. The caller
// connects clicked or sets a menu on the returned button, which the toolbar owns.
ComposerIconChrome* ComposerFormattingToolbar::addItem(const char* title, const QString& symbol, const QKeySequence& key) {
  auto* button = new ComposerIconChrome(symbol, ComposerIconTone::standard, 32, this);
  const QString text = pimo::ui::tr(title);
  // The name comes from the symbol, not the translated title, so it is the same in every language:
  // "bold" gives composer.format.bold.
  button->setObjectName(QStringLiteral("composer.format.") + symbol);
  button->setToolTip(text + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + u')');
  button->setAccessibleName(text);
  // Replaces the StrongFocus set by the button's own constructor. If a click moved the focus here,
  // the body would lose it just before styleTarget asks whether styles may act.
  button->setFocusPolicy(Qt::NoFocus);
  button->setProperty("title", text);
  // The cast relies on the constructor having installed a QHBoxLayout.
  static_cast<QBoxLayout*>(layout())->addWidget(button, 0, Qt::AlignVCenter);
  items_.push_back(button);
  // The same item from the keyboard, anywhere in the composer window.
  auto* shortcut = new QShortcut(key, view_);
  // With view_ as parent, this context lets the key work while the focus is on the view or one of
  // its descendants, not just inside the toolbar.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  // The shortcut belongs to view_ and may outlive the button. Using the button as the connection's
  // context drops the connection with it, so the captured pointer is not used after its deletion.
  connect(shortcut, &QShortcut::activated, button, [button] {
    // click() ignores a disabled button by itself; this check covers the menu branch too.
    if (!button->isEnabled()) return;
    if (button->menu())
      button->showMenu();
    else
      button->click();
  });
  return button;
}

// Looks for the translated title, as that is what addItem stores; returns the first match, or null
// when no button has it.
ComposerIconChrome* ComposerFormattingToolbar::item(const QString& title) const {
  for (ComposerIconChrome* button : items_)
    if (button->property("title").toString() == title || button->accessibleName() == title) return button;
  return nullptr;
}

// Asked afresh on each use, because the answer changes with the focus. Callers must handle null,
// which means that styles have nowhere to go.
QTextEdit* ComposerFormattingToolbar::styleTarget() const {
  if (!isEnabled() || !view_->bodyAcceptsStyles()) return nullptr;
  return view_->bodyEditor();
}

// Reads the format once, at the cursor, and applies the opposite to the whole selection, so a
// selection of mixed formats ends up uniform.
void ComposerFormattingToolbar::toggleStyle(QTextEdit* editor, Style style) {
  const QTextCharFormat current = editor->textCursor().charFormat();
  QTextCharFormat change;
  switch (style) {
    case Style::bold:
      // Anything from Bold (700) up counts as bold: 900 goes back to 400, while DemiBold (600)
      // goes up to 700.
      change.setFontWeight(current.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
      break;
    case Style::italic: change.setFontItalic(!current.fontItalic()); break;
    case Style::underline: change.setFontUnderline(!current.fontUnderline()); break;
  }
  // Merging writes only the one property set above and leaves family, size and colour alone.
  // Without a selection it changes the format of the text typed next.
  editor->mergeCurrentCharFormat(change);
}

void ComposerFormattingToolbar::toggle(Style style) {
  if (QTextEdit* body = styleTarget()) toggleStyle(body, style);
}

// The target is settled before the dialog opens, since the dialog then takes the focus. open()
// returns at once, and the font is applied later, only if the user accepts.
void ComposerFormattingToolbar::chooseFont() {
  QTextEdit* body = styleTarget();
  if (!body) return;
  auto* dialog = new QFontDialog(body->textCursor().charFormat().font(), window());
  dialog->setObjectName(QStringLiteral("composer.fontPanel"));
  dialog->setWindowTitle(pimo::ui::tr("Fonts"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The body can be destroyed while the dialog is still open; the guarded pointer then reads null
  // and the choice is dropped.
  QPointer<QTextEdit> target = body;
  connect(dialog, &QFontDialog::fontSelected, this, [target](const QFont& font) {
    if (!target) return;
    QTextCharFormat change;
    // Copies only the properties explicitly set on the chosen font, so those it leaves unset don't
    // overwrite the text's own with defaults.
    change.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    target->mergeCurrentCharFormat(change);
    target->setFocus(Qt::OtherFocusReason);
  });
  dialog->open();
}

void ComposerFormattingToolbar::chooseImage() {
  // The filter follows the image plugins present at run time: formats png and jpg give "Images
  // (*.png *.jpg)".
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    patterns << QStringLiteral("*.") + QString::fromLatin1(format);
  auto* panel = new QFileDialog(window(), pimo::ui::tr("Inline Image…"));
  panel->setObjectName(QStringLiteral("composer.imagePanel"));
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilter(pimo::ui::tr("Images") + QStringLiteral(" (") + patterns.join(u' ') + u')');
  panel->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<ComposerView> view = view_;
  // Cancelling the panel sends no fileSelected, so nothing changes. A failed insertion is reported
  // through the view's formatting error.
  connect(panel, &QFileDialog::fileSelected, this, [view](const QString& path) {
    if (!view || path.isEmpty()) return;
    if (!view->editingContext()->insertImage(path))
      view->setFormattingError(pimo::ui::tr("The selected image could not be inserted."));
  });
  panel->open();
}

void ComposerFormattingToolbar::beginInsertingLink() {
  // The text is set before the flag, so whatever reacts to the flag already finds the scheme
  // filled in.
  view_->setLinkText(QStringLiteral("https://"));
  view_->setIsInsertingLink(true);
}

// Builds the menu from nothing: quick replies first, then the saved templates and their delete
// submenu if there are any, and last the save action, which is there even with no templates.
void ComposerFormattingToolbar::rebuildTemplatesMenu() {
  templatesMenu_->clear();
  // clear() keeps the submenus it made; the old "Delete Template" goes too.
  qDeleteAll(templatesMenu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
  templatesMenu_->addSection(pimo::ui::tr("Quick Replies"));
  QPointer<ComposerView> view = view_;
  for (const ComposerQuickReply& reply : kComposerQuickReplies) {
    QAction* action = templatesMenu_->addAction(pimo::ui::tr(reply.title));
    // The lambda keeps this bare pointer, so the reply's characters must outlive the action. The
    // text is translated when the action is chosen, the title when the menu is built.
    const char* text = reply.text;
    connect(action, &QAction::triggered, this, [view, text] {
      if (view) view->insertQuickReply(pimo::ui::tr(text));
    });
  }
  const ComposerTemplates templates = view_->templates();
  if (!templates.isEmpty()) {
    templatesMenu_->addSection(pimo::ui::tr("Saved Templates"));
    for (const ComposerTemplate& t : templates) {
      QAction* action = templatesMenu_->addAction(t.name);
      // Captures a copy of the template, as the local list is gone by the time the action is
      // triggered.
      connect(action, &QAction::triggered, this, [view, t] {
        if (view) view->applyTemplate(t);
      });
    }
    QMenu* remove = templatesMenu_->addMenu(pimo::ui::tr("Delete Template"));
    remove->setObjectName(QStringLiteral("composer.deleteTemplateMenu"));
    for (const ComposerTemplate& t : templates) {
      QAction* action = remove->addAction(
          SymbolIcon::named(QStringLiteral("trash")).icon(PimoPalette::error().text.color()), t.name);
      action->setProperty("destructive", true);
      // Deletion goes by id, so two templates with the same name stay distinct.
      const QUuid id = t.id;
      connect(action, &QAction::triggered, this, [view, id] {
        if (view) view->deleteTemplate(id);
      });
    }
  }
  templatesMenu_->addSeparator();
  QAction* save = templatesMenu_->addAction(pimo::ui::tr("Save Current Message as Template…"));
  connect(save, &QAction::triggered, this, [view] {
    if (view) view->beginSaveTemplate();
  });
}

// The width comes from the layout's buttons and dividers; the height repeats the fixed 40 of the
// constructor.
QSize ComposerFormattingToolbar::sizeHint() const { return {QWidget::sizeHint().width(), 40}; }

void ComposerFormattingToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The inset is half the 0.75 pen width, so the outline lies wholly inside the widget and its
  // outer half isn't clipped.
  path.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 10, 10);
  painter.fillPath(path, PimoPalette::listBackground().color());
  painter.setPen(QPen(PimoPalette::separator().color(), 0.75));
  painter.drawPath(path);
}

}  // namespace pimo::ui

#include "moc_ComposerFormattingToolbar.cpp"
