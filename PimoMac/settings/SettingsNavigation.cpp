#include "PimoMac/settings/SettingsNavigation.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

struct PaneFacts {
  const char* raw;
  const char* title;
  const char* symbol;
};

constexpr PaneFacts kPanes[] = {
    {"general", "General", "gearshape.fill"},
    {"accounts", "Accounts", "person.2.fill"},
    {"intelligence", "Private Intelligence", "sparkles"},
    {"about", "About Pimo", "info.circle.fill"},
};

const PaneFacts& factsOf(SettingsPane::Case value) { return kPanes[static_cast<int>(value)]; }

}  // namespace

std::optional<SettingsPane> SettingsPane::fromRaw(const QString& raw) {
  for (Case value : allCases())
    if (raw == QLatin1String(factsOf(value).raw)) return SettingsPane(value);
  return std::nullopt;
}

QString SettingsPane::rawValue() const { return QString::fromLatin1(factsOf(case_).raw); }

QString SettingsPane::title() const {
  switch (case_) {
    // The literal keys, so that the catalogue check sees them.
    case general: return pimo::ui::tr("General");
    case accounts: return pimo::ui::tr("Accounts");
    case intelligence: return pimo::ui::tr("Private Intelligence");
    case about: return pimo::ui::tr("About Pimo");
  }
  return pimo::ui::tr(factsOf(case_).title);
}

QString SettingsPane::systemImage() const { return QString::fromLatin1(factsOf(case_).symbol); }

SettingsDestination SettingsDestination::make(SettingsPane pane, QString anchor, std::optional<QString> accountID) {
  return SettingsDestination{QUuid::createUuid(), pane, std::move(anchor), std::move(accountID)};
}

void openSettingsAt(SettingsNavigationModel* navigation, SettingsPane pane, const QString& anchor,
                    const std::optional<QString>& accountID, const std::function<void()>& open) {
  if (navigation) navigation->navigate(SettingsDestination::make(pane, anchor, accountID));
  if (open) open();
}

}  // namespace pimo::ui

#include "moc_SettingsNavigation.cpp"
