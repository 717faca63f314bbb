/*
 * Edits the name of one saved search in a small window-modal dialog. The dialog works on its own
 * copy of the entry, and the store is touched only in commit, which the Save button calls. If the
 * store turns the new name down, the dialog stays open with the typed text; otherwise it closes as
 * accepted.
 */
#include "PimoMac/views/SavedSearchRenameDialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// Keeps a pointer to the store without owning it, so the store must outlive the dialog.
SavedSearchRenameDialog::SavedSearchRenameDialog(SavedMailSearch search, SavedMailSearches& store, QWidget* parent)
    : QDialog(parent), search_(std::move(search)), store_(&store) {
  setObjectName(QStringLiteral("mail.savedSearch.renameAlert"));
  setWindowTitle(pimo::ui::tr("Rename Saved Search"));
  setAccessibleName(pimo::ui::tr("Rename Saved Search"));
  setWindowModality(Qt::WindowModal);
  // Closing deletes the object, so it must be created with new, and no plain pointer to it may be
  // used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(pimo::ui::tr("Rename Saved Search"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setTextFormat(Qt::PlainText);
  layout->addWidget(title);
  auto* message = new QLabel(pimo::ui::tr("Give this search a name to find it quickly."));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  layout->addWidget(message);
  // A search without a name starts with its query: no name and the query "invoice" gives
  // "invoice". A name that is set but empty is kept, and Save then starts disabled.
  name_ = new QLineEdit(search_.name.value_or(search_.query));
  name_->setObjectName(QStringLiteral("mail.savedSearch.renameField"));
  name_->setPlaceholderText(pimo::ui::tr("Name"));
  name_->setAccessibleName(pimo::ui::tr("Name"));
  layout->addWidget(name_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(pimo::ui::tr("Cancel"));
  cancel_->setAccessibleName(pimo::ui::tr("Cancel"));
  // Push buttons in a QDialog are auto-default, so Return would press Cancel while it has the
  // focus; this leaves Return to Save.
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(pimo::ui::tr("Save"));
  save_->setAccessibleName(pimo::ui::tr("Save"));
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addLayout(buttons);
  auto follow = [this] { save_->setEnabled(!name_->text().trimmed().isEmpty()); };
  connect(name_, &QLineEdit::textChanged, this, follow);
  // Run once by hand, because the field was filled before the connection was made.
  follow();
  connect(save_, &QPushButton::clicked, this, &SavedSearchRenameDialog::commit);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  name_->selectAll();
  name_->setFocus();
}

void SavedSearchRenameDialog::commit() {
  // The text goes to the store untrimmed, and a false result keeps the dialog open.
  if (!store_->commitSavedSearchRename(search_, name_->text())) return;
  accept();
}

}  // namespace pimo::ui

#include "moc_SavedSearchRenameDialog.cpp"
