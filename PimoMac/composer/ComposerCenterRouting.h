// The workspace's composer routing over the composer centre: each opener
// makes its composer from a seed, registers it and answers its UUID (the
// value of the "composer" window); the inline reply of a conversation and
// a composer's attachment sink are the centre's own.
//
//   ComposerCenterRouting routing(appModel.composerCenter());
//   services.composerRouting = &routing;           // MailRootViewServices
//   ComposerCenterRouting later([&app] { return app.composerCenter(); });
//
// Without a centre (gone, or not built yet) every opener answers none and
// nothing is done.
#pragma once

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/MailWorkspaceState.h"

namespace pimo::ui {

class ComposerCenterRouting final : public MailComposerRouting {
 public:
  explicit ComposerCenterRouting(ComposerCenterModel* center);
  // The centre looked up at every call.
  explicit ComposerCenterRouting(std::function<ComposerCenterModel*()> center) : center_(std::move(center)) {}

  ComposerCenterModel* center() const { return center_ ? center_() : nullptr; }

  std::optional<QUuid> openNewMessage(const QString& accountID) override;
  std::optional<QUuid> openReply(const QString& accountID, const wire::MailThreadDetail& thread) override;
  std::optional<QUuid> openReplyAll(const QString& accountID, const wire::MailThreadDetail& thread,
                                    const QStringList& ownAddresses) override;
  std::optional<QUuid> openForward(const QString& accountID, const wire::MailThreadDetail& thread) override;
  std::optional<InlineReply> inlineReply(const QString& threadKey) const override;
  void markReplyOpenedInWindow(const QUuid& composerID) override;
  std::shared_ptr<AttachmentSink> attachmentSink(const QUuid& composerID) override;

 private:
  std::function<ComposerCenterModel*()> center_;
};

}  // namespace pimo::ui
