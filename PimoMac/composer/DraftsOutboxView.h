// The Drafts & Outbox window's content: the drafts this computer keeps with
// where each stands at the provider, and the messages on their way out with
// their delivery state and what can be done about them, for one account or
// for all. Everything comes from the composer centre and every action goes
// through it; the view never talks to the mail core.
//
//   DraftsOutboxView::Services services;
//   services.openWindow = [&](const QString& id, const QVariant& value) { scenes.openWindow(id, value); };
//   auto* view = new DraftsOutboxView(center, QString("acct-1"), true, std::move(services));
//
// The header switches between Drafts and Outbox (Ctrl+1, Ctrl+2) and counts
// the items each shows after the account filter; the window's title follows
// the section. Texts from the core (subjects, recipients, errors) are shown
// as plain text. A confirmation waiting for an answer is view state and is
// cleared by every way of closing it; nothing is sent without its answer.
//
// The pure tables below give every card its texts, symbols and buttons; the
// texts are localised.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/views/PimoPalette.h"

class QAbstractButton;
class QMessageBox;
class QVBoxLayout;

namespace pimo::ui {

class PimoNotice;

// ---- The tables -------------------------------------------------------------------

// A badge or state: its text, its symbol and its tint.
struct DraftsOutboxBadge {
  QString text;
  QString symbol;
  const PimoColor* tint = nullptr;
  bool operator==(const DraftsOutboxBadge&) const = default;
};

// The sync badge of a draft's "syncState"; an unknown state reads
// "On This Computer".
DraftsOutboxBadge draftSyncBadge(const QString& syncState);

// Which copy of a conflict a draft is; none for a draft outside a conflict.
struct ConflictSideLabel {
  QString text;
  QString symbol;
  bool operator==(const ConflictSideLabel&) const = default;
};
std::optional<ConflictSideLabel> conflictSideLabel(const wire::ComposerDraft& draft);

// Whether a card carries the conflict bar: the local copy of a group.
bool showsConflictBar(const wire::ComposerDraft& draft);

// The conflict bar's explanation and its two choices, by conflict kind.
struct ConflictBarTexts {
  QString explanation;
  QString keep;    // "keepLocal"
  QString giveUp;  // "useRemote"
  bool operator==(const ConflictBarTexts&) const = default;
};
ConflictBarTexts conflictBarTexts(const std::optional<std::string>& conflictKind);

// The choice waiting for confirmation.
struct PendingConflictResolution {
  wire::ComposerDraft draft;
  QString resolution;  // "keepLocal" or "useRemote"
  bool operator==(const PendingConflictResolution&) const = default;
};

// The confirmation dialog's texts; with nothing pending the title is
// "Resolve Draft Conflict", the message empty and only Cancel is offered
// (no confirm text).
struct ConflictConfirmation {
  QString title;
  QString message;
  std::optional<QString> confirm;
  bool destructive = false;
  bool operator==(const ConflictConfirmation&) const = default;
};
ConflictConfirmation conflictConfirmation(const std::optional<PendingConflictResolution>& pending);

// The delivery state of an outbox item's "status"; an unknown status reads
// as its own text (looked up in the catalogue), with "clock" and the accent.
DraftsOutboxBadge outboxStateBadge(const QString& status);

// The buttons an outbox card offers, left to right.
enum class OutboxAction { undoSend, cancel, checkSent, saveSentCopy, openNewDraft, createReplacementDraft, retry };
std::vector<OutboxAction> outboxActions(const wire::OutboxItem& item, std::int64_t nowMs);
struct OutboxActionLook {
  QString title;
  QString symbol;
  bool primary = false;
  QString objectName;  // empty: none
};
OutboxActionLook outboxActionLook(OutboxAction action);

// The moment a card must be built again without any change of the centre:
// the scheduled time of a queued item still waiting for it.
std::optional<std::int64_t> outboxRebuildAtMs(const wire::OutboxItem& item, std::int64_t nowMs);

// The time of a card: the locale's abbreviated date and short time.
QString draftsOutboxTimeText(std::int64_t epochMs);

// A visible list: the items of the centre's list that the window shows, in
// its order. It shares the centre's list and keeps only the positions of the
// items shown, so nothing is copied. Equal when the items shown are.
template <typename T>
class VisibleList {
 public:
  VisibleList() = default;
  VisibleList(SharedValue<std::vector<T>> all, std::vector<std::uint32_t> shown)
      : all_(std::move(all)), shown_(std::move(shown)) {}
  std::size_t size() const { return shown_.size(); }
  bool empty() const { return shown_.empty(); }
  const T& operator[](std::size_t index) const { return (*all_)[shown_[index]]; }
  bool operator==(const VisibleList& other) const {
    if (all_.sharesWith(other.all_)) return shown_ == other.shown_;
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
      if (!((*this)[i] == other[i])) return false;
    return true;
  }

