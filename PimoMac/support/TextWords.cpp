/*
 * Splits text into words in one pass, remembering where the open word began.
 */
#include "PimoMac/support/TextWords.h"

namespace pimo::ui {

QStringList whiteSpaceWords(const QString& text) {
  QStringList words;
  qsizetype start = -1;
  // The extra step at text.size() closes a last word.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool space = i == text.size() || text.at(i).isSpace();
    if (space && start >= 0) {
      words << text.mid(start, i - start);
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
  }
  return words;
}

}  // namespace pimo::ui
