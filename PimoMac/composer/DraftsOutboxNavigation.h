// The channel through which any view asks the Drafts & Outbox window to show
// an account: store a new request, then open the window "drafts-outbox".
// One object lives for the whole application.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

#include "PimoMac/support/Observable.h"

namespace pimo::ui {

struct DraftsOutboxNavigationRequest {
  QUuid id;                          // new for every request
  std::optional<QString> accountID;  // none: no account scope
  bool operator==(const DraftsOutboxNavigationRequest&) const = default;

  static DraftsOutboxNavigationRequest make(std::optional<QString> accountID) {
    return {QUuid::createUuid(), std::move(accountID)};
  }
};

using OptionalDraftsOutboxRequest = std::optional<DraftsOutboxNavigationRequest>;

class DraftsOutboxNavigation : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(DraftsOutboxNavigation)
  PIMO_OBSERVABLE(pimo::ui::OptionalDraftsOutboxRequest, request, Request)
 public:
  using Request = DraftsOutboxNavigationRequest;
  explicit DraftsOutboxNavigation(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace pimo::ui
