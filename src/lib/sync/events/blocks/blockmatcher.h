#pragma once

#include <QString>

namespace HSync {

class BlockRegistry;

// Keeps blocked operations in step with new changes before the sync manager
// turns a change into an event. Sync thread only.
namespace BlockMatcher {

enum LocalChange : int {
    LocalDeleted = 0,
    LocalFileChanged = 1,
    LocalFolderMoved = 2,
    LocalFileMoved = 3,
    LocalOther = 4
};

enum RemoteChange : int {
    RemoteDeleted = 0,
    RemoteFolderRestored = 1,
    RemoteRestore = 2,
    RemoteFileChanged = 4,
    RemoteFolderMoved = 5,
    RemoteFileMoved = 6,
    RemoteOther = 7,
};

enum Result : int {
    // The change hits a blocked operation: drop it.
    Blocked = 0,
    // The change touches entries: run the matching rewrite next.
    Touches = 1,
    Proceed = 2,
};

} // namespace BlockMatcher

int blockMatcherLocal(BlockRegistry &blocks, int kind, const QString &path);
int blockMatcherModify(BlockRegistry &blocks, int kind, const QString &from, const QString &to);
int blockMatcherRemote(BlockRegistry &blocks, int kind, const QString &path);
int blockMatcherRename(BlockRegistry &blocks, int kind, const QString &from, const QString &to);

// The same on the running sync's block index; Proceed when there is none.
int blockMatcherLocal(int kind, const QString &path);
int blockMatcherModify(int kind, const QString &from, const QString &to);
int blockMatcherRemote(int kind, const QString &path);
int blockMatcherRename(int kind, const QString &from, const QString &to);

} // namespace HSync
