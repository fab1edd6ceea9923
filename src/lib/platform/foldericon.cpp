// GLib's headers name members "signals", which Qt defines as a macro: they
// come first.
#include <gio/gio.h>

#include "foldericon.h"

#include "linefile.h"

#include <QByteArrayList>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace platform {

namespace {

// The part before "::" is the attribute's namespace, the one gioMetadataWritable looks up.
const char kCustomIcon[] = "metadata::custom-icon";
const QByteArray kGroup = QByteArrayLiteral("[Desktop Entry]");
const QByteArray kIconKey = QByteArrayLiteral("Icon");

// A folder's settings file is a few lines; a far larger one is not ours to
// rewrite.
constexpr qint64 kMaxSettingsBytes = 1024 * 1024;

// Holds one GFile reference for a scope, so early returns release it too. Copying is disabled
// because two holders would drop the same reference twice. Creating the GFile does no I/O; a bad
// path only shows in the calls that use it.
struct GFileHolder
{
    explicit GFileHolder(const QString &path)
        : file(g_file_new_for_path(QFile::encodeName(path).constData()))
    {
    }
    ~GFileHolder() { g_object_unref(file); }
    GFileHolder(const GFileHolder &) = delete;
    GFileHolder &operator=(const GFileHolder &) = delete;
    GFile *file;
};

// Takes over the error and frees it, so a caller must not touch it afterwards.
void logGError(const char *what, const QString &folder, GError *error)
{
    if (!error)
        return;
    qDebug() << what << folder << "domain" << g_quark_to_string(error->domain) << "code" << error->code
             << error->message;
    g_error_free(error);
}

QString settingsPath(const QString &folder)
{
    return folder + QLatin1Char('/') + folderSettingsFileName();
}

// Desktop-entry values escape the backslash and the line breaks.
QByteArray escaped(const QString &value)
{
    // Working byte by byte is sound in UTF-8: the characters escaped here are ASCII, and their
    // bytes never occur inside a longer sequence.
    QByteArray out;
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escaped, and also reads "\s" as a space, which escaped does not write. An unknown escape
// loses its backslash, so "\x" gives "x".
QString unescaped(const QByteArray &value)
{
    QByteArray out;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const char next = value.at(++i);
        switch (next) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 's':
            out += ' ';
            break;
        default:
            out += next;
        }
    }
    return QString::fromUtf8(out);
}

bool isGroupLine(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    return trimmed.startsWith('[') && trimmed.endsWith(']');
}

// The value of "Icon=" when the line is that key; a null array otherwise.
QByteArray iconValue(const QByteArray &line)
{
    // The whole key must match, so a translated "Icon[de]=x" is not taken for the icon.
    const int equals = line.indexOf('=');
    if (equals < 0 || line.left(equals).trimmed() != kIconKey)
        return QByteArray();
    const QByteArray value = line.mid(equals + 1).trimmed();
    // Callers use isNull to tell other lines from an Icon line, so "Icon=" without a value must
    // give an empty array that is not null.
    return value.isNull() ? QByteArray("") : value;
}

// ok with exists false means there is no file yet and one may be created. ok false means the file
// must be left alone.
struct SettingsFile
{
    QByteArrayList lines;
    bool exists = false;
    bool ok = false;
};

SettingsFile readSettings(const QString &folder)
{
    SettingsFile result;
    const QString path = settingsPath(folder);
    // exists() follows links, so a dangling link would pass for a missing file if isSymLink were
    // not asked as well.
    const QFileInfo info(path);
    // A link or a folder of that name is not a settings file we made or may change.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return result;
    if (!info.exists()) {
        result.ok = true;
        return result;
    }
    result.exists = true;
    result.ok = platform::readLines(path, kMaxSettingsBytes, &result.lines) == platform::LineFileRead::Read;
    return result;
}

bool writeSettings(const QString &folder, const QByteArrayList &lines)
{
    return platform::writeLines(settingsPath(folder), lines);
}

// The lines of the desktop-entry group, as [first, end) of the list; first is
// -1 when the group is missing.
QPair<int, int> groupRange(const QByteArrayList &lines)
{
    // Only the first matching group counts, and the next bracketed line ends it: "[A]", "x",
    // "[Desktop Entry]", "Icon=i", "[B]" gives {2, 4}.
    int first = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (!isGroupLine(lines.at(i)))
            continue;
        if (first >= 0)
            return { first, i };
        if (lines.at(i).trimmed() == kGroup)
            first = i;
    }
    return { first, lines.size() };
}

