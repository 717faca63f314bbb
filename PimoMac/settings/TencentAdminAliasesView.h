// The enterprise alias import sheet of one account (580 × 650): the title
// and the account's address, the introduction, "How to Get Administrator
// Access" (collapsed; three steps and two fixed links to the service's
// documentation), the credentials ("CorpID", the masked "CorpSecret") or,
// once connected, "Connected on This Device" with the collapsed "Replace
// Administrator Credentials", the preview button, the busy indicator and
// "Disconnect", the error or notice line, the alias list with a checkbox
// per address not yet added, "Import Selected Aliases", and "Done"
// (Escape).
//
//   auto* sheet = new TencentAdminAliasesView(account, &settingsModel, page);
//   sheet->setAttribute(Qt::WA_DeleteOnClose);
//   sheet->open();                       // runs "status" once
//
// The sheet owns a model of its own, whose operation is the settings
// model's importTencentAdminAliases; closing the sheet drops the model with
// anything typed into its fields, and an answer that comes later reaches
// nobody. Addresses, core texts and notices are plain text; nothing from a
// reply becomes a link. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"

class QUrl;

namespace pimo::ui {

class AccountDetailState;
class AccountSettingsModel;
class TencentAdminAliasesModel;

class TencentAdminAliasesView : public QDialog {
  Q_OBJECT
 public:
  static constexpr QSize kSize{580, 650};

  // The help links: fixed https addresses of the service's documentation.
  static QUrl setupGuideURL();
  static QUrl memberLookupURL();

  // The sheet of the account, over the settings model.
  TencentAdminAliasesView(const wire::MailAccount& account, AccountSettingsModel* settings, QWidget* parent = nullptr);
  // The sheet over a model it takes (tests give it their own operation).
  TencentAdminAliasesView(QString accountEmail, TencentAdminAliasesModel* model, QWidget* parent = nullptr);
  ~TencentAdminAliasesView() override;

  TencentAdminAliasesModel* model() const { return model_; }
  // The "status" run when the sheet was first shown.
  const TaskHandle& statusTask() const { return status_; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader(const QString& accountEmail);
  QWidget* buildHelpGroup();
  QWidget* buildCredentialsGroup();
  QWidget* buildStatusTexts();
  QWidget* buildAliasGroup();
  QWidget* buildFooter();

  TencentAdminAliasesModel* model_;
  TaskHandle status_;
  bool shownOnce_ = false;
};

// Presents the account's sheet over `page` while the page state's
// isShowingEnterpriseAliases is set, a new one (with a new model) each
// time; closing the sheet clears the flag, clearing the flag closes it.
// Without a settings model the flag is cleared at once.
void presentTencentAdminAliasesWhileShown(QWidget* page, AccountDetailState* state, const wire::MailAccount& account,
                                          QPointer<AccountSettingsModel> settings);

}  // namespace pimo::ui
