// Scroll areas as assistive technologies reach them.
//
// Qt's accessible of a scroll area (QAbstractScrollArea, QScrollArea, and
// every class of theirs without one of its own) lists its viewport, its
// shown scroll bars' containers and its shown corner widget, and answers a
// child by position without checking the position. A screen reader counts
// the children, then asks for each: when a scroll bar hides in between (the
// content became short enough, as a reply area closes), the last position
// is past the list, Qt reads past its end and the program dies. Once
// installed, a scroll area's accessible lists the same children in the
// same order and answers a position it no longer has with none.
//
//   ensureScrollAreaAccessibility();   // before the first window; idempotent
//
// GUI thread only.
#pragma once

namespace pimo::ui {

void ensureScrollAreaAccessibility();

}  // namespace pimo::ui