// Edits the Icon key in place and keeps the other keys and groups as they were read. Settings that
// could not be read are refused, since writing them back would lose their content.
bool setSettingsIcon(const QString &folder, const QString &iconFile)
{
    SettingsFile settings = readSettings(folder);
    if (!settings.ok)
        return false;
    const QByteArray entry = kIconKey + '=' + escaped(iconFile);
    const QPair<int, int> group = groupRange(settings.lines);
    if (group.first < 0) {
        // The blank line sets the new group apart from earlier content; clearSettingsIcon takes it
        // away again with the group.
        if (!settings.lines.isEmpty() && !settings.lines.last().trimmed().isEmpty())
            settings.lines.append(QByteArray());
        settings.lines << kGroup << entry;
    } else {
        int at = -1;
        int end = group.second;
        // The first Icon line is kept for the new value and later ones are dropped. A removal
        // moves the following lines up by one, so i steps back and end shrinks; otherwise the next
        // line would be skipped and the loop would run into the following group.
        for (int i = group.first + 1; i < end; ++i) {
            if (iconValue(settings.lines.at(i)).isNull())
                continue;
            if (at < 0) {
                at = i;
            } else {
                settings.lines.removeAt(i--);
                --end;
            }
        }
        if (at >= 0) {
            // When the kept line already holds this value nothing is written, and the file's
            // modification time stays.
            if (settings.lines.at(at) == entry)
                return true;
            settings.lines[at] = entry;
        } else {
            settings.lines.insert(group.first + 1, entry);
        }
    }
    return writeSettings(folder, settings.lines);
}

// True means there is nothing left to take off, so a missing file, group or key counts as success
// as well.
bool clearSettingsIcon(const QString &folder)
{
    SettingsFile settings = readSettings(folder);
    if (!settings.ok) {
        // A link or folder of that name holds no icon of ours; a file we
        // cannot read may.
        const QFileInfo info(settingsPath(folder));
        return info.isSymLink() || !info.isFile();
    }
    const QPair<int, int> group = groupRange(settings.lines);
    if (group.first < 0)
        return true;
    bool removed = false;
    int end = group.second;
    for (int i = group.first + 1; i < end; ++i) {
        if (!iconValue(settings.lines.at(i)).isNull()) {
            settings.lines.removeAt(i--);
            --end;
            removed = true;
        }
    }
    // Leaving here keeps a file without an icon untouched; going on could delete a group, or the
    // whole file, that was merely empty already.
    if (!removed)
        return true;
    // A group that held only the icon goes, with the blank line put before it.
    bool emptyGroup = true;
    for (int i = group.first + 1; i < end; ++i)
        emptyGroup = emptyGroup && settings.lines.at(i).trimmed().isEmpty();
    if (emptyGroup) {
        int first = group.first;
        if (first > 0 && settings.lines.at(first - 1).trimmed().isEmpty())
            --first;
        settings.lines.erase(settings.lines.begin() + first, settings.lines.begin() + end);
    }
    // An empty list counts as blank too, so a file that held nothing but the icon is deleted. If
    // the removal fails because the file is already gone, that is still success.
    bool blank = true;
    for (const QByteArray &line : settings.lines)
        blank = blank && line.trimmed().isEmpty();
    if (blank)
        return QFile::remove(settingsPath(folder)) || !QFileInfo::exists(settingsPath(folder));
    return writeSettings(folder, settings.lines);
}

QString settingsIcon(const QString &folder)
{
    const SettingsFile settings = readSettings(folder);
    if (!settings.ok)
        return QString();
    const QPair<int, int> group = groupRange(settings.lines);
    if (group.first < 0)
        return QString();
    // An Icon line without a value is passed over, so a later one in the group can still supply
    // the icon.
    for (int i = group.first + 1; i < group.second; ++i) {
        const QByteArray value = iconValue(settings.lines.at(i));
        if (!value.isEmpty())
            return unescaped(value);
    }
    return QString();
}

} // namespace

