// The HTML that a composed message leaves with: a standard document any mail
// client shows as the editor showed it. Paragraphs are <div>s (no margins of
// their own, as in the editor), lists <ul>/<ol>, emphasis the plain tags
// (<strong>, <em>, <u>, <s>, <sup>, <sub>), links <a href>; a font family is
// written with a generic family after it (a desktop alias such as "Sans
// Serif" becomes the generic family alone) and sizes in px. No property of
// the toolkit's own is written.
//
//   const QString html = richTextHTMLDocument(*document(), [](const QString& name) { return name; });
#pragma once

#include <QtCore/QString>

#include <functional>

class QTextDocument;
class QFont;

namespace pimo::ui {

// The src an image of the document leaves with, from its resource name.
using RichTextImageSource = std::function<QString(const QString& name)>;

QString richTextHTMLDocument(const QTextDocument& document, const RichTextImageSource& imageSource);

// "font-family: …" value of a font: its family quoted, then a generic family;
// a desktop alias gives the generic family alone.
QString cssFontFamily(const QFont& font);

}  // namespace pimo::ui
