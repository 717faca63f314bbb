// The fonts and animations the views share.
//
// Sizes are logical pixels (the design's points): a 13 px font is 13 px
// tall on a 96 DPI screen whatever the desktop's DPI, fractional sizes
// included (15.2 px for a 40 px avatar). "The system font" is the
// application font (Noto Sans through fontconfig); "rounded" designs use the
// same family. Every constant is built once, on first use, from any thread
// (after the QGuiApplication exists), and never changes.
//
//   label->setFont(AppFont::semibold17());
//   PimoTypography::caption();                    // the components' 11 px
//   const AppMotion::Motion& m = AppMotion::standard();
//   animation->setDuration(m.durationMs());       // 0 under reduced motion
//   animation->setEasingCurve(m.curve());
#pragma once

#include <QtCore/QEasingCurve>
#include <QtGui/QFont>

namespace pimo::ui {

// A font of the application font's family at px logical pixels.
QFont appFontOfSize(qreal px, QFont::Weight weight);
// The font's size in logical pixels.
qreal fontPixelSize(const QFont& font);

struct AppFont {
  static const QFont& semibold24();
  static const QFont& semibold17();
  static const QFont& semibold14();
  static const QFont& regular13();
  static const QFont& semibold13();
  static const QFont& semibold13Alternate();
  static const QFont& regular13Alternate();
  static const QFont& regular12();
  static const QFont& regular11();
};

struct PimoTypography {
  static const QFont& caption();       // 11, regular
  static const QFont& body();          // 13, regular
  static const QFont& bodySemibold();  // 13, semibold
};

// The settings pages' fonts.
struct PimoFont {
  static const QFont& paneTitle();     // 24, semibold
  static const QFont& sectionTitle();  // 14, semibold
  static const QFont& body();          // 13, regular
  static const QFont& bodyStrong();    // 13, semibold
  static const QFont& rowTitle();      // 13, semibold
  static const QFont& caption();       // 11, regular
};

// The window chrome's fonts: column headers, section titles, list and
// reader captions. listCaption and detailCaption are alike; each column
// uses the one named for it.
struct MacTypography {
  static const QFont& columnTitle();     // 16, semibold
  static const QFont& columnSubtitle();  // 13, regular
  static const QFont& sectionTitle();    // 15, semibold
  static const QFont& readerTitle();     // 22, semibold
  static const QFont& listCaption();     // 12, regular
  static const QFont& detailCaption();   // 12, regular
  static const QFont& rowTitle();        // 13, semibold
  static const QFont& rowBody();         // 13, regular
};

struct AppMotion {
  class Motion {
   public:
    Motion(int durationMs, QEasingCurve curve) : durationMs_(durationMs), curve_(std::move(curve)) {}
    // The duration to animate with now: 0 while reduced motion is on.
    int durationMs() const;
    // The designed duration.
    int designedDurationMs() const { return durationMs_; }
    const QEasingCurve& curve() const { return curve_; }

   private:
    int durationMs_;
    QEasingCurve curve_;
  };

  static const Motion& quickFade();     // ease out, 0.12 s
  static const Motion& standard();      // ease in and out, 0.2 s
  static const Motion& quickSpring();   // response 0.24, damping 0.85
  static const Motion& snappySpring();  // response 0.34, damping 0.86
  static const Motion& softSpring();    // response 0.42, damping 0.895

  // A damped spring (mass 1) released at 0 towards 1: its position at t
  // seconds, and the time after which it stays within 0.1 % of 1.
  static qreal springPosition(qreal response, qreal dampingFraction, qreal seconds);
  static qreal springSettleSeconds(qreal response, qreal dampingFraction);
};

}  // namespace pimo::ui