 private:
  SharedValue<std::vector<T>> all_;
  std::vector<std::uint32_t> shown_;
};

// The visible lists: the centre's, in its order, of the account (none: all).
VisibleList<wire::ComposerDraft> visibleDrafts(SharedValue<std::vector<wire::ComposerDraft>> drafts,
                                               const std::optional<QString>& accountFilter);
VisibleList<wire::OutboxItem> visibleOutboxItems(SharedValue<std::vector<wire::OutboxItem>> items,
                                                 const std::optional<QString>& accountFilter);

// ---- The view ---------------------------------------------------------------------

class LazyCardColumn;

class DraftsOutboxView : public QWidget {
  Q_OBJECT
 public:
  enum class Section { drafts, outbox };
  struct Services {
    // Opens (or raises) a window by its scene id and value.
    std::function<void(const QString&, const QVariant&)> openWindow;
  };

  DraftsOutboxView(ComposerCenterModel* model, std::optional<QString> accountFilter, bool reloadsOnAppear,
                   Services services, QWidget* parent = nullptr);
  ~DraftsOutboxView() override;

  static QString sectionTitle(Section section);
  Section section() const { return section_; }
  void setSection(Section section);
  const std::optional<QString>& accountFilter() const { return accountFilter_; }
  // A new filter reloads (when the view reloads on appearing).
  void setAccountFilter(std::optional<QString> accountFilter);
  const std::optional<PendingConflictResolution>& pendingConflictResolution() const {
    return pendingConflictResolution_;
  }
  const std::optional<wire::OutboxItem>& pendingReplacementItem() const { return pendingReplacementItem_; }
  // The open confirmation, if any (for tests and assistive checks).
  QMessageBox* confirmation() const;

  // What the content area shows now: "loading", "failed", "drafts", "outbox".
  QString contentKind() const { return contentKind_; }
  QAbstractButton* sectionButton(Section section) const;
  QAbstractButton* reloadButton() const { return reload_; }
  PimoNotice* notice() const { return notice_; }

  // The actions the cards call.
  void openDraft(const wire::ComposerDraft& draft);
  void chooseConflictResolution(const wire::ComposerDraft& draft, const QString& resolution);
  void runOutboxAction(OutboxAction action, const wire::OutboxItem& item);
  void reload();
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Shown;
  void buildHeader(QVBoxLayout* column);
  void applyContent(const Shown& shown);
  void rebuildCards();
  void placeNotice();
  void showNotice(const std::optional<QString>& text);
  void followTitle();
  // The first appearance: the reload, when the view reloads on appearing.
  void appear();
  void presentConflictConfirmation();
  void presentReplacementWarning();
  QWidget* makeDraftCard(const wire::ComposerDraft& draft, QWidget* parent);
  QWidget* makeOutboxCard(const wire::OutboxItem& item, std::int64_t nowMs, QWidget* parent);

  QPointer<ComposerCenterModel> model_;
  std::optional<QString> accountFilter_;
  bool reloadsOnAppear_;
  Services services_;
  Section section_ = Section::drafts;
  std::optional<PendingConflictResolution> pendingConflictResolution_;
  std::optional<wire::OutboxItem> pendingReplacementItem_;
  QPointer<QMessageBox> confirmation_;
  QObject* state_ = nullptr;  // the filter and the section, as properties the bindings read
  QString contentKind_;
  QAbstractButton* draftsButton_ = nullptr;
  QAbstractButton* outboxButton_ = nullptr;
  QAbstractButton* reload_ = nullptr;
  QWidget* contentHost_ = nullptr;
  QWidget* content_ = nullptr;
  LazyCardColumn* cards_ = nullptr;
  PimoNotice* notice_ = nullptr;
  TaskHandle appearance_;
  bool appeared_ = false;
  // The cards' inputs, for rebuilding on a schedule (they share the
  // centre's lists).
  VisibleList<wire::ComposerDraft> shownDrafts_;
  VisibleList<wire::OutboxItem> shownOutbox_;
  std::optional<QString> actionDraftId_;
  std::optional<QString> actionQueueId_;
  TaskHandle dueRebuild_;
};

}  // namespace pimo::ui
