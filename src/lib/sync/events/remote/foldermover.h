#pragma once

#include "remote/foldermoveresult.h"

#include <QObject>
#include <memory>

namespace HSync {

class HIgnoreList;

// Moves a folder tree to another place file by file, when a remote move
// cannot be applied by one rename. Nothing at the target is replaced, and
// the source loses only what was moved: a file that fails to move, or that
// the walk leaves out (links), stays where it is with its folders.
class FolderMover : public QObject
{
    Q_OBJECT

public:
    FolderMover(const QString &sourceRoot, const QString &targetRoot, std::shared_ptr<HIgnoreList> ignoreList,
        QObject *parent = nullptr);

    FolderMoveResult run();

private:
    QString targetFor(const QString &path) const;
    bool moveOne(const QString &source, const QString &target);
    void fixMarker(const QString &target);

    FolderMoveResult mResult;
    std::shared_ptr<HIgnoreList> mIgnoreList;
};

} // namespace HSync
