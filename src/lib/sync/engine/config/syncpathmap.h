#pragma once

#include <QString>

namespace HSync {

// The one checked mapping between paths on the service and local paths of
// the sync root. Remote paths arrive from the service and from files inside
// the synced folder, so each is taken only when it lies in its root: it
// equals the root or continues it after a "/", and every further component
// is a plain name (not empty, ".", "..", and without a backslash, NUL or
// control character). A refused path maps to a null string and is logged;
// callers never let a null path reach the disk.
//
// Remote paths compare case-sensitively (the service's names), local paths
// through the platform's rule (platform::samePath).
class SyncPathMap
{
public:
    SyncPathMap(const QString &remoteRoot, const QString &localRoot);

    const QString &remoteRoot() const { return m_remote; }
    const QString &localRoot() const { return m_local; }

    // Null when refused.
    QString localPathFor(const QString &remotePath) const;
    QString remotePathFor(const QString &localPath) const;

    bool containsRemote(const QString &remotePath) const;
    bool containsLocal(const QString &localPath) const;

    // The part of path below root ("" for the root itself), or a null string
    // when path is not root or inside it, or when a component below the root
    // is not a plain name.
    static QString relativePath(const QString &root, const QString &path, Qt::CaseSensitivity cs);
    // root + "/" + relative, or root alone for an empty relative path; null
    // when the joined path does not stay inside root component by component.
    static QString join(const QString &root, const QString &relative, Qt::CaseSensitivity cs);
    // A root without its trailing "/" ("/" itself stays).
    static QString trimmedRoot(const QString &root);
    // A single component the service or the disk could hold as a name.
    static bool isPlainName(const QString &name);

private:
    QString m_remote;
    QString m_local;
};

} // namespace HSync
