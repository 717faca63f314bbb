/*
 * Builds one tall widget showing the shared components and mail views in fixed states, and can
 * draw it into an image. The constructor does the layout by hand: x and y are a cursor, each
 * section places its widgets through add() and then moves y down, and the final y becomes the
 * gallery's height. add() also records an item for each widget, which items() returns in placing
 * order. Fixture texts, a manual clock, a stub translator and temporary preference files stand in
 * for real mail data and settings.
 */
#include "PimoMac/views/ComponentsGallery.h"

#include <QtCore/QDir>
#include <QtCore/QTimeZone>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageHeaderView.h"
#include "PimoMac/mail/ThreadDetailPlaceholders.h"
#include "PimoMac/mail/ThreadSummaryCards.h"
#include "PimoMac/mail/ThreadSummarySection.h"
#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoBrandMark.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

constexpr int kMargin = 24;
constexpr int kGap = 12;
constexpr int kWidth = 1180;

// A 24×24 square of one palette token.
class Swatch : public QWidget {
 public:
  // Keeps the token's address, so the token must outlive the swatch; the colour is asked for at
  // each paint.
  Swatch(const PimoColor& token, QWidget* parent) : QWidget(parent), token_(&token) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), token_->color());
  }

 private:
  const PimoColor* token_;
};

// A translator with nothing to offer: the gallery sets the models' states
// itself.
class GalleryTranslator : public TranslationBackend {
 public:
  // The co_return is what makes this a coroutine yielding a Task, even for an empty list.
  Task<QList<TranslationLanguage>> supportedLanguages() override { co_return QList<TranslationLanguage>{}; }
  Task<TranslationAvailability> availability(TranslationLanguage, TranslationLanguage) override {
    co_return TranslationAvailability::unsupported;
  }
  std::shared_ptr<TranslationSession> makeSession(const TranslationConfiguration&) override { return nullptr; }
};

}  // namespace

// Inputs at the edges of deriving initials: separators, a lone "@", an empty part, letters outside
// ASCII. The position in the list becomes part of the object name ("avatar.name.0" to
// "avatar.name.8"), so a new entry belongs at the end if the existing names are to stay.
QStringList ComponentsGallery::avatarNames() {
  return {QStringLiteral("first last"), QStringLiteral("ab@cd"),         QStringLiteral("word@"),
          QStringLiteral("@."),         QStringLiteral("邮 件"),          QStringLiteral("émile"),
          QStringLiteral("one.two.three"), QStringLiteral("@mail box"), QStringLiteral("a.b@")};
}

// The item holds the requested rectangle and the text as they are now. A later change of the
// widget does not reach it, and a widget with a fixed or minimum size can end up with another
// geometry than the one recorded. Callers must therefore settle state and size first.
void ComponentsGallery::add(QWidget* widget, const QString& name, const QString& text, QPoint at, QSize size) {
  widget->setObjectName(name);
  widget->setGeometry(QRect(at, size));
  items_.append({name, QRect(at, size), text});
}

