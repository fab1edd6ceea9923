/*
 * Keeps one sidebar entry per class id in the GTK bookmarks file. The exact line added is also
 * stored in a register of our own, which is how a later call tells our line from the user's. Setup
 * compares the two, changes the line list in memory, then saves the register and after it the
 * bookmarks; clearing finds the stored line, removes it and then forgets it. One mutex covers each
 * whole read, change and write. The platform functions at the end note the ids they are asked to
 * clear and pass them on.
 */
#include "shellfolder.h"

#include "linefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace shellutil {

namespace {

// A bookmarks file is a few hundred bytes; one far larger is not one we
// rewrite.
constexpr qint64 kMaxBookmarksBytes = 4 * 1024 * 1024;

// Must be held from reading the bookmarks to writing them, or a second thread's change in between
// would be lost. It does not hold back other programs.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// The entries we added, by class id: our own small register beside the
// program's settings.
QString registerPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        + QStringLiteral("/shellfolders.ini");
}

QString registerKey(const QUuid &classId)
{
    return QStringLiteral("bookmarks/") + classId.toString(QUuid::WithoutBraces);
}

struct Bookmarks
{
    // Meaningful only when ok is true; an empty list with ok set is a bookmarks file that is
    // missing or has no lines.
    QList<QByteArray> lines;
    bool ok = false;
};

// Writes go to the file a symbolic link names, so that a linked bookmarks
// file stays linked.
QString targetOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : path;
}

Bookmarks readBookmarks(const QString &path)
{
    Bookmarks result;
    // No file yet counts as an empty list. A link whose target is missing does not: it goes on to
    // the read, which fails, and nothing is rewritten.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        result.ok = true;
        return result;
    }
    QString error;
    switch (platform::readLines(path, kMaxBookmarksBytes, &result.lines, &error)) {
    case platform::LineFileRead::Read:
        result.ok = true;
        break;
    case platform::LineFileRead::TooLarge:
        qWarning() << "Bookmarks file too large to rewrite:" << path;
        break;
    case platform::LineFileRead::Unreadable:
        qWarning() << "Cannot read the bookmarks file" << path << error;
        break;
    }
    return result;
}

bool writeBookmarks(const QString &path, const QList<QByteArray> &lines)
{
    const QString target = targetOf(path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        qWarning() << "Cannot create the folder of the bookmarks file" << target;
        return false;
    }
    QString error;
    if (!platform::writeLines(target, lines, &error)) {
        qWarning() << "Cannot write the bookmarks file" << target << error;
        return false;
    }
    return true;
}

QString folderOf(const QByteArray &line)
{
    const int space = line.indexOf(' ');
    const QByteArray uri = (space < 0 ? line : line.left(space)).trimmed();
    const QUrl url = QUrl::fromEncoded(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return QString();
    return QDir::cleanPath(url.toLocalFile());
}

QByteArray entryFor(const QString &folder, const QString &displayName)
{
    QByteArray line = QUrl::fromLocalFile(folder).toEncoded();
    // Simplifying turns line breaks in the name into blanks, so that one entry cannot become two
    // lines. The URI has its own blanks encoded, so the first blank always starts the label.
    QString name = displayName.simplified();
    if (!name.isEmpty())
        line += ' ' + name.toUtf8();
    return line;
}

// An empty entry removes the key, which means that we own no line for this id. The sync writes at
// once, so that a failure is known before the bookmarks are touched.
bool remember(QSettings &record, const QUuid &classId, const QByteArray &entry)
{
    if (entry.isEmpty())
        record.remove(registerKey(classId));
    else
        record.setValue(registerKey(classId), QString::fromUtf8(entry));
    record.sync();
    if (record.status() == QSettings::NoError)
        return true;
    qWarning() << "Cannot remember the sidebar entry in" << record.fileName();
    return false;
}

int indexOfEntry(const QList<QByteArray> &lines, const QByteArray &entry)
{
    for (int i = 0; i < lines.size(); ++i) {
        // Works on a copy: a line ending in a carriage return still matches, and the list keeps it
        // as it was.
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == entry)
            return i;
    }
    return -1;
}

} // namespace

