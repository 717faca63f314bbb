/*
 * Walks a text document's frame tree once and appends HTML to a single string.
 * richTextHTMLDocument starts a Writer at the root frame; its frame method sends paragraphs to
 * block and tables to table, and recurses into other frames, while block writes a paragraph's tag
 * and calls fragment for each run of equally formatted text. The one state carried from paragraph
 * to paragraph is the list still open, so whatever ends a run of list items has to call closeList.
 * Font family and size are written only where they differ from the default font, which the
 * enclosing div carries once.
 */
#include "PimoMac/views/RichTextHTMLExport.h"

#include <QtGui/QFont>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtGui/QTextTable>

#include <algorithm>
#include <cmath>
#include <optional>

namespace pimo::ui {

namespace {

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// Desktop aliases of the generic families: no mail client knows them.
std::optional<QString> genericAlias(const QString& family) {
  // Compared trimmed and in lower case, so "Sans Serif" and " sans serif" both give sans-serif.
  // Cursive and fantasy are already CSS generic names and come back as they are; another family
  // gives nullopt, and familyList then writes it by name.
  const QString name = family.trimmed().toLower();
  if (name == QLatin1String("sans serif") || name == QLatin1String("sans") || name == QLatin1String("sans-serif") ||
      name == QLatin1String("system-ui"))
    return QStringLiteral("sans-serif");
  if (name == QLatin1String("serif")) return QStringLiteral("serif");
  if (name == QLatin1String("monospace") || name == QLatin1String("mono")) return QStringLiteral("monospace");
  if (name == QLatin1String("cursive") || name == QLatin1String("fantasy")) return name;
  return std::nullopt;
}

// The fallback rests on the font's pitch and style hint, not on its name; a font that hints at
// neither monospace nor serif gets sans-serif.
QString genericOf(const QFont& font) {
  if (font.fixedPitch() || font.styleHint() == QFont::Monospace || font.styleHint() == QFont::TypeWriter)
    return QStringLiteral("monospace");
  if (font.styleHint() == QFont::Serif) return QStringLiteral("serif");
  return QStringLiteral("sans-serif");
}

// Characters that could end the quoted name or the declaration around it are dropped. "Helvetica
// Neue" without a style hint gives 'Helvetica Neue', sans-serif; a name with nothing left gives
// the generic family alone. An ampersand stays, because the style values built here pass through
// escaped before they are written.
QString familyList(const QString& family, const QFont& font) {
  if (const auto generic = genericAlias(family)) return *generic;
  QString name;
  for (const QChar c : family)
    if (c.isPrint() && c != u'\'' && c != u'"' && c != u'\\' && c != u';' && c != u'{' && c != u'}' && c != u'<' &&
        c != u'>')
      name += c;
  name = name.trimmed();
  if (name.isEmpty()) return genericOf(font);
  return u'\'' + name + QStringLiteral("', ") + genericOf(font);
}

// A point is 1/72 inch and a CSS pixel 1/96, hence 4/3: 12 pt gives 16px, and 13 pt gives 17.33,
// rounded to 17px. The result is at least 1px.
QString pixels(qreal points) { return QString::number(std::max(1L, std::lround(points * 4.0 / 3.0))) + QStringLiteral("px"); }

// QFont answers -1 for the unit its size was not set in, so the pixel size is tried first, then
// the point size; 13 pt is used when neither is positive.
QString sizeOf(const QFont& font) {
  if (font.pixelSize() > 0) return QString::number(font.pixelSize()) + QStringLiteral("px");
  return pixels(font.pointSizeF() > 0 ? font.pointSizeF() : 13);
}

// An opaque colour is written as #rrggbb. Otherwise the alpha becomes a fraction with three
// significant digits: 128 of 255 gives 0.502.
QString colourOf(const QBrush& brush) {
  const QColor c = brush.color();
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'g', 3);
}

class Writer {
 public:
  // The image source is kept by reference and must outlive the Writer, as it does in
  // richTextHTMLDocument, where the writer is local to the call.
  Writer(const QTextDocument& document, const RichTextImageSource& images)
      : defaultFont_(document.defaultFont()), images_(images) {}

  void frame(const QTextFrame* frame) {
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
      if (const QTextFrame* child = it.currentFrame()) {
        // A child frame is written outside the list, so the end tag has to come first. Items of
        // the same list after the frame open a new list element.
        closeList();
        if (const auto* table = qobject_cast<const QTextTable*>(child))
          this->table(table);
        else
          this->frame(child);
      } else {
        block(it.currentBlock());
      }
    }
    closeList();
  }

