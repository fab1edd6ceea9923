/*
 * Keeps the key pairs of the channel in one small text file, four lines in a fixed order, that
 * both programs read. ChannelKeys::load checks the folder, then tries to read the file; only if
 * none exists and create is set does it make one and read it back. Each step reports failure as
 * false with a text in problem, and load turns that into an empty, invalid key set.
 */
#include "channelkeys.h"

#include <QDir>
#include <QStandardPaths>

#include <zmq.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVss {

namespace {

// Z85 writes 4 bytes as 5 characters, so a 32-byte CURVE key takes 40; the buffers below add one
// for the closing zero.
constexpr int z85KeyLength = 40;
// A file made here has 4 * 41 = 164 bytes; the limit keeps a wrong file from being read into
// memory.
constexpr qint64 maxKeyFileSize = 1024;

QByteArray fileName()
{
    return QFile::encodeName(ChannelKeys::folder() + QStringLiteral("/channel.keys"));
}

// Returns false so that callers can report and leave in one expression; problem may be null.
bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

// The folder must be ours and closed to everybody else, else someone could
// swap the key file under us.
bool checkFolder(bool create, QString *problem)
{
    const QByteArray path = QFile::encodeName(ChannelKeys::folder());
    // An existing folder is no error here, since the checks below decide whether it is acceptable.
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(
            problem, QStringLiteral("cannot create %1 (errno %2)").arg(ChannelKeys::folder()).arg(errno));
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0)
        return fail(problem, QStringLiteral("%1 is missing").arg(ChannelKeys::folder()));
    // Because of lstat, a symbolic link fails the folder test even if it points to a good folder.
    // Mode 0750 & 077 leaves 050 and is refused, 0700 leaves 0.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(
            problem, QStringLiteral("%1 is not a private folder of this user").arg(ChannelKeys::folder()));
    return true;
}

ChannelKeys parse(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    ChannelKeys keys;
    // The newline after the last key makes a fifth, empty part, so a complete file splits into
    // five; parts after the fourth are ignored.
    if (lines.size() < 4)
        return keys;
    keys.serverPublic = lines.at(0);
    keys.serverSecret = lines.at(1);
    keys.clientPublic = lines.at(2);
    keys.clientSecret = lines.at(3);
    return keys.isValid() ? keys : ChannelKeys();
}

bool readKeys(ChannelKeys *keys, QString *problem)
{
    const int fd = ::open(fileName().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(problem, QStringLiteral("no key file (errno %1)").arg(errno));
    struct stat st = {};
    QByteArray text;
    // The checks use the open descriptor, not the path, so the file examined is the very one that
    // is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0 && st.st_size <= maxKeyFileSize;
    if (ok) {
        text.resize(int(st.st_size));
        ok = ::read(fd, text.data(), size_t(text.size())) == st.st_size;
    }
    ::close(fd);
    if (!ok)
        return fail(problem, QStringLiteral("the key file is not a private file of this user"));
    *keys = parse(text);
    return keys->isValid() || fail(problem, QStringLiteral("the key file is damaged"));
}

// Does not hand out the keys it made: if the other program's file won, those are not the ones in
// use, so the caller must read the file.
bool makeKeys(QString *problem)
{
    char serverPublic[z85KeyLength + 1], serverSecret[z85KeyLength + 1];
    char clientPublic[z85KeyLength + 1], clientSecret[z85KeyLength + 1];
    if (zmq_curve_keypair(serverPublic, serverSecret) != 0
        || zmq_curve_keypair(clientPublic, clientSecret) != 0)
        return fail(problem, QStringLiteral("no key pair (errno %1)").arg(zmq_errno()));
    QByteArray text;
    // The order must match the one in parse.
    for (const char *key : { serverPublic, serverSecret, clientPublic, clientSecret })
        text.append(key).append('\n');

    // Written whole under a private name, then linked into place: the other
    // program may be making its own at the same moment, and the first wins.
    const QByteArray temporary = fileName() + ".tmp" + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    // Mode 0600 is what readKeys demands later; O_EXCL refuses a file that appeared after the
    // unlink.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(problem, QStringLiteral("cannot write the key file (errno %1)").arg(errno));
    const bool written
        = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike a rename, link never replaces an existing file, and EEXIST counts as success because
    // the other program's keys serve as well.
    const bool linked
        = written && (::link(temporary.constData(), fileName().constData()) == 0 || errno == EEXIST);
    ::unlink(temporary.constData());
    return linked || fail(problem, QStringLiteral("cannot write the key file"));
}

} // namespace

// Checks lengths only, not the characters; a default-constructed set is invalid.
bool ChannelKeys::isValid() const
{
    for (const QByteArray *key : { &serverPublic, &serverSecret, &clientPublic, &clientSecret }) {
        if (key->size() != z85KeyLength)
            return false;
    }
    return true;
}

QString ChannelKeys::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/HarvoVSS");
}

ChannelKeys ChannelKeys::load(bool create, QString *problem)
{
    ChannelKeys keys;
    // The mkdir in checkFolder makes only the last folder, so its parents must exist first.
    if (create)
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    if (!checkFolder(create, problem))
        return keys;
    if (readKeys(&keys, problem))
        return keys;
    // A key file that exists but was refused or is damaged is left alone, and problem keeps the
    // reason from readKeys.
    if (!create || QFile::exists(folder() + QStringLiteral("/channel.keys")))
        return ChannelKeys();
    if (!makeKeys(problem) || !readKeys(&keys, problem))
        return ChannelKeys();
    // After making a file, problem can still hold the text of the first failed read, so success is
    // judged by isValid.
    return keys;
}

} // namespace HVss
