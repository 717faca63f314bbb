// A bound on how deep a message's HTML nests, applied before the web engine
// parses it. The engine's parser walks its stack of open elements for most
// block tags (is a paragraph open? is this end tag's element in scope?), so a
// mail of 100,000 unclosed <div>s costs it billions of steps: close to a
// minute of a renderer before the page first lays out. The engine itself
// stops nesting its tree at 512 (deeper elements become siblings), so
// nothing a person could read is lost by bounding the markup there.
//
//   mailHTMLWithBoundedNesting("<div><div>x</div></div>", 1);  // "<div>x</div>"
//
// A linear scan models the parser's stack closely enough for real mail (the
// end tags and the implied ends of p, li, dd/dt, table cells and rows,
// options and headings; void, raw-text and self-closed foreign elements) and
// leaves markup within the bound as it is, byte for byte. Past the bound a
// start tag goes, and with it the end tag that closes it; the text stays.
#pragma once

#include <QtCore/QString>

namespace pimo::ui {

inline constexpr int kMailHTMLMaxNesting = 512;

QString mailHTMLWithBoundedNesting(const QString& html, int maxDepth = kMailHTMLMaxNesting);

}  // namespace pimo::ui
