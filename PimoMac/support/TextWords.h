// The words of a typed query: the text split at every Unicode white space
// (spaces, tabs, line breaks, no-break and ideographic spaces), runs of it
// counting once; leading and trailing white space gives no word.
//
//   whiteSpaceWords(" sync\tconflict\n")   // {"sync", "conflict"}
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace pimo::ui {

QStringList whiteSpaceWords(const QString& text);

}  // namespace pimo::ui
