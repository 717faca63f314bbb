// The search content of the thread list once a search has hits, or has
// ended without hits and without an error: the coverage panel
// ("mail.search.coverageWarning", with "Download Search Coverage" and
// "Pause Download"), then either the hits (the partial-failure strip
// "mail.search.partialFailure" with "Try again", a QListView over
// SearchResultItemModel with the "Searching…"/"Loading more results…"
// capsule over its top) or the no-matches state ("No matches", or "More
// remote mail can be searched" with "Continue Search").
//
//   auto* results = new ThreadListSearchResults(mailbox, clock, appearance, [=] { onThreadOpened(); });
//   column->searchContent()->addWidget(results);
//
// Everything follows the mailbox model; choosing a hit opens its thread
// and then runs singleSelection. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/support/Task.h"

class QAbstractButton;
class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace pimo::ui {

class Clock;
class MailboxModel;
class MailListAppearanceSource;
class PimoStateView;
class SearchResultItemModel;
struct ScopedMailSearchResult;

class ThreadListSearchResults : public QWidget {
  Q_OBJECT
 public:
  ThreadListSearchResults(MailboxModel& mailbox, Clock& clock, MailListAppearanceSource& appearance,
                          std::function<void()> singleSelection, QWidget* parent = nullptr);

  QListView* listView() const { return list_; }
  SearchResultItemModel* hits() const { return hits_; }
  QWidget* coveragePanel() const { return coverage_; }
  QLabel* coverageNotice() const { return coverageNotice_; }
  QWidget* bodyIndexStatusRow() const { return statusRow_; }
  QLabel* bodyIndexStatusIcon() const { return statusIcon_; }
  QLabel* bodyIndexStatusText() const { return statusText_; }
  QLabel* bodyIndexError() const { return errorText_; }
  QWidget* bodyIndexActions() const { return actions_; }
  QToolButton* downloadMenuButton() const { return download_; }
  QPushButton* pauseButton() const { return pause_; }
  QWidget* partialFailure() const { return failure_; }
  QLabel* partialFailureText() const { return failureText_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QLabel* loadingCapsule() const { return capsule_; }
  // The no-matches state while it shows; none otherwise.
  PimoStateView* noMatchesState() const { return noMatches_; }
  bool showsHits() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildCoveragePanel();
  QWidget* buildHitsPage();
  void followModel();
  void placeCapsule();
  void applySelectionFromModel();
  static Task<void> openHit(QPointer<ThreadListSearchResults> self, ScopedMailSearchResult hit);

  QPointer<MailboxModel> mailbox_;
  Clock* clock_;
  std::function<void()> singleSelection_;
  SearchResultItemModel* hits_ = nullptr;
  QListView* list_ = nullptr;
  QStackedLayout* pages_ = nullptr;
  QWidget* hitsPage_ = nullptr;
  QWidget* noMatchesPage_ = nullptr;
  PimoStateView* noMatches_ = nullptr;
  QWidget* coverage_ = nullptr;
  QLabel* coverageNotice_ = nullptr;
  QWidget* statusRow_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QWidget* statusSpinner_ = nullptr;
  QLabel* statusText_ = nullptr;
  QLabel* errorText_ = nullptr;
  QWidget* actions_ = nullptr;
  QToolButton* download_ = nullptr;
  QPushButton* pause_ = nullptr;
  QWidget* failure_ = nullptr;
  QLabel* failureText_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QLabel* capsule_ = nullptr;
  bool applyingSelection_ = false;
  int noMatchesMode_ = -1;  // 0 no matches, 1 more remote mail
};

}  // namespace pimo::ui
