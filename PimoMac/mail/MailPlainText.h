// Readable plain text of a mail message, for assistive technology and for
// searching a message whose plain body is empty.
//
//   plainTextFromMailHTML("<p>Hello&nbsp;<b>Ann</b></p><style>p{}</style>")  // "Hello Ann"
//   readableMessageText("  \n", html)    // the HTML's text: the plain body is blank
//
// Both are pure and cannot fail.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

// The HTML as text on one line: script, style and head blocks, comments,
// elements hidden by `hidden`, aria-hidden="true" or a display:none /
// visibility:hidden style, and every other tag become a space; character
// references are decoded; control and invisible formatting characters are
// dropped; each run of white space becomes one space (none at the ends).
QString plainTextFromMailHTML(const QString& html);

// The plain body trimmed, when not empty; else plainTextFromMailHTML of the
// HTML body (absent counts as empty).
QString readableMessageText(const QString& plainText, const std::optional<QString>& html);

// A plain body as the reader shows it: the mail's CRLF (or lone CR) line
// breaks as "\n", and the white space after its last text dropped.
//   plainBodyDisplayText("Hi\r\n\r\nAnn\r\n\r\n")  // "Hi\n\nAnn"
QString plainBodyDisplayText(const QString& plainText);

}  // namespace pimo::ui
