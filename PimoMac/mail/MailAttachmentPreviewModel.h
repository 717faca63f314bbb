// The attachment preview window's model: the attachments of one message,
// shown one at a time, each loaded into a local file once and shown again
// from that file.
//
//   auto* preview = new MailAttachmentPreviewModel(detail.attachments, loader, index, accountID, threadID);
//   preview->followSelection();        // the view is on screen
//   preview->setSelectedIndex(1);      // loads the second, unless loaded before
//   preview->stopFollowingSelection(); // the view went away
//
// The loader fetches one attachment into a local file (the mailbox model's
// attachmentPreviewFile, which writes preview copies under the private
// temporary root); the model keeps the files it is given and never makes a
// path of its own. A request identifier, renewed at every load and at
// cancelLoading(), and the index a load was for keep a late answer of an
// older load from showing, caching or reporting an error. Cancellation is
// silent. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

// Fetches one attachment into a local file; throws on failure.
using MailAttachmentLoader = std::function<Task<QUrl>(wire::MailAttachment)>;
// The same aliases as the mailbox model's (a repeated alias of one type is allowed).
using OptionalUrl = std::optional<QUrl>;
using OptionalText = std::optional<QString>;

class MailAttachmentPreviewModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailAttachmentPreviewModel)
  PIMO_CONFINED_OBSERVABLE(int, selectedIndex, SelectedIndex)
  PIMO_CONFINED_OBSERVABLE(OptionalUrl, url, Url) // the selected attachment's file, once loaded
  PIMO_CONFINED_OBSERVABLE(OptionalText, error, Error) // the last failed load of the selection
  PIMO_CONFINED_OBSERVABLE(bool, isLoading, IsLoading)
 public:
  // requestedIndex is clamped into the attachments (0 for none).
  MailAttachmentPreviewModel(std::vector<wire::MailAttachment> attachments, MailAttachmentLoader loader,
                             int requestedIndex = 0, std::optional<QString> accountID = std::nullopt,
                             std::optional<QString> threadID = std::nullopt, QObject* parent = nullptr);

  const QUuid& id() const { return id_; }
  const std::optional<QString>& accountID() const { return accountID_; }
  const std::optional<QString>& threadID() const { return threadID_; }
  const std::vector<wire::MailAttachment>& attachments() const { return attachments_; }
  // The attachment at selectedIndex, none outside the list; read inside a
  // binding it follows selectedIndex.
  std::optional<wire::MailAttachment> selectedAttachment();

  // Loads the selected attachment: from the cache at once, else through the
  // loader with isLoading on.
  Task<void> loadSelectedAttachment();
  // Makes a running load harmless and turns the loading state off.
  void cancelLoading();

  // What the preview view does while it is on screen: loads the selection
  // now and again whenever selectedIndex changes, cancelling the load of the
  // earlier selection. Writing the index it already has starts nothing.
  void followSelection();
  // The view went away: the running load is cancelled and cancelLoading().
  void stopFollowingSelection();

 private:
  void restartLoad();

  QUuid id_;
  std::optional<QString> accountID_;
  std::optional<QString> threadID_;
  std::vector<wire::MailAttachment> attachments_;
  MailAttachmentLoader loader_;
  QUuid requestID_;
  std::map<int, QUrl> loaded_;
  TaskHandle running_;
  QMetaObject::Connection following_;
};

}  // namespace pimo::ui
