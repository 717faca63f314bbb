#include "PimoMac/mail/MailHTMLNesting.h"

#include <QtCore/QHash>

#include <algorithm>
#include <vector>

namespace pimo::ui {

namespace {

// What the model knows of a tag name.
enum Kind : unsigned {
  voidElement = 1u << 0,      // never opens: br, img, ...
  rawText = 1u << 1,          // its text runs to its end tag: style, textarea, ...
  closesP = 1u << 2,          // closes an open p in button scope
  scopeMarker = 1u << 3,      // bounds the scope of end tags and implied ends
  special = 1u << 4,          // an end tag of an inline element never closes through it
  breaksOutOfForeign = 1u << 5,
  heading = 1u << 6,
  notOpened = 1u << 7,        // html, head, body: merged into the document's own
  integrationPoint = 1u << 8, // SVG or MathML element whose children are HTML again
  tableCell = 1u << 9,
  tableSection = 1u << 10,
};

// The names the rules below refer to; any other name gets a number of its own.
enum Id : int { pId, liId, ddId, dtId, tdId, thId, trId, tbodyId, theadId, tfootId, tableId, templateId, olId, ulId,
                dlId, optionId, optgroupId, aId, buttonId, nobrId, svgId, mathId, plaintextId };

struct TagTable {
  QHash<QString, int> ids;
  std::vector<unsigned> kinds;
};

const TagTable& knownTags() {
  static const TagTable table = [] {
    TagTable made;
    auto add = [&made](const char* name, unsigned kind) {
      const QString key = QString::fromLatin1(name);
      auto found = made.ids.constFind(key);
      if (found != made.ids.constEnd()) {
        made.kinds[*found] |= kind;
        return;
      }
      made.ids.insert(key, int(made.kinds.size()));
      made.kinds.push_back(kind);
    };
    // First the named ids, in the order of Id.
    for (const char* name : {"p", "li", "dd", "dt", "td", "th", "tr", "tbody", "thead", "tfoot", "table", "template",
                             "ol", "ul", "dl", "option", "optgroup", "a", "button", "nobr", "svg", "math", "plaintext"})
      add(name, 0);
    for (const char* name : {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                             "input", "keygen", "link", "meta", "param", "source", "track", "wbr"})
      add(name, voidElement | special);
    for (const char* name : {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"})
      add(name, rawText | special);
    for (const char* name : {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                             "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
                             "nav", "ol", "p", "section", "summary", "ul", "pre", "listing", "form", "plaintext",
                             "table", "hr", "xmp", "li", "dd", "dt"})
      add(name, closesP | special);
    for (const char* name : {"h1", "h2", "h3", "h4", "h5", "h6"}) add(name, closesP | special | heading);
    for (const char* name : {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"})
      add(name, scopeMarker | special);
    for (const char* name : {"td", "th"}) add(name, tableCell);
    for (const char* name : {"tbody", "thead", "tfoot"}) add(name, tableSection | special);
    for (const char* name : {"tr", "colgroup", "frameset", "head", "body", "select", "button", "noscript", "image"})
      add(name, special);
    for (const char* name : {"html", "head", "body"}) add(name, notOpened);
    for (const char* name : {"svg", "math"}) add(name, scopeMarker | special);
    for (const char* name : {"foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"})
      add(name, integrationPoint | scopeMarker | special);
    add("title", integrationPoint);
    for (const char* name : {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                             "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                             "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong",
                             "strike", "sub", "sup", "table", "tt", "u", "ul", "var"})
      add(name, breaksOutOfForeign);
    return made;
  }();
  return table;
}

// The parser's stack of open elements, as far as nesting goes. Every step is
// constant time (amortized): the nearest open element of a name and the
// nearest scope marker and special element are kept as stacks of positions.
class NestingModel {
 public:
  explicit NestingModel(int maxDepth) : maxDepth_(std::max(0, maxDepth)), kinds_(knownTags().kinds) {}

  int id(QStringView name) {
    lower_.resize(0);
    for (QChar c : name) lower_ += c.toLower();
    const auto& known = knownTags().ids;
    if (auto found = known.constFind(lower_); found != known.constEnd()) return *found;
    if (auto found = others_.constFind(lower_); found != others_.constEnd()) return *found;
    const int made = int(kinds_.size());
    others_.insert(lower_, made);
    kinds_.push_back(0);
    return made;
  }
  bool isRawText(int tag) const { return kind(tag) & rawText; }

  // Whether the start tag stays; `html` tells whether it starts an HTML
  // element (a raw-text one then runs to its end tag).
  bool start(int tag, bool selfClosing, bool& html) {
    if (top() && top()->foreign && (kind(tag) & breaksOutOfForeign))
      while (top() && top()->foreign) pop();
    const bool foreign = opensForeign(tag);
    html = !foreign;
    if (foreign && selfClosing) return true;
    if (!foreign) {
      if (kind(tag) & (voidElement | rawText | notOpened)) return true;
      closeImpliedBy(tag);
    }
    if (depth_ >= maxDepth_) {
      if (tag >= int(suppressed_.size())) suppressed_.resize(tag + 1, 0);
      if (suppressed_[tag]++ == 0) suppressedTags_.push_back(tag);
      ++suppressedCount_;
      return false;
    }
    push(tag, foreign);
    return true;
  }

  // Whether the end tag stays: one that would close a start tag that went
  // goes too.
  bool end(int tag) {
    if (suppressedCount_ > 0 && tag < int(suppressed_.size()) && suppressed_[tag] > 0) {
      --suppressed_[tag];
      --suppressedCount_;
      return false;
    }
    const int at = nearest(tag);
    if (at < 0 || (kind(tag) & notOpened)) return true;
    if (tag == trId || tag == tableId || (kind(tag) & tableSection)) {
      if (at >= std::max(nearest(tableId), nearest(templateId))) popTo(at);
    } else if (kind(tag) & special) {
      if (at >= nearest(markers_)) popTo(at);
    } else if (at > nearest(specials_)) {
      popTo(at);
    } else {
      // A formatting element closed across a block: the engine takes it off
      // its stack and keeps what was opened inside.
      stack_[at].gone = true;
      positions_[tag].pop_back();
      --depth_;
    }
    return true;
  }

 private:
  struct Open {
    int tag;
    bool foreign;
    bool gone = false;
  };

  unsigned kind(int tag) const { return kinds_[tag]; }
  // The stack never ends in an element that is gone.
  const Open* top() const { return stack_.empty() ? nullptr : &stack_.back(); }
  bool opensForeign(int tag) const {
    if (tag == svgId || tag == mathId) return true;
    const Open* current = top();
    return current && current->foreign && !(kind(current->tag) & integrationPoint);
  }
  static int nearest(const std::vector<int>& positions) { return positions.empty() ? -1 : positions.back(); }
  int nearest(int tag) const { return tag < int(positions_.size()) ? nearest(positions_[tag]) : -1; }

  void push(int tag, bool foreign) {
    const int at = int(stack_.size());
    stack_.push_back({tag, foreign});
    if (tag >= int(positions_.size())) positions_.resize(tag + 1);
    positions_[tag].push_back(at);
    if (kind(tag) & scopeMarker) markers_.push_back(at);
    if (kind(tag) & special) specials_.push_back(at);
    ++depth_;
  }
  void pop() {
    const Open open = stack_.back();
    const int at = int(stack_.size()) - 1;
    stack_.pop_back();
    if (!markers_.empty() && markers_.back() == at) markers_.pop_back();
    if (!specials_.empty() && specials_.back() == at) specials_.pop_back();
    positions_[open.tag].pop_back();
    --depth_;
    // Formatting elements that are gone sit under a block: never specials.
    while (!stack_.empty() && stack_.back().gone) stack_.pop_back();
    // Start tags that went were inside what closes now.
    if (suppressedCount_ > 0) {
      for (int tag : suppressedTags_) suppressed_[tag] = 0;
      suppressedTags_.clear();
      suppressedCount_ = 0;
    }
  }
  void popTo(int at) {
    while (int(stack_.size()) > at) pop();
  }
  // Closes the nearest `tag` when it lies above `limit`.
  void closeAbove(int tag, int limit) {
    const int at = nearest(tag);
    if (at > limit) popTo(at);
  }

  void closeImpliedBy(int tag) {
    const int markers = nearest(markers_);
    if (kind(tag) & closesP) closeAbove(pId, std::max(markers, nearest(buttonId)));
    if ((kind(tag) & heading) && top() && (kind(top()->tag) & heading)) pop();
    const int table = std::max(nearest(tableId), nearest(templateId));
    switch (tag) {
      case liId:
        closeAbove(liId, std::max({markers, nearest(olId), nearest(ulId)}));
        break;
      case ddId:
      case dtId: {
        const int limit = std::max(markers, nearest(dlId));
        closeAbove(nearest(ddId) > nearest(dtId) ? ddId : dtId, limit);
        break;
      }
      case optionId:
      case optgroupId:
        if (top() && top()->tag == optionId) pop();
        if (tag == optgroupId && top() && top()->tag == optgroupId) pop();
        break;
      case aId:
      case buttonId:
      case nobrId:
        closeAbove(tag, markers);
        break;
      default:
        break;
    }
    if (kind(tag) & (tableCell | tableSection) || tag == trId) {
      closeAbove(nearest(tdId) > nearest(thId) ? tdId : thId, table);
      if (tag != tdId && tag != thId) closeAbove(trId, table);
      if (kind(tag) & tableSection) {
        const int section = std::max({nearest(tbodyId), nearest(theadId), nearest(tfootId)});
        if (section > table) popTo(section);
      }
    }
  }

  int maxDepth_;
  std::vector<unsigned> kinds_;
  QHash<QString, int> others_;
  QString lower_;
  std::vector<Open> stack_;
  int depth_ = 0;
  std::vector<std::vector<int>> positions_;
  std::vector<int> markers_;
  std::vector<int> specials_;
  // Start tags that went, by name, and the names with any.
  std::vector<int> suppressed_;
  std::vector<int> suppressedTags_;
  qsizetype suppressedCount_ = 0;
};

bool isAsciiAlpha(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isTagSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

// The end of a tag's attributes: the index after its ">" (or the text's
// size), and whether it ends in "/>".
qsizetype tagEnd(QStringView text, qsizetype from, bool& selfClosing) {
  selfClosing = false;
  qsizetype i = from;
  const qsizetype size = text.size();
  while (i < size) {
    const QChar c = text[i];
    if (c == u'>') return i + 1;
    if (c == u'/') {
      if (i + 1 < size && text[i + 1] == u'>') {
        selfClosing = true;
        return i + 2;
      }
      ++i;
      continue;
    }
    if (isTagSpace(c)) {
      ++i;
      continue;
    }
    // An attribute: its name, then maybe "=" and a value.
    ++i;
    while (i < size && !isTagSpace(text[i]) && text[i] != u'/' && text[i] != u'>' && text[i] != u'=') ++i;
    while (i < size && isTagSpace(text[i])) ++i;
    if (i < size && text[i] == u'=') {
      ++i;
      while (i < size && isTagSpace(text[i])) ++i;
      if (i < size && (text[i] == u'"' || text[i] == u'\'')) {
        const qsizetype close = text.indexOf(text[i], i + 1);
        i = close < 0 ? size : close + 1;
      } else {
        while (i < size && !isTagSpace(text[i]) && text[i] != u'>') ++i;
      }
    }
  }
  return size;
}

qsizetype nameEnd(QStringView text, qsizetype from) {
  qsizetype i = from;
  while (i < text.size() && !isTagSpace(text[i]) && text[i] != u'/' && text[i] != u'>') ++i;
  return i;
}

// The index of "</name" closing a raw-text element from `from`, or the size.
qsizetype rawTextEnd(QStringView text, qsizetype from, QStringView name) {
  qsizetype i = from;
  while (true) {
    const qsizetype open = text.indexOf(QLatin1String("</"), i);
    if (open < 0) return text.size();
    const qsizetype after = open + 2 + name.size();
    if (after <= text.size() && text.mid(open + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
        (after == text.size() || isTagSpace(text[after]) || text[after] == u'/' || text[after] == u'>'))
      return open;
    i = open + 2;
  }
}

}  // namespace

QString mailHTMLWithBoundedNesting(const QString& html, int maxDepth) {
  const QStringView text(html);
  const qsizetype size = text.size();
  NestingModel model(maxDepth);
  QString out;
  qsizetype kept = 0;  // text before this index is in `out` or needs no copy
  bool dropped = false;
  auto drop = [&](qsizetype from, qsizetype to) {
    if (!dropped) out.reserve(size);
    dropped = true;
    out += text.mid(kept, from - kept);
    // A lone "<" before the dropped tag must not meet what follows it as a
    // new tag ("a<" "<div>" "script>"): an empty comment keeps them apart.
    if (!out.isEmpty() && out.back() == u'<') out += QLatin1String("<!---->");
    kept = to;
  };
  qsizetype i = 0;
  while (i < size) {
    const qsizetype open = text.indexOf(u'<', i);
    if (open < 0 || open + 1 >= size) break;
    const QChar next = text[open + 1];
    if (text.mid(open, 4) == QLatin1String("<!--")) {
      qsizetype close = open + 4;
      if (close < size && text[close] == u'>') {
        i = close + 1;
        continue;
      }
      if (text.mid(close, 2) == QLatin1String("->")) {
        i = close + 2;
        continue;
      }
      close = text.indexOf(QLatin1String("-->"), close);
      if (close < 0) break;
      i = close + 3;
      continue;
    }
    if (next == u'!' || next == u'?' || (next == u'/' && (open + 2 >= size || !isAsciiAlpha(text[open + 2])))) {
      const qsizetype close = text.indexOf(u'>', open + 1);
      if (close < 0) break;
      i = close + 1;
      continue;
    }
    bool selfClosing = false;
    if (next == u'/') {
      const qsizetype name = nameEnd(text, open + 2);
      const int tag = model.id(text.mid(open + 2, name - open - 2));
      const qsizetype end = tagEnd(text, name, selfClosing);
      if (text[end - 1] != u'>') break;  // cut off: the engine drops it too
      if (!model.end(tag)) drop(open, end);
      i = end;
      continue;
    }
    if (!isAsciiAlpha(next)) {
      i = open + 1;
      continue;
    }
    const qsizetype name = nameEnd(text, open + 1);
    const QStringView tagName = text.mid(open + 1, name - open - 1);
    const int tag = model.id(tagName);
    const qsizetype end = tagEnd(text, name, selfClosing);
    if (text[end - 1] != u'>') break;
    bool opensHTML = true;
    if (!model.start(tag, selfClosing, opensHTML)) drop(open, end);
    i = end;
    if (opensHTML && tag == plaintextId) break;
    if (opensHTML && model.isRawText(tag)) i = rawTextEnd(text, end, tagName);
  }
  if (!dropped) return html;
  out += text.mid(kept);
  return out;
}

}  // namespace pimo::ui
