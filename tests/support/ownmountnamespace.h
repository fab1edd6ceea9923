#pragma once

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

} // namespace testmounts
