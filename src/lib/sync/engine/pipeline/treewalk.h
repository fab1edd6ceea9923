#pragma once

#include <QFileInfo>
#include <QString>

#include <functional>

// Walks the tree below a folder, each folder before its contents, in the
// order the file system lists them; hidden entries count, links and "."
// and ".." do not. Stops with false when the visitor refuses an entry.
bool visitTree(const QString &folder, const std::function<bool(const QFileInfo &)> &visitor);