QString bookmarks_file_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/gtk-3.0/bookmarks");
}

bool setup_windows_shell_folder(
    const QUuid &classId, const QString & /*icon*/, const QString &folder, const QString &displayName)
{
    if (folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray entry = entryFor(clean, displayName);
    QMutexLocker lock(&fileMutex());
    const QString path = bookmarks_file_path();
    Bookmarks bookmarks = readBookmarks(path);
    if (!bookmarks.ok)
        return false;

    QSettings record(registerPath(), QSettings::IniFormat);
    const QByteArray previous = record.value(registerKey(classId)).toString().toUtf8();
    // The index of the line we added before, or -1 when there was none or someone has since edited
    // or removed it.
    const int ours = previous.isEmpty() ? -1 : indexOfEntry(bookmarks.lines, previous);
    if (ours >= 0 && previous == entry)
        return true;

    // The user's own entry of the folder stays as the user made it.
    int own = -1;
    for (int i = 0; i < bookmarks.lines.size() && own < 0; ++i) {
        // Our own line is passed over, or a mere change of label would look like an entry of the
        // user's.
        if (i != ours && folderOf(bookmarks.lines.at(i)) == clean)
            own = i;
    }
    // Stays empty when the user has an entry of the folder. The register then holds nothing for
    // this id, so a later clear cannot remove the user's line.
    QByteArray recorded;
    bool changed = true;
    if (own >= 0) {
        // Both lines would now show the same folder, so ours goes.
        if (ours >= 0)
            bookmarks.lines.removeAt(ours);
        else
            changed = false;
    } else if (ours >= 0) {
        // Our earlier entry (another folder or name) keeps its place.
        bookmarks.lines[ours] = entry;
        recorded = entry;
    } else {
        bookmarks.lines.append(entry);
        recorded = entry;
    }
    // The register is saved first: if the bookmarks were written and the register then failed, our
    // line would stay with nothing to tell it from the user's.
    if (!remember(record, classId, recorded))
        return false;
    if (changed && !writeBookmarks(path, bookmarks.lines)) {
        // The bookmarks were not replaced, so the register goes back to the line they may still
        // hold.
        remember(record, classId, previous);
        return false;
    }
    return true;
}

bool clear_windows_shell_folder(const QUuid &classId)
{
    QMutexLocker lock(&fileMutex());
    QSettings record(registerPath(), QSettings::IniFormat);
    const QByteArray entry = record.value(registerKey(classId)).toString().toUtf8();
    if (entry.isEmpty()) {
        qDebug() << "No sidebar entry to remove for" << classId;
        return false;
    }
    const QString path = bookmarks_file_path();
    Bookmarks bookmarks = readBookmarks(path);
    if (!bookmarks.ok)
        return false;
    const int ours = indexOfEntry(bookmarks.lines, entry);
    // The line may be gone already, removed or changed by the user. The file is then left alone,
    // but the register entry is still dropped and the result is false.
    if (ours >= 0) {
        bookmarks.lines.removeAt(ours);
        // Returning before the register is changed keeps the stored line, so the clear can be
        // tried again.
        if (!writeBookmarks(path, bookmarks.lines))
            return false;
    }
    record.remove(registerKey(classId));
    record.sync();
    return ours >= 0;
}

} // namespace shellutil

namespace platform {

namespace {

// Separate from the bookmarks mutex, and guards only the list of ids below.
QMutex &recordMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<QUuid> &record()
{
    static QList<QUuid> ids;
    return ids;
}

} // namespace

bool clear_shell_folder(const QUuid &classId)
{
    {
        // The id is noted before the attempt and whatever its outcome, so repeated and failed
        // clears are listed too. The inner block frees this mutex before the slower file work.
        QMutexLocker lock(&recordMutex());
        record().append(classId);
    }
    return shellutil::clear_windows_shell_folder(classId);
}

QList<QUuid> cleared_shell_folders()
{
    QMutexLocker lock(&recordMutex());
    // Returns a copy made under the lock, which later clears do not change.
    return record();
}

} // namespace platform
