// One message of a conversation of several: a card whose header (avatar,
// sender, "To" line, time, chevron) opens and closes it, the snippet while
// closed, the body area (MessageContent) while open; the header's context
// menu marks read or unread, stars, and leads to the raw source, the EML
// export and printing.
//
//   auto* card = new MessageCard(clock, defaults, actions, expanded);
//   card->setInputs({.message = m, .accountID = "a1", ...});
//   card->toggle();     // opening a "metadataOnly" card asks for its body once
//
// In a conversation of one message (isConversationCard false) only the body
// area shows: no header, border or menu.
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/mail/MailHeaderDetails.h"
#include "PimoMac/mail/MessageContent.h"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace pimo::ui {

class MailHeaderDetailsButton;

struct MessageCardActions {
  std::function<void(bool expanded)> onExpansionChange;
  std::function<void(QString messageID)> loadBody;
  InlineImageLoader loadInlineImage;
  std::function<void(QString method, QString messageID)> performMessageAction;
  std::function<void(const wire::MailMessage&)> showRawSource;
  // The export and print seams: absent until they are built.
  std::function<void(const wire::MailMessage&)> exportEML;
  std::function<void(const wire::MailMessage&)> printMessage;
  // The pane's translator for the body (none: the body shows bare).
  MessageTranslation translation;
};

// The text a closed card shows under its header: for a body that is here,
// its first text (its plain text, else the text of its HTML; white space
// collapsed, at most 200 characters), else the message's snippet; for a
// body not downloaded yet the snippet, unless it only stands in for the
// body (the core gives such a message its subject, which the thread's
// header shows already).
QString collapsedCardText(const wire::MailMessage& message);

struct MessageCardInputs {
  wire::MailMessage message;
  QString accountID;
  bool isConversationCard = true;
  bool forceExpanded = false;
  std::optional<MailHeaderDetails> headerDetails{};
  bool isLoadingBody = false;
  std::optional<QString> bodyErrorMessage{};
  QString timeText;  // mailDateText of "internalTs"; empty without a time
  // A pending request to translate this message: a new one opens the card.
  std::optional<QUuid> translationRequest{};
};

class MessageCard : public QWidget {
  Q_OBJECT
 public:
  MessageCard(Clock& clock, UserDefaults& defaults, MessageCardActions actions, bool initiallyExpanded,
              QWidget* parent = nullptr);
  void setInputs(const MessageCardInputs& inputs);
  const MessageCardInputs& inputs() const { return inputs_; }

  bool isExpanded() const { return expanded_; }
  // The header button: inverts the expansion; opening a card whose body
  // state is exactly "metadataOnly" asks for its body.
  void toggle();
  // Opens by another cause (the find bar, a notification): no download.
  void setExpanded(bool expanded);

  QAbstractButton* headerButton() const { return header_; }
  // The body area; null until the card has been open.
  MessageContent* content() const { return content_; }
  MailHeaderDetailsButton* detailsButton() const { return details_; }
  // The header's context menu for the current message (caller owns it).
  QMenu* makeContextMenu(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyHeader();
  void applyExpansion();
  void makeBody();
  Clock& clock_;
  UserDefaults& defaults_;
  MessageCardActions actions_;
  MessageCardInputs inputs_;
  bool hasInputs_ = false;
  bool contentCurrent_ = false;  // the content holds inputs_.message
  bool expanded_;
  QVBoxLayout* layout_;
  QAbstractButton* header_ = nullptr;
  QWidget* headerRow_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* recipients_ = nullptr;
  QLabel* time_ = nullptr;
  MailHeaderDetailsButton* details_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* bodyFrame_ = nullptr;
  QLabel* snippet_ = nullptr;
  MessageContent* content_ = nullptr;
};

}  // namespace pimo::ui
