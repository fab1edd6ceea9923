#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <QTest>

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A test that needs its own mounts skips only where mounting is refused to
// an ordinary user; as root (CI) a refusal is a failure, never a pass. Used
// before the program under test runs, so a skip never stands for a step.
#define SKIP_UNLESS_ROOT(text)                                                                               \
    do {                                                                                                     \
        if (::geteuid() == 0)                                                                                \
            QFAIL(text);                                                                                     \
        QSKIP(text);                                                                                         \
    } while (0)

// Tests that mount file systems do it in a mount namespace of this process
// alone, made while the program's static objects are built, before any
// thread starts (threads made later share it): nothing is seen outside, and
// the mounts go with the process. Include it in one source of the test.
namespace testmounts {

struct OwnMountNamespace
{
    // Empty, or why the test cannot mount.
    QString refusal;

    OwnMountNamespace()
    {
        if (::unshare(CLONE_NEWNS) != 0) {
            refusal = QStringLiteral("no mount namespace of its own (unshare: errno %1); mounting needs root")
                          .arg(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refusal = QStringLiteral("mounts would not stay private (errno %1)").arg(errno);
    }
};

inline OwnMountNamespace ownNamespace;

// A small tmpfs of the test's own, undone when it ends.
struct SmallVolume
{
    QByteArray at;
    ~SmallVolume()
    {
        if (!at.isEmpty())
            ::umount2(at.constData(), MNT_DETACH);
    }
    // Empty, or why folder could not be mounted.
    QString mount(const QString &folder, const char *options)
    {
        if (!ownNamespace.refusal.isEmpty())
            return ownNamespace.refusal;
        const QByteArray point = QFile::encodeName(folder);
        if (::mount("harvo-test", point.constData(), "tmpfs", 0, options) != 0)
            return QStringLiteral("cannot mount a tmpfs on %1 (errno %2)").arg(folder).arg(errno);
        at = point;
        return {};
    }
};

// Fills the volume of folder to its last byte, with the file "filler".
inline bool fill(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    while (filler.write(QByteArray(64 * 1024, 'f')) > 0) { }
    while (filler.write(QByteArray(1, 'f')) > 0) { }
    return true;
}

} // namespace testmounts