// The order of the sections is the order on screen, since each starts at the y the previous one
// left. There is no layout object for the gallery itself, so a new widget has to be given a place
// and y has to be advanced past it.
ComponentsGallery::ComponentsGallery(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("componentsGallery"));
  int y = kMargin;

  // Swatches: the 22 tokens, then the 12 tone colours.
  int x = kMargin;
  for (const auto& named : PimoPalette::namedTokens()) {
    // Each swatch takes 32 px, so a row holds 35: the 35th starts at 1112 and ends at 1136, while
    // one more would end at 1168, past the limit of 1156.
    if (x + 24 > kWidth - kMargin) {
      x = kMargin;
      y += 24 + kGap;
    }
    add(new Swatch(named.token(), this), QStringLiteral("palette.") + QLatin1String(named.name), QString(),
        {x, y}, {24, 24});
    x += 24 + 8;
  }
  y += 24 + 2 * kGap;

  // Buttons.
  x = kMargin;
  for (const bool primary : {true, false}) {
    for (const char* state : {"enabled", "pressed", "disabled"}) {
      // The cast gives the conditional one common type; pointers to two different button classes
      // would not compile.
      PimoActionButton* button = primary ? static_cast<PimoActionButton*>(new PimoPrimaryActionButton(pimo::ui::tr("Archive"), this))
                                         : new PimoSecondaryActionButton(pimo::ui::tr("Archive"), this);
      // setDown() shows the pressed look without emitting pressed() or clicked().
      if (qstrcmp(state, "pressed") == 0) button->setDown(true);
      if (qstrcmp(state, "disabled") == 0) button->setEnabled(false);
      const QSize hint = button->sizeHint();
      // Gives names such as "button.primary.pressed".
      add(button, QStringLiteral("button.%1.%2").arg(primary ? QStringLiteral("primary") : QStringLiteral("secondary"),
                                                    QLatin1String(state)),
          button->text(), {x, y}, hint);
      x += hint.width() + kGap;
    }
    // Doubles the gap between the primary and the secondary group.
    x += kGap;
  }
  // The row is counted as 30 px high whatever the size hints say. A button taller than 54 px would
  // run into the badges.
  y += 30 + 2 * kGap;

  // Badges.
  x = kMargin;
  // A null symbol becomes std::nullopt below, which asks for a badge without one.
  const struct {
    PimoStatusTone tone;
    const char* name;
    const char* title;
    const char* symbol;
  } badges[] = {{PimoStatusTone::neutral, "neutral", "Inactive", nullptr},
                {PimoStatusTone::info, "info", "Syncing", "arrow.clockwise"},
                {PimoStatusTone::success, "success", "Active", "checkmark.circle.fill"},
                {PimoStatusTone::warning, "warning", "Needs Attention", "exclamationmark.triangle.fill"},
                {PimoStatusTone::error, "error", "Failed", "xmark.octagon.fill"}};
  for (const auto& b : badges) {
    auto* badge = new PimoStatusBadge(QString::fromUtf8(b.title),
                                      b.symbol ? std::optional<QString>(QString::fromLatin1(b.symbol)) : std::nullopt,
                                      b.tone, this);
    const QSize hint = badge->sizeHint();
    add(badge, QStringLiteral("badge.") + QLatin1String(b.name), badge->text(), {x, y}, hint);
    x += hint.width() + kGap;
  }
  y += 22 + 2 * kGap;

  // Avatars: people by name, people by address, an organisation, emphasized.
  x = kMargin;
  const QStringList names = avatarNames();
  // This row does not wrap. Its fifteen avatars take 52 px each, plus a wider gap after each of
  // the first two groups, and the last ends at 816; further entries have to stay under 1156.
  for (int i = 0; i < names.size(); ++i) {
    auto* avatar = new PimoAvatar(names[i], std::nullopt, PimoAvatarRole::person, 40, this);
    add(avatar, QStringLiteral("avatar.name.%1").arg(i), avatar->text(), {x, y}, avatar->size());
    x += 40 + kGap;
  }
  x += kGap;
  // The name is the same for these four, so what differs between them comes from the address key.
  for (const char* key : {"a", "b", "c", "d"}) {
    auto* avatar = new PimoAvatar(QStringLiteral("Pat Lee"), QString::fromLatin1(key), PimoAvatarRole::person, 40, this);
    add(avatar, QStringLiteral("avatar.address.") + QLatin1String(key), avatar->text(), {x, y}, avatar->size());
    x += 40 + kGap;
  }
  x += kGap;
  auto* organization = new PimoAvatar(QStringLiteral("Tesmor Mail"), std::nullopt, PimoAvatarRole::organization, 40, this);
  add(organization, QStringLiteral("avatar.organization"), organization->text(), {x, y}, organization->size());
  x += 40 + kGap;
  auto* emphasized = new PimoAvatar(QStringLiteral("pimo"), std::nullopt, PimoAvatarRole::emphasized, 40, this);
  add(emphasized, QStringLiteral("avatar.emphasized"), emphasized->text(), {x, y}, emphasized->size());
  y += 40 + 2 * kGap;

  // Notices, two to a row.
  const struct {
    PimoNoticeTone tone;
    const char* name;
    const char* title;
    const char* message;
    const char* action;
  } notices[] = {
      {PimoNoticeTone::info, "info", "Some Originals Are Missing",
       "3 invoices were found without their original documents.", nullptr},
      {PimoNoticeTone::success, "success", "Export Finished", "The package was saved to your Documents folder.",
       nullptr},
      {PimoNoticeTone::warning, "warning", "Couldn’t Connect",
       "The server did not answer. Pimo will try again when the network is back.", "Try again"},
      {PimoNoticeTone::error, "error", "Action failed", "The message could not be moved to Archive.", "Dismiss"}};
  // Gives 560: the columns start at 24 and 596, and the second ends at 1156, exactly at the right
  // margin.
  const int noticeWidth = (kWidth - 2 * kMargin - kGap) / 2;
  int rowHeight = 0;
  // The bound must match the array. y moves on only after a second column, so the number of
  // notices has to stay even for the last row to be counted.
  for (int i = 0; i < 4; ++i) {
    const auto& n = notices[i];
    // The gallery is the caller here, so it localises its own message texts.
    auto* notice = new PimoNotice(QString::fromUtf8(n.title), pimo::ui::tr(n.message), n.tone,
                                  n.action ? std::optional<QString>(QString::fromUtf8(n.action)) : std::nullopt,
                                  n.action ? std::function<void()>([] {}) : std::function<void()>(), this);
    // heightForWidth() is -1 for a widget whose height does not depend on its width; the size hint
    // serves then.
    const int h = notice->heightForWidth(noticeWidth) > 0 ? notice->heightForWidth(noticeWidth)
                                                          : notice->sizeHint().height();
    const int column = i % 2;
    add(notice, QStringLiteral("notice.") + QLatin1String(n.name), notice->title(),
        {kMargin + column * (noticeWidth + kGap), y}, {noticeWidth, h});
    // The taller notice of the pair sets the step to the next row.
    rowHeight = std::max(rowHeight, h);
    if (column == 1) {
      y += rowHeight + kGap;
      rowHeight = 0;
    }
  }
  y += kGap;

  // The search fields, empty and with text (the text is the gallery's own).
  x = kMargin;
  for (const bool prominent : {false, true}) {
    for (const bool withText : {false, true}) {
      const QString name = QStringLiteral("localSearch.") + (prominent ? QStringLiteral("prominent") : QStringLiteral("compact")) +
                           (withText ? QStringLiteral(".text") : QString());
      // Each property is allocated on its own, so its address stays fixed when the container
      // grows. The field's QBindable refers to that address.
      auto& text = searchTexts_.emplace_back(std::make_unique<QProperty<QString>>(
          withText ? QStringLiteral("invoice 2024") : QString()));
      // The outer widget gets the plain name through add(), and the ".field" name is passed on to
      // the constructor, which keeps the two apart. Four fields of 260 px end at 1100.
      auto* field = new LocalSearchField(pimo::ui::tr("Search"), QBindable<QString>(text.get()),
                                         name + QStringLiteral(".field"), {},
                                         prominent ? LocalSearchField::Appearance::prominent
                                                   : LocalSearchField::Appearance::compact,
                                         this);
      // The height is the field's own, as built for its appearance; the row step below counts 34
      // px for both kinds.
      const QSize size(260, field->height());
      add(field, name, text->value(), {x, y}, size);
      x += size.width() + kGap;
    }
  }
  y += 34 + 2 * kGap;

  // The full-pane state, the loading state and the mark.
  PimoStateView::Content content;
  content.title = pimo::ui::tr("No Conversation Selected");
  content.message = pimo::ui::tr("Choose a conversation from the list to read it here.");
  content.systemImage = QStringLiteral("envelope");
  content.tone = PimoStateTone::neutral;
  auto* state = new PimoStateView(content, this);
  // Three boxes side by side, starting at 24, 496 and 828. The 240 px panes are the tallest and
  // set the step to the next section.
  add(state, QStringLiteral("state"), state->title(), {kMargin, y}, {460, 240});
  auto* loading = new PimoLoadingState(QStringLiteral("Loading Local Mailbox…"), this);
  add(loading, QStringLiteral("loading"), loading->text(), {kMargin + 460 + kGap, y}, {320, 240});
  add(new PimoBrandMark(this), QStringLiteral("brandMark"), QString(), {kMargin + 460 + 320 + 2 * kGap, y}, {100, 100});
  y += 240 + kMargin;

  // The reading pane's states and a conversation's cards, from fixtures.
  const std::pair<const char*, QWidget*> states[] = {
      {"reader.noSelection", makeNoSelectionState()},
      {"reader.batch", makeBatchSelectionState(3)},
      {"reader.unavailable", makeUnavailableState(QStringLiteral("The mail server closed the connection."), [] {})},
      {"reader.search", makeSearchPlaceholder()},
  };
  int stateX = kMargin;
  for (const auto& [name, widget] : states) {
    // Has to come before add(): setParent() moves a widget to (0, 0) of its new parent and would
    // undo the geometry.
    widget->setParent(this);
    add(widget, QLatin1String(name), QString(), {stateX, y}, {270, 240});
    // Four panes of 270 px start at 24, 306, 588 and 870, the last ending at 1140.
    stateX += 270 + kGap;
  }
  y += 240 + kGap;
  wire::MailThreadSummary summary;
  summary.subject = "Quarterly report";
  summary.sender = "Ada Lovelace";
  summary.senderEmail = "ada@pimo.test";
  summary.snippet = "The figures for the quarter are attached.";
  QWidget* loadingPane = makeLoadingPlaceholder(summary);
  loadingPane->setParent(this);
  add(loadingPane, QStringLiteral("reader.loading"), QString(), {kMargin, y}, {560, 240});
  y += 240 + kGap;

  // A conversation's header (two attachments, no account: no badges).
  {
    wire::MailThreadDetail thread;
    thread.threadId = "t1";
    thread.subject = "Quarterly report";
    thread.sender = "Ada Lovelace";
    thread.senderEmail = "ada@pimo.test";
    thread.toList = std::vector<wire::MailAddress>{{.name = std::string("Ann"), .email = "ann@pimo.test"}};
    // Two default-built attachments; it is their number that matters here.
    thread.attachments.resize(2);
    auto* header = new MessageHeaderView(nullptr, this);
    // Zone, locale and current time are passed in as fixed values, UTC, en_US and the epoch, so
    // the details do not take them from the machine the gallery runs on.
    header->setInputs({.detail = thread,
                       .accountID = std::nullopt,
                       .details = MailHeaderDetails::make(nullptr, &thread, QString(), QString(),
                                                          QTimeZone::utc(), QLocale(QStringLiteral("en_US")),
                                                          QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()))});
    // Set before the hint is asked for, so a hint that looks at the width finds 700.
    header->setFixedWidth(700);
    const int height = header->sizeHint().height();
    add(header, QStringLiteral("reader.header"), QString(), {kMargin, y}, {700, height});
    y += height + kGap;
  }

  // The cards show plain bodies: nothing reads or writes these defaults.
  static ManualClock galleryClock;
  // Static because the cards receive it by reference and go on existing after the constructor
  // returns; galleries made later in the process share it. A separate file in the temporary
  // directory keeps the user's own preferences out.
  static UserDefaults galleryDefaults(QDir::temp().filePath(QStringLiteral("pimo-components-gallery.conf")));
  // Captures y by reference and advances it, so the order of the calls below is the order from top
  // to bottom. The expanded flag also picks the mail flags: a collapsed card is unread and
  // unstarred, an expanded one read and starred.
  auto card = [this, &y](const char* name, const char* bodyState, bool expanded, bool downloading) {
    wire::MailMessage message;
    message.messageId = name;
    message.sender = "Ada Lovelace";
    message.senderEmail = "ada@pimo.test";
    message.recipientsTo = "ann@pimo.test";
    message.subject = "Quarterly report";
    // The tags are there to show that a plain body is not rendered as markup.
    message.bodyText = "Hello Ann,\n\nThe figures for the quarter are attached. <b>Markup stays text.</b>\n\nAda";
    message.snippet = "The figures for the quarter are attached.";
    message.bodyState = std::string(bodyState);
    message.unread = !expanded;
    message.starred = expanded;
    auto* widget = new MessageCard(galleryClock, galleryDefaults, {}, expanded, this);
    widget->setInputs({.message = message, .accountID = QStringLiteral("a1"), .isLoadingBody = downloading,
                       .timeText = QStringLiteral("9:41 AM")});
    widget->setFixedWidth(700);
    const int height = widget->sizeHint().height();
    add(widget, QStringLiteral("reader.card.") + QLatin1String(name), QString(), {kMargin, y}, {700, height});
    y += height + kGap;
  };
  card("collapsed", "available", false, false);
  card("expanded", "available", true, false);
  card("metadataOnly", "metadataOnly", true, false);
  // Differs from the card before it only in its name and in isLoadingBody.
  card("downloading", "metadataOnly", true, true);

  // The summary cards in their states; each item's text is what the card
  // shows and names, in layout order.
  auto summaryCard = [this, &y](const char* name, QWidget* widget) {
    widget->setParent(this);
    QLayout* layout = widget->layout();
    // Wrapped text makes the height depend on the width, so it is asked for 700 px; a layout
    // without that dependence gives its plain hint. Both totals include the layout's margins.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(700) : layout->totalSizeHint().height();
    add(widget, QStringLiteral("summary.") + QLatin1String(name), summaryCardTexts(widget).join(QStringLiteral(" | ")),
        {kMargin, y}, {700, height});
    y += height + kGap;
  };
  const QString summaryText = QStringLiteral(
      "Ada sends the quarter's figures and asks Ann to confirm the totals before Friday's review.");
  // Taken from the error itself, so the card shows the wording that error carries.
  const QString notInstalled = MailIntelligenceError::modelNotInstalled().description();
  summaryCard("result.staleRefreshing", new ThreadSummaryResultCard({summaryText, false, true, true}, {}, {}));
  summaryCard("result.collapsed", new ThreadSummaryResultCard({summaryText, true, false, false}, {}, {}));
  summaryCard("loading", new ThreadSummaryLoadingCard());
  summaryCard("recovery.setupNoDownloads", new ThreadSummaryRecoveryCard({notInstalled, true, false, false}, {}));
  summaryCard("recovery.setupDownloads",
              new ThreadSummaryRecoveryCard(
                  {notInstalled, true, true, true}, {},
                  localModelStatusLine(QwenModelDeliveryState::downloading(2, 5, std::nullopt))));
  summaryCard("recovery.tryAgain",
              new ThreadSummaryRecoveryCard(
                  {MailIntelligenceError::noProviderAvailable({}).description(), false, false, false}, {}));

  // The translation bar over a message body in its states; each item's
  // text is what the bar and the line under it show and name, in layout
  // order.
  static GalleryTranslator translator;
  static UserDefaults translationDefaults(QDir::temp().filePath(QStringLiteral("pimo-components-translation.conf")));
  // Builds a model, forces it into the wanted state and measures the finished widget. The
  // recognised language is passed in rather than detected, and the width is a parameter so that
  // one case can be narrow.
  auto translationBar = [this, &y](const char* name, const QString& source, const char* recognised,
                                   const MailTranslationState& state, int width) {
    const QString language = QString::fromLatin1(recognised);
    // Ignores the text it is given and answers with the fixed language. The string is captured by
    // value, because the closure is handed to the model and must not refer to a local of this
    // lambda.
    auto recognise = [language](const QString&) -> std::optional<TranslationLanguage> {
      return TranslationLanguage(language);
    };
    auto model = std::make_unique<MailTranslationModel>(source, translationDefaults, translator, nullptr,
                                                        QStringLiteral("en"), recognise);
    model->setTargetIdentifier(QStringLiteral("en"));
    model->setLanguages({TranslationLanguage(QStringLiteral("de")), TranslationLanguage(QStringLiteral("en")),
                         TranslationLanguage(QStringLiteral("es"))});
    // Set after the target and the languages, so the state asked for is the last thing applied to
    // the model.
    model->setState(state);
    auto* body = new QLabel(source);
    body->setWordWrap(true);
    // The model moves into the widget here and the local pointer is null afterwards.
    auto* widget = new InlineMailTranslationBody(std::move(model), translator, body, QStringLiteral("gallery"), this);
    // Laid out as on screen: every part polished, then measured.
    for (QWidget* part : widget->findChildren<QWidget*>()) part->ensurePolished();
    widget->ensurePolished();
    // The width is what counts: updateBarLayout() arranges the bar before the height is known, and
    // 10 is replaced by the measured height in add().
    widget->resize(width, 10);
    widget->updateBarLayout();
    const int height = widget->layout()->totalHeightForWidth(width);
    add(widget, QStringLiteral("translation.") + QLatin1String(name), widget->barTexts().join(QStringLiteral(" | ")),
        {kMargin, y}, {width, height});
    // Repeated now that the final geometry is set. A widget that has not been shown does not get
    // its layouts run by itself, so they are activated by hand to put the parts in place before
    // anything is drawn.
    widget->updateBarLayout();
    for (QLayout* layout : widget->findChildren<QLayout*>()) layout->activate();
    widget->layout()->activate();
    y += height + kGap;
  };
  const QString german = QStringLiteral("Vielen Dank für Ihre Nachricht. Wir melden uns am Freitag.");
  const QString english = QStringLiteral("Thank you for your message. We will reply on Friday.");
  translationBar("idle", german, "de", MailTranslationState::idle(), 700);
  translationBar("checking", german, "de", MailTranslationState::checkingAvailability(), 700);
  translationBar("translating", german, "de", MailTranslationState::translating(1, 3), 700);
  translationBar("translated", german, "de", MailTranslationState::translated(english), 700);
  translationBar("failed", german, "de",
                 MailTranslationState::failed(pimo::ui::tr("The translator of this computer stopped. Please try again.")),
                 700);
  // Text and recognised language are both English, matching the target "en".
  translationBar("alreadyInTarget", english, "en", MailTranslationState::alreadyInTargetLanguage(), 700);
  // The same state as "idle" at 150 px instead of 700, to show the bar when it is short of room.
  translationBar("narrow", german, "de", MailTranslationState::idle(), 150);
  // The last bar left a gap of 12 below it; adding 24 - 12 makes that the full bottom margin of
  // 24.
  y += kMargin - kGap;

  // Kept apart from the widget's size because render() takes its image size from it.
  size_ = QSize(kWidth, y);
  resize(size_);
}

// Members are destroyed before the QWidget base deletes its children, so without this the fields
// would outlive searchTexts_. Direct children suffice, as each deletes its own; a recursive search
// would delete nested widgets twice.
ComponentsGallery::~ComponentsGallery() {
  // The search fields read texts the gallery owns: they go first.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QList<ComponentsGallery::Item> ComponentsGallery::items() const { return items_; }

QImage ComponentsGallery::render() {
  QImage image(size_, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The qualified name is needed because this class's render() hides the one of QWidget. It draws
  // the background from paintEvent() and then the children, without the gallery having to be on
  // screen.
  QWidget::render(&image);
  // Drops the alpha channel, leaving an opaque image.
  return image.convertToFormat(QImage::Format_RGB32);
}

// Covers the whole widget, so the gaps between components show the window colour instead of the
// transparent fill of render().
void ComponentsGallery::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), PimoPalette::windowBackground().color());
}

}  // namespace pimo::ui

#include "moc_ComponentsGallery.cpp"
