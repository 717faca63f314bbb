// Where the Settings window opens: a pane, a section on it (its anchor) and,
// on the Accounts pane, one account.
//
//   openSettingsAt(navigation, SettingsPane::accounts, QStringLiteral("authentication"), accountID,
//                  [] { scenes.openWindow("settings"); });
//   bindView(this, [navigation] { return navigation->destination(); }, ...);   // the window follows
//
// The application model owns one SettingsNavigationModel for its whole life.
// Every request carries a fresh id, so two requests for the same place are
// two destinations; the model keeps the last one until the next replaces it
// (it is never reset), which is how a window created later still starts on
// that pane and scrolls to that section again. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/support/Observable.h"

namespace pimo::ui {

// The four panes of the sidebar, in its order.
class SettingsPane {
 public:
  enum Case { general, accounts, intelligence, about };
  constexpr SettingsPane(Case value) : case_(value) {}  // NOLINT: a case is a pane
  constexpr operator Case() const { return case_; }    // NOLINT: switch over a pane

  static constexpr std::array<Case, 4> allCases() { return {general, accounts, intelligence, about}; }
  // "general", "accounts", "intelligence", "about"; any other text gives none.
  static std::optional<SettingsPane> fromRaw(const QString& raw);
  QString rawValue() const;
  // The title in the interface's language, looked up each time.
  QString title() const;
  // The pane's symbol name ("gearshape.fill", ...).
  QString systemImage() const;

 private:
  Case case_;
};

struct SettingsDestination {
  QUuid id;
  SettingsPane pane = SettingsPane::general;
  QString anchor;
  std::optional<QString> accountID;  // only for an account's pages

  // A new request: a fresh random id.
  static SettingsDestination make(SettingsPane pane, QString anchor, std::optional<QString> accountID = std::nullopt);
  bool operator==(const SettingsDestination& other) const {
    return id == other.id && pane == other.pane && anchor == other.anchor && accountID == other.accountID;
  }
};

using OptionalSettingsDestination = std::optional<SettingsDestination>;

class SettingsNavigationModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(SettingsNavigationModel)
  PIMO_OBSERVABLE(pimo::ui::OptionalSettingsDestination, destination, Destination)
 public:
  explicit SettingsNavigationModel(QObject* parent = nullptr) : QObject(parent) {}
  // Stores the request; observers hear of it only when it differs from the
  // stored one.
  void navigate(const OptionalSettingsDestination& destination) { setDestination(destination); }
};

// One entry of the settings search: a section of a pane, found by its
// title, its pane's title and a line of English and Chinese words.
//
//   for (const SettingsSearchItem& item : SettingsSearchItem::results(query)) ...
//
// The id is the anchor of the section it names. The catalogue is built on
// every call (its titles in the interface's language at that moment), and
// the keywords are never translated, so either language finds an entry in
// both interfaces. The query is plain text: it is split at white space and
// each piece is looked for, never interpreted.
struct SettingsSearchItem {
  QString id;
  SettingsPane pane = SettingsPane::general;
  QString title;
  QString keywords;

  // The fifteen entries, in the order of the results.
  static std::vector<SettingsSearchItem> catalog();
  // Whether every token is in "<title> <pane title> <keywords>", ignoring
  // case; no token matches every entry.
  bool matches(const QStringList& tokens) const;
  // The query's tokens (split at every Unicode white space, runs counting
  // once); none: no result, and no catalogue is built.
  static QStringList tokens(const QString& query);
  // The catalogue's entries matching every token of the query, in
  // catalogue order.
  static std::vector<SettingsSearchItem> results(const QString& query);

  bool operator==(const SettingsSearchItem& other) const {
    return id == other.id && pane == other.pane && title == other.title && keywords == other.keywords;
  }
};

// What every producer does: a new request on the navigation (when there is
// one), then `open` shows the Settings window or brings it forward.
void openSettingsAt(SettingsNavigationModel* navigation, SettingsPane pane, const QString& anchor,
                    const std::optional<QString>& accountID, const std::function<void()>& open);

}  // namespace pimo::ui

Q_DECLARE_METATYPE(pimo::ui::OptionalSettingsDestination)
