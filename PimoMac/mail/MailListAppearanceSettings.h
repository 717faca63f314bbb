// The Settings card "Mail List Appearance": the list density, the number of
// preview lines and the avatar switch of the mail list and search results.
//
//   auto* card = new MailListAppearanceSettings(UserDefaults::standard());
//
// Every choice writes its user default at once (there is no save step), and
// a key written elsewhere moves the card's control, so the list rows, which
// read the same keys, change as the person chooses. The card's anchor (the
// target a settings search scrolls to) is its object name,
// "settings.appearance".
#pragma once

#include <QtWidgets/QWidget>

#include <memory>

class QCheckBox;
class QComboBox;

namespace pimo::ui {

class UserDefaults;
template <typename T>
class StoredPreference;

class MailListAppearanceSettings : public QWidget {
  Q_OBJECT
 public:
  explicit MailListAppearanceSettings(UserDefaults& defaults, QWidget* parent = nullptr);
  ~MailListAppearanceSettings() override;

  QComboBox* densityPicker() const { return density_; }
  QComboBox* previewLinesPicker() const { return previewLines_; }
  QCheckBox* avatarsSwitch() const { return avatars_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<StoredPreference<QString>> densityRawValue_;
  std::unique_ptr<StoredPreference<qint64>> previewLinesValue_;
  std::unique_ptr<StoredPreference<bool>> showsAvatars_;
  QComboBox* density_;
  QComboBox* previewLines_;
  QCheckBox* avatars_;
};

}  // namespace pimo::ui
