#pragma once

#include <QString>

// The private folder of the service, which holds its log and its pid file.
// The service may run as root with a HOME that a user controls, so nothing
// here follows a link: a planted one would turn a log line or the pid file
// into a write of some other file.
class ServiceFolder
{
public:
    static QString path();

    // A descriptor of the folder, made mode 0700 when missing and closed to
    // everybody else when not; -1 with errno when it is no folder of ours
    // (ELOOP or ENOTDIR for a link, EPERM for somebody else's).
    static int open(bool create);

    // A file of the folder, opened with flags (O_CREAT makes it mode 0600),
    // never through a link; -1 with errno when it is no plain file of ours
    // with a single name (a hard link could name any file of the system).
    static int openFile(const QString &name, int flags, bool createFolder);

    // Whether name in the folder is still the file open at fd (not removed
    // or replaced since it was opened).
    static bool stillNames(const QString &name, int fd);
    // Removes name from the folder, never following a link.
    static void remove(const QString &name);

    // What an errno of the two calls above means for the user.
    static QString problem(const QString &name, int error);
};
