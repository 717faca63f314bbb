// The summary cards: what each state shows in order, their controls and
// actions, the copy to the clipboard, the model's text kept plain, and
// their colours in light and dark.
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <memory>

#include "PimoMac/mail/ThreadSummaryCards.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

// The failure message passed to the recovery card. It is not shown in every state: the row "setup,
// no downloads" passes it in as well, but expects a list of texts without it.
const QString kNotInstalled = "The local Qwen model must be installed before using this feature.";
const QString kExplanation = QString::fromUtf8(
    "Install Pimo\u2019s verified local model to create summaries privately on this computer.");

// Lays a card out 560 pixels wide and paints it into an image whose pixels can be read. Wrapped
// text makes the height depend on the width, so the height is asked for that width where the
// layout supports it. The widget must have a layout, since the pointer is used unchecked. Events
// are drained after show() so that pending layout work is done before the picture is taken.
QImage shot(QWidget& w) {
  QLayout* layout = w.layout();
  w.resize(560, layout->hasHeightForWidth() ? layout->totalHeightForWidth(560) : layout->totalSizeHint().height());
  w.show();
  pimo::test::drainEvents();
  QImage image(w.size(), QImage::Format_RGB32);
  w.render(&image);
  return image;
}

}  // namespace

// Each test builds cards directly from an inputs struct and callbacks, with no model behind them,
// and reads them back through summaryCardTexts(), object names and button clicks. The appearance
// is one object shared by the whole process, so init() forces light before each test;
// themeColours() leaves dark behind, and a test relying on its predecessor's scheme would depend
// on the order of the slots.
class SummaryCardsTest : public QObject {
  Q_OBJECT

  Q_SLOT void init() { Appearance::instance().override(ColorScheme::light); }
  // Lifts the forced scheme after the last test, as themeColours() ends with dark still in force.
  Q_SLOT void cleanupTestCase() { Appearance::instance().override(std::nullopt); }

  Q_SLOT void resultCardStates() {
    struct Case {
      const char* name;
      // Filled by position: the text, then collapsed, stale and refreshing. {"…", false, true,
      // true} is therefore an open card that is out of date and being refreshed.
      ThreadSummaryResultInputs inputs;
      // Compared as a whole list, so a missing text, an extra one or a changed order fails the
      // row.
      QStringList texts;
      bool regenerateEnabled;
    } cases[] = {
        {"stale and refreshing",
         {"Ada asks for the invoice.", false, true, true},
         {"Summary", "On-device", "Collapse Summary", "Copy Summary", "Regenerate Summary",
          "Message content changed. Refresh this summary.", "Refreshing Summary…", "Ada asks for the invoice."},
         false},
        {"collapsed",
         {"Ada asks for the invoice.", true, false, false},
         {"Summary", "On-device", "Expand Summary", "Copy Summary", "Regenerate Summary"},
         true},
        {"collapsed, stale",
         {"Ada asks for the invoice.", true, true, false},
         {"Summary", "On-device", "Expand Summary", "Copy Summary", "Regenerate Summary",
          "Message content changed. Refresh this summary."},
         true},
    };
    for (const Case& c : cases) {
      // Optional, so that a callback that never ran (none) differs from one that ran with false.
      std::optional<bool> written;
      int regenerated = 0;
      ThreadSummaryResultCard card(c.inputs, [&](bool collapsed) { written = collapsed; }, [&] { ++regenerated; });
      QCOMPARE(summaryCardTexts(&card), c.texts);
      QCOMPARE(card.objectName(), QString("threadDetail.summary"));
      QCOMPARE(card.regenerateButton()->isEnabled(), c.regenerateEnabled);
      QCOMPARE(card.toggleButton()->toolTip(), card.toggleButton()->accessibleName());
      QCOMPARE(card.toggleButton()->objectName(), QString("threadDetail.summaryToggle"));
      QCOMPARE(card.copyButton()->objectName(), QString("threadDetail.copySummary"));
      QCOMPARE(card.regenerateButton()->objectName(), QString("threadDetail.regenerateSummary"));
      // The notice must be absent from a card that is up to date, not merely hidden, because
      // findChild() finds hidden children too.
      QCOMPARE(card.findChild<QWidget*>("threadDetail.summaryStale") != nullptr, c.inputs.isStale);
      for (QAbstractButton* b : card.findChildren<QAbstractButton*>()) QVERIFY(b->focusPolicy() & Qt::TabFocus);
      card.toggleButton()->click();
      // The callback receives the state wanted next: a collapsed card reports false, an open one
      // true.
      QCOMPARE(written, std::optional(!c.inputs.isCollapsed));
      // click() does nothing on a disabled button, so the refreshing row must leave the count at
      // 0.
      card.regenerateButton()->click();
      QCOMPARE(regenerated, c.regenerateEnabled ? 1 : 0);
    }
  }

