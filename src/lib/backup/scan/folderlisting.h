#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// One folder's entries as the scans need them. A folder that cannot be read
// (no permission, I/O error, a mount that went away) gives an error instead
// of an empty list, so that its recorded contents are never taken as deleted.
//
// ASCII names, nearly all of them, stay as the bytes the folder gave, in one
// buffer of the listing: a listing read on one thread and used on another
// hands over a few blocks, not one string per entry.
struct FolderListing
{
    enum EntryType { Other = 0, File = 1, Folder = 2, SymLink = 3 };

    struct Entry
    {
        int type = Other;
        qint64 size = 0;
        uint created = 0;
        uint modified = 0;
        // An ASCII name: where it lies in the listing's buffer.
        int offset = 0;
        int length = 0;
        // Any other name, decoded; null for an ASCII one.
        QString decoded;

        bool isAscii() const { return decoded.isNull(); }
    };

    // errno of the failure; 0 when the whole folder was read.
    int error = 0;
    // The file system the folder was read from (st_dev) and the one of the
    // folder above it (of "/" itself for "/"). They differ at the root of a
    // mounted file system. 0 when the folder could not be opened.
    quint64 device = 0;
    quint64 parentDevice = 0;
    // Sorted by name as text. Hidden (dot) entries only when asked for; names
    // that do not decode to text and back unchanged are left out.
    std::vector<Entry> entries;
    std::string asciiNames;
    // The names left out for want of a text form, escaped (escapedName).
    QStringList undecodable;

    // An ASCII entry's name.
    QLatin1String asciiName(const Entry &entry) const
    {
        return QLatin1String(asciiNames.data() + entry.offset, entry.length);
    }
    QString name(const Entry &entry) const
    {
        return entry.isAscii() ? QString(asciiName(entry)) : entry.decoded;
    }

    static FolderListing read(const QString &path, bool includeHidden);

    // A name as a log or a person can read it: valid UTF-8 as it is, every
    // other byte, control characters and the backslash as \xNN.
    static QString escapedName(const QByteArray &name);
};
