// The About Pimo pane: the product card (icon, name, tagline, the version
// capsule, the system it needs) and the privacy card with the two help
// links.
//
//   auto* about = new AboutSettingsView(client::AppBundle::infoDictionary(), navigation);
//   AboutSettingsView::versionText(info);   // "2.1 (318)"
//
// The version comes from the information dictionary each time the pane is
// built: "CFBundleShortVersionString" and "CFBundleVersion", both texts,
// else "Version information unavailable". The links open in the browser.
// GUI thread only.
#pragma once

#include <QtCore/QJsonObject>
#include <QtWidgets/QWidget>

namespace pimo::ui {

class SettingsNavigationModel;

class AboutSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit AboutSettingsView(const QJsonObject& infoDictionary, SettingsNavigationModel* navigation,
                             QWidget* parent = nullptr);
  static QString versionText(const QJsonObject& infoDictionary);
};

}  // namespace pimo::ui
