/*
 * Holds the settings of one synced folder, turns them into JSON and back, and keeps them in a
 * state file inside the local root. save() writes that file; loadMatching() reads it through
 * load() and accepts it only if it names the same folder, account and remote root. Translating
 * between local and remote paths is left to the path map.
 */
#include "config/syncdata.h"

#include "filesystem.h"
#include "logger.h"
#include "pathcase.h"
#include "push/jsonkeys.h"
#include "wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HSD"));
    return logger;
}

// These names are the format of the stored file. With a changed name, existing files would read
// back an empty value, and load() refuses a file without user name, remote or local path.
const QString kRemote = QStringLiteral("remote");
const QString kLocal = QStringLiteral("local");
const QString kUsername = QStringLiteral("username");
const QString kAppdata = QStringLiteral("appdata");
const QString kDatabasepath = QStringLiteral("databasepath");

} // namespace

syncdata::syncdata(const QString &remote, const QString &local, const QString &username,
    const QString &appdata, const QString &databasepath)
    : remote(remote)
    , local(local)
    , username(username)
    , appdata(appdata)
    , databasepath(databasepath)
{
}

QJsonObject syncdata::toJsonObject() const
{
    return QJsonObject { { kAppdata, appdata }, { kDatabasepath, databasepath }, { kLocal, local },
        { kRemote, remote }, { kUsername, username } };
}

QByteArray syncdata::toJson() const
{
    return QJsonDocument(toJsonObject()).toJson(QJsonDocument::Indented);
}

// Does not report errors: text that is no JSON object gives an object with five empty strings, and
// the pointer is not null. Judging the content is up to load().
std::shared_ptr<syncdata> syncdata::fromJson(const QByteArray &bytes)
{
    QByteArray text = bytes;
    // Editors on Windows like to put a byte order mark in front.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // We never write a key twice; Qt's reader leaks for each repeat.
    const QJsonObject object = HNote::repeatsKeys(text) ? QJsonObject() : QJsonDocument::fromJson(text).object();
    // A missing member and one that is not a string both come out as an empty string.
    auto member = [&object](const QString &key) { return object.value(key).toString(QString()); };
    return std::make_shared<syncdata>(
        member(kRemote), member(kLocal), member(kUsername), member(kAppdata), member(kDatabasepath));
}

bool syncdata::save(const QString &path) const
{
    QString error;
    if (!platform::writeWholeFile(path, toJson(), &error)) {
        log().warn(QStringLiteral("Unable to create/truncate %1").arg(path));
        log().warn(QStringLiteral("The state file stays as it was: %1").arg(error));
        return false;
    }
    // Hiding the file is a nicety; the save counts as done even if it fails.
    if (setHiddenAttribute(path))
        log().trace(QStringLiteral("set local syncdata state to hidden"));
    else
        log().trace(QStringLiteral("unable to set hidden"));
    return true;
}

// Gives nothing for a missing, oversized or incomplete file, so a caller that gets a value has the
// three fields that loadMatching() compares.
std::optional<std::shared_ptr<syncdata>> syncdata::load(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() > MaxStateFileSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file may have grown since its size was checked. Reading one byte past the limit tells a
    // file of exactly the limit, which is accepted, from a longer one.
    const QByteArray bytes = file.read(MaxStateFileSize + 1);
    file.close();
    if (bytes.size() > MaxStateFileSize)
        return std::nullopt;
    std::shared_ptr<syncdata> data = fromJson(bytes);
    // The other two fields may be empty; they are not needed to recognise the folder.
    if (data->username.isEmpty() || data->remote.isEmpty() || data->local.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<std::shared_ptr<syncdata>> syncdata::loadMatching(const syncdata &settings)
{
    const QString path = settings.statePath();
    const auto found = load(path);
    if (!found)
        return std::nullopt;
    const syncdata &file = **found;
    const QString folder = SyncPathMap::trimmedRoot(settings.local);
    // Both roots are trimmed on both sides before comparing, so a difference that trimming removes
    // does not count. Local paths go through samePath(), while user name and remote root must
    // match exactly.
    if (!platform::samePath(SyncPathMap::trimmedRoot(file.local), folder)
        || file.username != settings.username
        || SyncPathMap::trimmedRoot(file.remote) != SyncPathMap::trimmedRoot(settings.remote)) {
        log().warn(
            QStringLiteral("Not using sync state %1: it names %2 for %3 in %4, not this folder and account")
                .arg(path, file.remote, file.username, file.local));
        return std::nullopt;
    }
    // The file serves only as proof. The result is a copy of the caller's settings, so the appdata
    // and database paths in the file are not used.
    return std::make_shared<syncdata>(settings);
}

// The file lies in the synced folder itself, so it travels with the folder, and the stored local
// path shows whether it still belongs there.
QString syncdata::statePath() const
{
    return local + QStringLiteral("/.harvoboxsyncstate");
}

QString syncdata::localPathFor(const QString &remotePath) const
{
    return pathMap().localPathFor(remotePath);
}

QString syncdata::remotePathFor(const QString &localPath) const
{
    return pathMap().remotePathFor(localPath);
}

} // namespace HSync