  // The clipboard starts with HTML so that a copy which left the old formats in place would be
  // noticed. The summary has leading spaces, a final newline and a tag, so trimming it or reading
  // it as markup would change the result. The card is collapsed: copying must work while the text
  // is not on display.
  Q_SLOT void copyPutsExactlyTheText() {
    auto* data = new QMimeData();
    data->setHtml("<b>earlier</b>");
    data->setText("earlier");
    QGuiApplication::clipboard()->setMimeData(data);
    const QString summary = "  Ada: pay <b>1,200</b> by Friday.\n";
    ThreadSummaryResultCard card({summary, true, false, false}, {}, {});
    card.copyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), summary);
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
  }

  Q_SLOT void modelTextStaysPlain() {
    const QString hostile = "<img src=\"file:///etc/passwd\"><a href=\"https://x.test\">Pay here</a>";
    ThreadSummaryResultCard result({hostile, false, false, false}, {}, {});
    ThreadSummaryRecoveryCard recovery({hostile, false, false, false}, {});
    for (QWidget* card : {static_cast<QWidget*>(&result), static_cast<QWidget*>(&recovery)}) {
      // Checked first, because the label loop below would pass without comparing anything if the
      // text were nowhere on the card.
      QVERIFY(summaryCardTexts(card).contains(hostile));
      for (QLabel* label : card->findChildren<QLabel*>())
        if (label->text() == hostile) {
          // A label left on Qt's automatic format would take this string for rich text and lay out
          // its image and link.
          QCOMPARE(label->textFormat(), Qt::PlainText);
          QVERIFY(!label->openExternalLinks());
        }
    }
  }

  Q_SLOT void loadingCard() {
    ThreadSummaryLoadingCard card;
    QCOMPARE(card.objectName(), QString("threadDetail.summaryLoading"));
    QCOMPARE(summaryCardTexts(&card),
             (QStringList{"Summary", "Processing on-device", "Creating a concise summary…"}));
    // The accessible name is the three visible texts joined by a comma and a space, so a change to
    // one of them must be made in both places.
    QCOMPARE(card.accessibleName(), QString("Summary, Processing on-device, Creating a concise summary…"));
  }

  Q_SLOT void recoveryCardStates() {
    struct Case {
      const char* name;
      // Filled by position: the message, whether setup is needed, whether downloads are possible,
      // and whether work is under way.
      ThreadSummaryRecoveryInputs inputs;
      bool accessory;
      QStringList texts;
      bool actionEnabled;
    } cases[] = {
        // Nothing can be set up or retried: one statement of it.
        {"setup, no downloads",
         {kNotInstalled, true, false, false},
         false,
         {"Quick Summary", "Not available in this version of Pimo", "Unavailable",
          "Summaries need a local model, which this version of Pimo can’t download. You can still read, search and "
          "reply to your mail as usual."},
         false},
        {"setup, downloads",
         {kNotInstalled, true, true, false},
         true,
         {"Quick Summary", "Local AI needs attention", "Setup needed", kNotInstalled, kExplanation,
          "Downloading model files: 1 of 4", "Set Up Private Intelligence"},
         true},
        {"setup, busy",
         {kNotInstalled, true, true, true},
         false,
         {"Quick Summary", "Local AI needs attention", "Setup needed", kNotInstalled, kExplanation,
          "Set Up Private Intelligence"},
         false},
        {"try again",
         {"No on-device intelligence provider is available.", false, false, false},
         false,
         {"Quick Summary", "Local AI needs attention", "Unavailable",
          "No on-device intelligence provider is available.", "Try Again"},
         true},
    };
    for (const Case& c : cases) {
      int acted = 0;
      // The accessory's text is expected between the explanation and the action, which fixes where
      // the card inserts it.
      QWidget* accessory = c.accessory ? new QLabel("Downloading model files: 1 of 4") : nullptr;
      ThreadSummaryRecoveryCard card(c.inputs, [&] { ++acted; }, accessory);
      QCOMPARE(card.objectName(), QString("threadDetail.summaryRecovery"));
      QCOMPARE(summaryCardTexts(&card), c.texts);
      QAbstractButton* action = card.actionButton();
      // The action's label comes last among the texts, so the last entry tells whether a button is
      // due. Without one, actionButton() must be null and the remaining checks are skipped.
      const bool hasAction = c.texts.last() == "Try Again" || c.texts.last() == "Set Up Private Intelligence";
      QCOMPARE(action != nullptr, hasAction);
      if (!action) continue;
      QCOMPARE(action->objectName(), QString("threadDetail.summaryRecoveryAction"));
      QCOMPARE(action->isEnabled(), c.actionEnabled);
      QVERIFY(action->focusPolicy() & Qt::TabFocus);
      action->click();
      QCOMPARE(acted, c.actionEnabled ? 1 : 0);
    }
  }

  // The card fill and the tint of the tile in both appearances.
  Q_SLOT void themeColours() {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      Appearance::instance().override(scheme);
      // Built after the override, inside the loop, so each scheme gets a new card.
      ThreadSummaryRecoveryCard recovery({kNotInstalled, true, false, false}, {});
      const QImage image = shot(recovery);
      // The message is as high as its text at the card's width.
      auto* message = recovery.findChild<QLabel*>("threadDetail.summaryFailure");
      // A smaller height would cut off wrapped lines, a larger one would leave a gap.
      QCOMPARE(message->height(), message->heightForWidth(message->width()));
      image.save(qEnvironmentVariable("PIMO_TEST_ARTIFACTS") + QStringLiteral("/summary-recovery-%1.png")
                                                                 .arg(scheme == ColorScheme::dark ? "dark" : "light"));
      // Inside the frame, left of the tile: the card fill.
      QCOMPARE(QColor(image.pixel(8, 30)), PimoPalette::cardBackground().color(scheme));
      // The tile's middle band: the warning tint at 10 % over the fill.
      const QColor tile(image.pixel(19, 29));
      const QColor fill = PimoPalette::cardBackground().color(scheme);
      const QColor tint = PimoPalette::warning().foreground.color(scheme);
      // Only the red channel is compared. With a fill of 255 and a tint of 200 the blend is 229.5
      // + 20 = 249.5, so 247 to 252 pass; the margin of 3 absorbs rounding. The sampled points are
      // fixed, so a change to the card's margins or tile size has to move them.
      QVERIFY2(qAbs(tile.red() - (fill.red() * 0.9 + tint.red() * 0.1)) <= 3, qPrintable(tile.name()));
      ThreadSummaryResultCard result({"Text.", false, false, false}, {}, {});
      QCOMPARE(QColor(shot(result).pixel(8, 30)), PimoPalette::cardBackground().color(scheme));
    }
  }
};

PIMO_APP_TEST(SummaryCardsTest)
#include "summary_cards_test.moc"
