/*
 * Reads one folder into a listing sorted by name, with the type of each entry and the size and
 * times of files. A failure leaves its errno in the listing next to whatever was read before it,
 * so error has to be checked before the entries are used. ASCII names go into one shared buffer;
 * others are decoded, and kept only if they encode back to the same bytes. The sort comes last and
 * compares names across both forms.
 */
#include "folderlisting.h"

#include "scanworkerlog.h"

#include <QFile>

#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using scanworker::log;

// Clamps instead of wrapping: -5 gives 0, and a time past UINT_MAX gives UINT_MAX.
uint toTime(qint64 seconds)
{
    if (seconds < 0)
        return 0;
    return seconds > qint64(UINT_MAX) ? UINT_MAX : uint(seconds);
}

bool isAscii(const char *name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return false;
    }
    return true;
}

int entryType(mode_t mode)
{
    if (S_ISREG(mode))
        return FolderListing::File;
    if (S_ISDIR(mode))
        return FolderListing::Folder;
    if (S_ISLNK(mode))
        return FolderListing::SymLink;
    return FolderListing::Other;
}

} // namespace

// Decodes one sequence at a time, so that a bad byte is escaped alone and reading goes on at the
// next one. The bytes c3 a9 give (3 << 6) | 0x29 = 0xe9 and are kept as one character; a lone ff
// is shown as \xFF.
QString FolderListing::escapedName(const QByteArray &name)
{
    QString shown;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.constData());
    const int size = name.size();
    for (int i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        int length = 0;
        uint code = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07;
        }
        // The length is checked before the following bytes are read, so a sequence cut off at the
        // end is not read past. ASCII bytes have length 0 and fall through to the branches below.
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xc0) == 0x80;
            code = (code << 6) | (bytes[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        static const uint least[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // The bytes e0 80 80 give code 0, below the 0x800 that three bytes must reach, so each of
        // them is escaped.
        valid = valid && code >= least[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        if (valid) {
            shown += QString::fromUtf8(name.constData() + i, length);
            i += length;
        } else if (lead < 0x20 || lead >= 0x7f || lead == '\\') {
            // A literal backslash turns into \x5C, so a backslash in the result is the start of an
            // escape.
            shown += QStringLiteral("\\x")
                + QString::number(lead, 16).rightJustified(2, QLatin1Char('0')).toUpper();
            ++i;
        } else {
            shown += QLatin1Char(char(lead));
            ++i;
        }
    }
    return shown;
}

FolderListing FolderListing::read(const QString &path, bool includeHidden)
{
    FolderListing listing;
    const QByteArray encoded = QFile::encodeName(path);
    DIR *dir = opendir(encoded.constData());
    if (!dir) {
        listing.error = errno;
        return listing;
    }
    const int fd = dirfd(dir);
    // Of the open folder itself, so that a mount coming or going between the
    // two calls cannot pair one file system's device with another's entries.
    struct stat self = {};
    struct stat parent = {};
    if (::fstat(fd, &self) != 0 || ::fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved before closedir, which may change errno.
        listing.error = errno;
        closedir(dir);
        return listing;
    }
    listing.device = quint64(self.st_dev);
    listing.parentDevice = quint64(parent.st_dev);
    for (;;) {
        // readdir returns null at the end as well as on failure; only errno tells them apart, and
        // readdir does not clear it.
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry) {
            listing.error = errno;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (name[0] == '.' && !includeHidden)
            continue;
        Entry item;
        const size_t length = strlen(name);
        if (isAscii(name, length)) {
            // Every locale's encoding reads ASCII alike, and back.
            item.offset = int(listing.asciiNames.size());
            item.length = int(length);
            listing.asciiNames.append(name, length);
        } else {
            const QByteArray raw(name, int(length));
            item.decoded = QFile::decodeName(raw);
            // The path is later encoded again to reach the file, so a name that comes back as
            // other bytes would lead elsewhere. A null string is refused too, since it would mark
            // the entry as ASCII.
            if (item.decoded.isNull() || QFile::encodeName(item.decoded) != raw) {
                const QString shown = escapedName(raw);
                log().warn(QStringLiteral("Skipping [%1] %2")
                               .arg(QStringLiteral("undecodable name"), path + QLatin1Char('/') + shown));
                listing.undecodable << shown;
                continue;
            }
        }
        struct statx st = {};
        // Asked relative to the open folder, and without following links, so a link is listed as a
        // link and not as its target.
        if (statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st)
            != 0) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            // Any other failure ends the reading with an error, so that an incomplete listing does
            // not pass for a whole one.
            listing.error = errno;
            break;
        }
        item.type = entryType(st.stx_mode);
        if (item.type == File) {
            item.size = qint64(st.stx_size);
            item.modified = toTime(st.stx_mtime.tv_sec);
            // Never the change time: it moves on chmod and rename.
            item.created = (st.stx_mask & STATX_BTIME) ? toTime(st.stx_btime.tv_sec) : item.modified;
        }
        listing.entries.push_back(std::move(item));
    }
    closedir(dir);
    // In the order of the names as text: ASCII bytes compare as their text does.
    const auto less = [&listing](const Entry &a, const Entry &b) {
        if (a.isAscii() && b.isAscii()) {
            // When the shared length is equal the shorter name goes first: "ab" before "abc".
            const int common = std::min(a.length, b.length);
            const int order = memcmp(
                listing.asciiNames.data() + a.offset, listing.asciiNames.data() + b.offset, size_t(common));
            return order != 0 ? order < 0 : a.length < b.length;
        }
        // Compared from the decoded name's side, so the sign is turned round here: a goes first
        // when b is greater.
        if (a.isAscii())
            return QStringView(b.decoded).compare(listing.asciiName(a)) > 0;
        if (b.isAscii())
            return QStringView(a.decoded).compare(listing.asciiName(b)) < 0;
        return a.decoded < b.decoded;
    };
    std::sort(listing.entries.begin(), listing.entries.end(), less);
    return listing;
}