QString folderSettingsFileName()
{
    return QStringLiteral(".directory");
}

bool setGioCustomIcon(const QString &folder, const QString &iconFile)
{
    GFileHolder holder(folder);
    const QByteArray uri = QUrl::fromLocalFile(iconFile).toEncoded();
    GError *error = nullptr;
    const bool ok = g_file_set_attribute_string(
        holder.file, kCustomIcon, uri.constData(), G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (!ok)
        logGError("No custom icon metadata for", folder, error);
    return ok;
}

bool clearGioCustomIcon(const QString &folder)
{
    // Where no metadata store is reachable there is no icon to take off either.
    if (gioCustomIcon(folder).isEmpty())
        return true;
    GFileHolder holder(folder);
    GError *error = nullptr;
    // The invalid type with a null value is how GIO unsets an attribute.
    const bool ok = g_file_set_attribute(holder.file, kCustomIcon, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (!ok)
        logGError("Cannot clear the custom icon metadata of", folder, error);
    return ok;
}

QString gioCustomIcon(const QString &folder)
{
    GFileHolder holder(folder);
    GError *error = nullptr;
    GFileInfo *info = g_file_query_info(holder.file, kCustomIcon, G_FILE_QUERY_INFO_NONE, nullptr, &error);
    // A failed query reads as "no icon" and is not logged; clearGioCustomIcon relies on this to
    // succeed where metadata is unavailable.
    if (!info) {
        g_clear_error(&error);
        return QString();
    }
    QString icon;
    // The string belongs to info, so it is converted before info is released. A value that is not
    // a local file URL is returned unchanged.
    if (const char *value = g_file_info_get_attribute_string(info, kCustomIcon)) {
        const QUrl url = QUrl::fromEncoded(QByteArray(value));
        icon = url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(value);
    }
    g_object_unref(info);
    return icon;
}

bool gioMetadataWritable(const QString &folder)
{
    GFileHolder holder(folder);
    GError *error = nullptr;
    GFileAttributeInfoList *spaces = g_file_query_writable_namespaces(holder.file, nullptr, &error);
    if (!spaces) {
        g_clear_error(&error);
        return false;
    }
    // The entry found belongs to the list, so only its presence is noted before the list is
    // released.
    const bool writable = g_file_attribute_info_list_lookup(spaces, "metadata") != nullptr;
    g_file_attribute_info_list_unref(spaces);
    return writable;
}

bool storeFolderIcon(const QString &folder, const QString &iconFile)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // A file manager shows an icon it cannot load as a broken one, in place
    // of the folder's own.
    if (!QFileInfo(iconFile).isFile()) {
        qDebug() << "No icon file" << iconFile << "for" << folder;
        return false;
    }
    // Both stores are written before the results are joined, because a direct || would skip the
    // second after a success. One success is enough.
    const bool kde = setSettingsIcon(folder, iconFile);
    const bool gio = setGioCustomIcon(folder, iconFile);
    if (!kde)
        qDebug() << "Cannot write the icon into" << settingsPath(folder);
    return kde || gio;
}

bool removeFolderIcon(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // Both stores are cleared even if the first fails. Unlike storing, this needs both to succeed,
    // since an icon left in either would still be found by storedFolderIcon.
    const bool kde = clearSettingsIcon(folder);
    const bool gio = clearGioCustomIcon(folder);
    return kde && gio;
}

QString storedFolderIcon(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    // The metadata takes precedence; the settings file is read only when the metadata gives no
    // icon.
    const QString icon = gioCustomIcon(folder);
    return icon.isEmpty() ? settingsIcon(folder) : icon;
}

bool hasFolderIcon(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // A missing settings file counts as usable, because one could be created; a link or an
    // unreadable file does not.
    const bool kdeUsable = readSettings(folder).ok;
    const bool kdeHas = !settingsIcon(folder).isEmpty();
    const bool gioHas = !gioCustomIcon(folder).isEmpty();
    if (!kdeHas && !gioHas)
        return false;
    // Each store must hold an icon unless it cannot be used. An icon in the metadata alone thus
    // gives false while the settings file is readable or missing, but true when that file is a
    // link. The two icons are not compared with each other.
    return (kdeHas || !kdeUsable) && (gioHas || !gioMetadataWritable(folder));
}

} // namespace platform
