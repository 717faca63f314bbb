// Readable plain text of a mail message: the list preview, the accessible
// value of the mail view, find in a message whose plain body is empty, the
// assistant's thread text and the source of a translation.
//
//   plainTextFromMailHTML("<p>Hello&nbsp;<b>Ann</b></p><style>p{}</style>")  // "Hello Ann"
//   readableMessageText("  \n", html)    // the HTML's text: the plain body is blank
//
// plainTextFromMailHTML runs six steps, each over the whole result of the one
// before:
//   1. script, style and head blocks (up to the first closing tag of the same
//      name, any letter case) and comments become a blank; an unclosed block
//      is left to step 3;
//   2. hidden elements (a start tag holding the word hidden before a blank,
//      "=" or ">", aria-hidden set to "true", or a quoted style with
//      display:none or visibility:hidden) become a blank with their content,
//      up to the first closing tag of the same name;
//   3. every remaining tag (from "<" to the next ">") becomes a blank;
//   4. character references are decoded once (decodeHTMLEntities);
//   5. invisible and control characters go: zero-width joiners stay between
//      letters and between emoji, other format and control characters are
//      dropped, white space becomes a blank;
//   6. runs of blanks become one, none at the ends.
// Steps 1 to 4 are one pass over the html when no tag holds a "<" (as in
// most mail), else one linear scan each: hostile mail (thousands of
// unclosed hidden tags, a tag of megabytes without ">") costs no more than
// its size.
//
// All are pure and cannot fail; any thread.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

QString plainTextFromMailHTML(const QString& html);

// Step 4 alone: every "&#N;", "&#xH;" and "&name;" (the semicolon required,
// a name of two characters at least, matched in its exact case) decoded once.
// A number above U+10FFFF, a surrogate, a number beyond 32 bits and an
// unknown name stay as written. The names are those of HTML 4.01 and a few
// of HTML 5's spaces; every space reference reads as a plain blank, and
// &shy;, &lrm;, &rlm;, &ZeroWidthSpace;, &NoBreak; and
// &NegativeMediumSpace; as nothing.
QString decodeHTMLEntities(const QString& text);

// The plain body trimmed, when not empty (its inner lines as they are);
// else plainTextFromMailHTML of the HTML body (absent counts as empty).
QString readableMessageText(const QString& plainText, const std::optional<QString>& html);

// A plain body as the reader shows it: the mail's CRLF (or lone CR) line
// breaks as "\n", and the white space after its last text dropped.
//   plainBodyDisplayText("Hi\r\n\r\nAnn\r\n\r\n")  // "Hi\n\nAnn"
QString plainBodyDisplayText(const QString& plainText);

}  // namespace pimo::ui
