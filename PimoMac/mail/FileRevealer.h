// Shows files in the desktop's file manager with them selected:
//
//   revealFiles({savedFile});                 // one window, the files selected
//   setFileRevealer([&](auto files) { ... }); // tests record the call instead
//
// The default asks org.freedesktop.FileManager1.ShowItems on the session bus
// (asynchronously); when no file manager answers, the folder of the first
// file opens in its default application. GUI thread only.
//
//   revealFolder(archivePath);                // a window showing the folder
//
// revealFolder asks ShowFolders with the folder's file URI, falling back to
// opening the folder in its default application; no shell sees the path.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <vector>

namespace pimo::ui {

using FileRevealHandler = std::function<void(const std::vector<QUrl>& files)>;
// Replaces the revealer; an empty handler restores the desktop's.
void setFileRevealer(FileRevealHandler handler);
void revealFiles(const std::vector<QUrl>& files);

using FolderRevealHandler = std::function<void(const QUrl& folder)>;
// Replaces the folder revealer; an empty handler restores the desktop's.
void setFolderRevealer(FolderRevealHandler handler);
void revealFolder(const QString& path);

}  // namespace pimo::ui