  // Moves the text out, so it is called once, after frame has closed the last list.
  QString take() { return std::move(out_); }

 private:
  void table(const QTextTable* table) {
    out_ += QStringLiteral("<table style=\"border-collapse: collapse;\">");
    for (int row = 0; row < table->rows(); ++row) {
      out_ += QStringLiteral("<tr>");
      for (int column = 0; column < table->columns(); ++column) {
        const QTextTableCell cell = table->cellAt(row, column);
        // A spanned cell is written once, at its first row and column.
        if (cell.row() != row || cell.column() != column) continue;
        out_ += QStringLiteral("<td");
        if (cell.rowSpan() > 1) out_ += QStringLiteral(" rowspan=\"%1\"").arg(cell.rowSpan());
        if (cell.columnSpan() > 1) out_ += QStringLiteral(" colspan=\"%1\"").arg(cell.columnSpan());
        out_ += QStringLiteral(" style=\"padding: 4px; vertical-align: top;\">");
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
          if (const QTextFrame* inner = it.currentFrame())
            frame(inner);
          else
            block(it.currentBlock());
        }
        // A list that is still open must end inside its cell, or its end tag would follow the
        // cell's.
        closeList();
        out_ += QStringLiteral("</td>");
      }
      out_ += QStringLiteral("</tr>");
    }
    out_ += QStringLiteral("</table>");
  }

  // Does nothing without an open list, so it can be called at every border. The end tag is chosen
  // from the list that was opened and therefore matches its start tag.
  void closeList() {
    if (!list_) return;
    out_ += isOrdered(list_) ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
    list_ = nullptr;
  }

  static bool isOrdered(const QTextList* list) {
    switch (list->format().style()) {
      case QTextListFormat::ListDecimal:
      case QTextListFormat::ListLowerAlpha:
      case QTextListFormat::ListUpperAlpha:
      case QTextListFormat::ListLowerRoman:
      case QTextListFormat::ListUpperRoman: return true;
      default: return false;
    }
  }

  void block(const QTextBlock& block) {
    // Paragraphs of one list share one QTextList, so comparing pointers tells whether the list
    // goes on. Three items followed by a plain paragraph give one start tag, three li elements and
    // the end tag before the div.
    QTextList* list = block.textList();
    if (list != list_) {
      closeList();
      if (list) {
        out_ += isOrdered(list) ? QStringLiteral("<ol>") : QStringLiteral("<ul>");
        list_ = list;
      }
    }
    const QTextBlockFormat format = block.blockFormat();
    const int heading = format.headingLevel();
    // Being a list item wins over a heading level, and a level outside 1 to 6 gives a div.
    QString tag = list ? QStringLiteral("li") : heading >= 1 && heading <= 6 ? u'h' + QString::number(heading)
                                                                             : QStringLiteral("div");
    QStringList style;
    switch (format.alignment() & Qt::AlignHorizontal_Mask) {
      case Qt::AlignHCenter: style << QStringLiteral("text-align: center"); break;
      case Qt::AlignRight: style << QStringLiteral("text-align: right"); break;
      case Qt::AlignJustify: style << QStringLiteral("text-align: justify"); break;
      default: break;
    }
    // Each indent step is 40 px, so indent 2 gives 80px. The block's own left margin goes to the
    // padding instead, so that both can apply at once. List items take neither from here, since
    // the list element indents them.
    if (format.indent() > 0 && !list) style << QStringLiteral("margin-left: %1px").arg(40 * format.indent());
    if (format.hasProperty(QTextFormat::BlockLeftMargin) && format.leftMargin() > 0 && !list)
      style << QStringLiteral("padding-left: %1px").arg(std::lround(format.leftMargin()));
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
      style << QStringLiteral("background-color: ") + colourOf(format.background());
    out_ += u'<' + tag;
    if (!style.isEmpty()) out_ += QStringLiteral(" style=\"") + escaped(style.join(QStringLiteral("; "))) + u'"';
    out_ += u'>';
    bool wrote = false;
    // The call stands left of the || so that it runs for every fragment; the other way round, text
    // after the first written fragment would be lost.
    for (auto it = block.begin(); !it.atEnd(); ++it) wrote = fragment(it.fragment()) || wrote;
    // An empty paragraph keeps its line.
    if (!wrote) out_ += QStringLiteral("<br>");
    out_ += QStringLiteral("</") + tag + u'>';
  }

  bool fragment(const QTextFragment& fragment) {
    if (!fragment.isValid()) return false;
    const QTextCharFormat format = fragment.charFormat();
    if (format.isImageFormat()) {
      const QTextImageFormat image = format.toImageFormat();
      QString tag = QStringLiteral("<img src=\"") + escaped(images_ ? images_(image.name()) : image.name()) + u'"';
      if (image.width() > 0) tag += QStringLiteral(" width=\"%1\"").arg(std::lround(image.width()));
      if (image.height() > 0) tag += QStringLiteral(" height=\"%1\"").arg(std::lround(image.height()));
      tag += QStringLiteral(" alt=\"\">");
      // Equal images side by side share one fragment, a position each.
      for (int i = 0; i < fragment.length(); ++i) out_ += tag;
      return true;
    }
    // Escaping comes before the replacements: the br and nbsp put in below would otherwise be
    // escaped too and show up as text.
    QString text = escaped(fragment.text());
    if (text.isEmpty()) return false;
    text.replace(QChar::LineSeparator, QLatin1String("<br>"));
    text.replace(QChar::ParagraphSeparator, QLatin1String("<br>"));
    text.replace(QChar::Nbsp, QLatin1String("&nbsp;"));

    QStringList style;
    if (format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontFamily)) {
      const QFont font = format.font();
      if (font.family() != defaultFont_.family()) style << QStringLiteral("font-family: ") + familyList(font.family(), font);
    }
    // Sizes are compared as the px text they would be written as, so 12 pt and 16 px count as
    // equal and need no style.
    if (format.hasProperty(QTextFormat::FontPointSize) || format.hasProperty(QTextFormat::FontPixelSize)) {
      const QString size = sizeOf(format.font());
      if (size != sizeOf(defaultFont_)) style << QStringLiteral("font-size: ") + size;
    }
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
      style << QStringLiteral("color: ") + colourOf(format.foreground());
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
      style << QStringLiteral("background-color: ") + colourOf(format.background());

    QString open, close;
    // Start tags are appended and end tags prepended, so the elements nest properly: bold italic
    // text gets strong, em, the text, then the ends of em and strong.
    auto wrap = [&](const QString& tag, const QString& attributes = {}) {
      open += u'<' + tag + attributes + u'>';
      close.prepend(QStringLiteral("</") + tag + u'>');
    };
    if (format.isAnchor() && !format.anchorHref().isEmpty())
      wrap(QStringLiteral("a"), QStringLiteral(" href=\"") + escaped(format.anchorHref()) + u'"');
    if (!style.isEmpty())
      wrap(QStringLiteral("span"), QStringLiteral(" style=\"") + escaped(style.join(QStringLiteral("; "))) + u'"');
    if (format.fontWeight() > QFont::Normal) wrap(QStringLiteral("strong"));
    if (format.fontItalic()) wrap(QStringLiteral("em"));
    // A link's underline is left out, since mail clients underline links by themselves.
    if (format.fontUnderline() && !format.isAnchor()) wrap(QStringLiteral("u"));
    if (format.fontStrikeOut()) wrap(QStringLiteral("s"));
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript) wrap(QStringLiteral("sup"));
    if (format.verticalAlignment() == QTextCharFormat::AlignSubScript) wrap(QStringLiteral("sub"));
    out_ += open + text + close;
    return true;
  }

  QFont defaultFont_;
  const RichTextImageSource& images_;
  QTextList* list_ = nullptr;
  QString out_;
};

}  // namespace

QString cssFontFamily(const QFont& font) { return familyList(font.family(), font); }

QString richTextHTMLDocument(const QTextDocument& document, const RichTextImageSource& imageSource) {
  Writer writer(document, imageSource);
  writer.frame(document.rootFrame());
  const QFont font = document.defaultFont();
  // Set on the div around the whole body, so that fragments in the default font need no style of
  // their own. Escaping leaves the single quotes around the family name, which a double-quoted
  // attribute may hold.
  const QString base = QStringLiteral("font-family: ") + cssFontFamily(font) + QStringLiteral("; font-size: ") +
                       sizeOf(font) + u';';
  return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<div style=\"") +
         escaped(base) + QStringLiteral("\">") + writer.take() + QStringLiteral("</div>\n</body>\n</html>\n");
}

}  // namespace pimo::ui
