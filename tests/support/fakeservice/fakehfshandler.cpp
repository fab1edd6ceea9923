/*
 * Answers storage, sharing and token requests from a FakeHfsModel, as XML or raw file bytes.
 * handle() finds the route from the path segments, then checks user, headers, Bearer token and
 * query fields before one of the reply methods runs. storage() goes on to choose the operation by
 * segment count, method and query field, and outcomeReply() and errorReply() turn the model's
 * results into documents. The mutex guards only the checks and the model pointer; each request
 * works on its own shared pointer to the model.
 */
#include "fakehfshandler.h"

#include "fakeliststream.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QUrl>
#include <QUrlQuery>
#include <QXmlStreamWriter>

namespace {

// The request's path split at its "/" as sent, each segment then decoded, so
// that an encoded "/" stays inside its segment.
QStringList rawSegments(const FakeRequest &request)
{
    // Works on the raw target because a split after decoding could not tell "%2F" from a
    // separator: "/hfs/u/D/a%2Fb?mode=bin" gives "hfs", "u", "D" and "a/b".
    QByteArray target = request.target;
    // A client talking through a proxy sends the whole URL. Without scheme and host it starts at
    // the same "/" as a plain target.
    if (target.startsWith("http://") || target.startsWith("https://"))
        target = QUrl::fromEncoded(target).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    const int question = target.indexOf('?');
    if (question >= 0)
        target.truncate(question);
    QStringList segments;
    const QList<QByteArray> parts = target.split('/');
    // Starts at 1 because the text before the leading "/" is an empty part. A trailing "/" does
    // leave an empty last segment, which storage() relies on.
    for (int i = 1; i < parts.size(); ++i)
        segments << QUrl::fromPercentEncoding(parts.at(i));
    return segments;
}

QString serviceDate(const QDateTime &time)
{
    // The "-" before the T is part of this format, so the text is not plain ISO 8601. The time is
    // turned to UTC first because the Z is written as fixed text.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
}

// What the service makes of an image it stores: a JPEG scaled to fit the
// size class ("WS" small, "WL" large); nothing for bytes that are no image.
QByteArray thumbnailOf(const QByteArray &content, const QString &sizeClass)
{
    if (content.isEmpty())
        return QByteArray();
    QImage image;
    if (!image.loadFromData(content))
        return QByteArray();
    // Every class but "WL" gets the small edge; storage() turns unknown classes away itself. With
    // "WL" an image of 1600x800 becomes 800x400, and one of 100x50 keeps its size, as nothing is
    // enlarged.
    const int edge = sizeClass == QLatin1String("WL") ? 800 : 200;
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so the image is brought to an opaque format before it is saved.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 85))
        return QByteArray();
    return jpeg;
}

QString joinPath(const QStringList &segments)
{
    // No segments give the empty string, which stands for the backup folder's root throughout this
    // code; "a" and "b" give "/a/b".
    return segments.isEmpty() ? QString() : QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a". "/a" has its only slash at 0 and gives the empty root path, as does text
    // without a slash.
    return slash <= 0 ? QString() : path.left(slash);
}

// The account-level path of a backup folder's entry: "/user/device/folder/path".
QString accountPath(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path)
{
    // path is empty or starts with "/", so it is added without a separator. The three names are
    // filled in by one arg() call, so a "%1" inside a name is left as it is.
    return QStringLiteral("/%1/%2/%3").arg(user, device, mountpoint) + path;
}

// Writes one complete file element, the shared form for entry documents, listings, searches and
// changed files. path is relative to the backup folder and starts with "/".
void writeFile(QXmlStreamWriter &w, const QString &user, const QString &device, const QString &mountpoint,
    const QString &path, const FakeHfsModel::Entry &entry)
{
    w.writeStartElement(QStringLiteral("file"));
    w.writeAttribute(QStringLiteral("name"), path.section(QLatin1Char('/'), -1));
    w.writeAttribute(QStringLiteral("uuid"), entry.uuid);
    if (entry.deleted)
        w.writeAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
    w.writeTextElement(QStringLiteral("path"), accountPath(user, device, mountpoint, parentOf(path)));
    w.writeTextElement(QStringLiteral("abspath"), accountPath(user, device, mountpoint, path));
    if (!entry.publicSharePath.isEmpty())
        w.writeTextElement(QStringLiteral("publicSharePath"), entry.publicSharePath);
    // Revisions are held oldest first, and the last one is the current one: of three, indexes 0
    // and 1 become "revision" and index 2 "currentRevision".
    for (int i = 0; i < entry.revisions.size(); ++i) {
        const FakeHfsModel::Revision &r = entry.revisions.at(i);
        w.writeStartElement(
            i + 1 == entry.revisions.size() ? QStringLiteral("currentRevision") : QStringLiteral("revision"));
        w.writeTextElement(QStringLiteral("number"), QString::number(r.number));
        w.writeTextElement(
            QStringLiteral("state"), r.complete ? QStringLiteral("COMPLETED") : QStringLiteral("UPLOADING"));
        w.writeTextElement(QStringLiteral("size"), QString::number(r.size));
        w.writeTextElement(QStringLiteral("md5"), r.md5);
        // Times the model does not have are left out, since formatting an invalid time would give
        // an empty element.
        if (r.created.isValid())
            w.writeTextElement(QStringLiteral("created"), serviceDate(r.created));
        if (r.modified.isValid())
            w.writeTextElement(QStringLiteral("modified"), serviceDate(r.modified));
        if (!r.mime.isEmpty())
            w.writeTextElement(QStringLiteral("mime"), r.mime);
        if (r.updated.isValid())
            w.writeTextElement(QStringLiteral("updated"), serviceDate(r.updated));
        w.writeEndElement();
    }
    w.writeEndElement();
}

// An empty path means the backup folder itself: it is then named after the mountpoint, and its
// parent is the device, "/user/device".
void writeFolder(QXmlStreamWriter &w, const QString &user, const QString &device, const QString &mountpoint,
    const QString &path, bool deleted)
{
    w.writeStartElement(QStringLiteral("folder"));
    w.writeAttribute(
        QStringLiteral("name"), path.isEmpty() ? mountpoint : path.section(QLatin1Char('/'), -1));
    if (deleted)
        w.writeAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
    w.writeTextElement(QStringLiteral("path"),
        path.isEmpty() ? QStringLiteral("/%1/%2").arg(user, device)
                       : accountPath(user, device, mountpoint, parentOf(path)));
    w.writeTextElement(QStringLiteral("abspath"), accountPath(user, device, mountpoint, path));
    w.writeEndElement();
}

void writeMountpoint(
    QXmlStreamWriter &w, const QString &user, const QString &device, const QString &name, bool deleted)
{
    w.writeStartElement(QStringLiteral("mountPoint"));
    w.writeTextElement(QStringLiteral("name"), name);
    // Deletion is an empty child element here, whereas files and folders carry it as an attribute.
    if (deleted)
        w.writeEmptyElement(QStringLiteral("deleted"));
    w.writeTextElement(QStringLiteral("path"), QStringLiteral("/%1/%2").arg(user, device));
    w.writeTextElement(QStringLiteral("abspath"), QStringLiteral("/%1/%2/%3").arg(user, device, name));
    w.writeTextElement(QStringLiteral("device"), device);
    w.writeTextElement(QStringLiteral("user"), user);
    w.writeEndElement();
}

// Writes attributes only, so it must be called straight after writeStartElement(), before any
// child or text closes the start tag. The caller ends the element.
void writeShare(QXmlStreamWriter &w, const FakeHfsModel::Share &share)
{
    w.writeAttribute(QStringLiteral("uuid"), share.uuid);
    w.writeAttribute(QStringLiteral("status"), QStringLiteral("ACTIVE"));
    w.writeAttribute(QStringLiteral("title"), share.title);
    w.writeAttribute(QStringLiteral("owner"), share.owner);
    w.writeAttribute(QStringLiteral("path"), share.path);
}

// The first query field that is not among the allowed ones.
QString unknownField(const FakeRequest &request, std::initializer_list<const char *> allowed)
{
    // Only names are compared, with case, so an allowed field may be repeated or hold any value.
    // An empty result means that nothing unknown was found.
    for (const auto &item : request.query.queryItems()) {
        bool known = false;
        for (const char *name : allowed)
            known = known || item.first == QLatin1String(name);
        if (!known)
            return item.first;
    }
    return QString();
}

QString changeLogDate(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
}

// Every file below path, newest revision first, as the change log lists them.
void writeChangeLog(QXmlStreamWriter &w, FakeHfsModel &model, const QString &user, const QString &device,
    const QString &mountpoint, const QString &path)
{
    const FakeHfsModel::Listing listing = model.list(user, device, mountpoint, path);
    for (const auto &item : listing.entries) {
        if (item.second.folder) {
            // item.first is already the path from the backup folder's root, so it is passed on as
            // it is. Folders write no element of their own: files of all depths end up side by
            // side.
            writeChangeLog(w, model, user, device, mountpoint, item.first);
            continue;
        }
        w.writeStartElement(QStringLiteral("file"));
        w.writeAttribute(QStringLiteral("name"), item.first.section(QLatin1Char('/'), -1));
        if (item.second.deleted)
            w.writeAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
        w.writeTextElement(
            QStringLiteral("path"), accountPath(user, device, mountpoint, parentOf(item.first)));
        // Runs backwards because the model keeps the newest revision last. An unfinished one is
        // "INCOMPLETE" here but "UPLOADING" in writeFile().
        for (int i = item.second.revisions.size() - 1; i >= 0; --i) {
            const FakeHfsModel::Revision &r = item.second.revisions.at(i);
            w.writeStartElement(QStringLiteral("revision"));
            w.writeTextElement(QStringLiteral("number"), QString::number(r.number));
            w.writeTextElement(QStringLiteral("state"),
                r.complete ? QStringLiteral("COMPLETED") : QStringLiteral("INCOMPLETE"));
            w.writeTextElement(QStringLiteral("size"), QString::number(r.size));
            if (r.modified.isValid())
                w.writeTextElement(QStringLiteral("modified"), changeLogDate(r.modified));
            if (r.created.isValid())
                w.writeTextElement(QStringLiteral("created"), changeLogDate(r.created));
            if (!r.mime.isEmpty())
                w.writeTextElement(QStringLiteral("mime"), r.mime);
            w.writeTextElement(QStringLiteral("md5"), r.md5);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
}

} // namespace

// A null model is allowed: handle() then takes no request until setModel() supplies one.
FakeHfsHandler::FakeHfsHandler(std::shared_ptr<FakeHfsModel> model)
    : m_model(std::move(model))
{
}

void FakeHfsHandler::setChecks(Checks checks)
{
    QMutexLocker lock(&m_mutex);
    m_checks = checks;
}

FakeHfsHandler::Checks FakeHfsHandler::checks() const
{
    QMutexLocker lock(&m_mutex);
    return m_checks;
}

// The headers every request of the client's task family carries; the older
// token is asked for with the User-Agent and the Bearer token only.
bool FakeHfsHandler::refuse(const FakeRequest &request, bool taskHeaders, FakeReply *reply) const
{
    // Read once, so that a setChecks() from elsewhere cannot change the rules halfway through this
    // method.
    const Checks on = checks();
    QString missing;
    if (on & ClientHeaders) {
        const QByteArray base64 = request.header("X-Hfs-DeviceName-Base64");
        // With this option a stray character makes the result false instead of being skipped. An
        // empty value still decodes, so the header's presence is asked for separately below.
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        bool numericId = false;
        // Missing text, letters or a negative number leave numericId false.
        request.header("X-ID").toULongLong(&numericId);
        // Only the first bad header is named in the answer. The User-Agent is wanted from every
        // request, the others only with taskHeaders.
        if (!request.header("User-Agent").startsWith("Desktop_"))
            missing = QStringLiteral("User-Agent");
        else if (taskHeaders && request.header("x-hftp-version") != "2.4")
            missing = QStringLiteral("x-hftp-version");
        else if (taskHeaders && !numericId)
            missing = QStringLiteral("X-ID");
        else if (taskHeaders && (!request.hasHeader("X-Hfs-DeviceName-Base64") || !decoded))
            missing = QStringLiteral("X-Hfs-DeviceName-Base64");
    }
    // Looked at only when the headers above passed. A POST without a body needs no type, and the
    // prefix test lets a charset follow the type.
    if (missing.isEmpty() && (on & FormContentType) && request.method == "POST" && !request.body.isEmpty()
        && !request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        missing = QStringLiteral("Content-Type");
    if (missing.isEmpty())
        return false;
    *reply = errorReply(400, 400, QStringLiteral("Missing or bad header %1").arg(missing));
    return true;
}

std::shared_ptr<FakeHfsModel> FakeHfsHandler::model() const
{
    QMutexLocker lock(&m_mutex);
    // Hands out a copy of the pointer, so the caller's model stays alive even if setModel()
    // replaces it meanwhile.
    return m_model;
}

void FakeHfsHandler::setModel(std::shared_ptr<FakeHfsModel> model)
{
    QMutexLocker lock(&m_mutex);
    m_model = std::move(model);
}

// status goes into the HTTP reply and code into the body; the callers in this code pass the same
// number for both.
FakeReply FakeHfsHandler::errorReply(int status, int code, const QString &message)
{
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartElement(QStringLiteral("error"));
    w.writeTextElement(QStringLiteral("code"), QString::number(code));
    w.writeTextElement(QStringLiteral("message"), message);
    w.writeTextElement(QStringLiteral("reason"), QStringLiteral("fake"));
    w.writeTextElement(QStringLiteral("hostname"), QStringLiteral("fakehfs"));
    w.writeTextElement(QStringLiteral("x-id"), QStringLiteral("0"));
    w.writeEndElement();
    return FakeReply::xml(body, status);
}

bool FakeHfsHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    // Held until the reply is built, so that all steps of one request see the same model.
    const std::shared_ptr<FakeHfsModel> current = model();
    if (!current)
        return false;
    QStringList segments = rawSegments(request);
    // The routes below read segments 0 and 1 without a further check.
    if (segments.size() < 2)
        return false;
    // Three routes are known: "/hfs/USER/...", "/rest/webrest/USER/action/NAME" and
    // "/rest/token/USER/createToken". The user is segment 1 in the first and segment 2 in the
    // other two.
    const bool storageCall = segments.at(0) == QLatin1String("hfs");
    const bool webrest = segments.size() == 5 && segments.at(0) == QLatin1String("rest")
        && segments.at(1) == QLatin1String("webrest") && segments.at(3) == QLatin1String("action");
    const bool tokenCall = segments.size() == 4 && segments.at(0) == QLatin1String("rest")
        && segments.at(1) == QLatin1String("token") && segments.at(3) == QLatin1String("createToken");
    if (!storageCall && !webrest && !tokenCall)
        return false;
    const QString user = storageCall ? segments.at(1) : segments.at(2);
    // A user the model does not know is left to later handlers, so several accounts can be served
    // side by side. From here on the request is always answered.
    if (!current->hasUser(user))
        return false;
    // Comes before the sign-in check, so a request with both a bad header and a bad token gets
    // 400, not 401.
    if (refuse(request, !tokenCall, reply))
        return true;
    // mid(7) drops "Bearer ". Without that scheme an empty token is passed on, and the model
    // decides whether it will do.
    const QByteArray auth = request.header("Authorization");
    if (!current->acceptsToken(
            user, auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString())) {
        *reply = errorReply(401, 401, QStringLiteral("Not signed in"));
        return true;
    }
    // Token calls take no query field and sharing calls only authToken. For storage calls the
    // result is not used, because the fields allowed there depend on the operation and storage()
    // checks them itself.
    const QString field = (checks() & KnownQueryFields) ? unknownField(request,
                              tokenCall ? std::initializer_list<const char *> {}
                                        : std::initializer_list<const char *> { "authToken" })
                                                        : QString();
    if ((tokenCall || webrest) && !field.isEmpty()) {
        *reply = errorReply(400, 400, QStringLiteral("Unknown parameter %1").arg(field));
        return true;
    }
    // Has to be tested before the plain account document, which is also a GET of "/hfs/USER".
    // Other methods on that path reach storage() with no segments left and get 404.
    if (storageCall && segments.size() == 2 && request.method == "GET"
        && request.query.hasQueryItem(QStringLiteral("search"))) {
        *reply = searchReply(*current, request, user);
    } else if (storageCall && segments.size() == 2 && request.method == "GET") {
        *reply = accountDocument(*current, user);
    } else if (tokenCall) {
        QByteArray body;
        QXmlStreamWriter w(&body);
        w.writeStartElement(QStringLiteral("token"));
        w.writeTextElement(QStringLiteral("authToken"), current->legacyToken(user));
        w.writeTextElement(QStringLiteral("username"), user);
        w.writeEndElement();
        *reply = FakeReply::xml(body);
    } else if (webrest) {
        *reply = share(*current, request, user, segments.at(4));
    } else {
        *reply = storage(*current, request, user, segments.mid(2));
    }
    return true;
}

FakeReply FakeHfsHandler::accountDocument(FakeHfsModel &model, const QString &user)
{
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("user"));
    w.writeTextElement(QStringLiteral("username"), user);
    w.writeTextElement(QStringLiteral("account-type"), QStringLiteral("PERSONAL"));
    w.writeTextElement(QStringLiteral("capacity"), QStringLiteral("-1"));
    w.writeTextElement(QStringLiteral("usage"), QStringLiteral("0"));
    w.writeTextElement(QStringLiteral("max-devices"), QStringLiteral("10"));
    w.writeStartElement(QStringLiteral("devices"));
    // Lists the devices without their backup folders; those come with the device's own document
    // from outcomeReply().
    for (const QString &name : model.devices(user)) {
        const FakeHfsModel::Device d = model.device(user, name);
        w.writeStartElement(QStringLiteral("device"));
        w.writeTextElement(QStringLiteral("name"), name);
        w.writeTextElement(QStringLiteral("type"), d.type);
        w.writeTextElement(QStringLiteral("user"), user);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return FakeReply::xml(body);
}

// Turns a model result into a reply: any status but 200 becomes an error document with the model's
// message. element picks the form of the success document, and a name other than device,
// mountPoint or file is treated as a folder.
FakeReply FakeHfsHandler::outcomeReply(
    FakeHfsModel &model, const FakeHfsModel::Outcome &outcome, const QString &user, const char *element)
{
    if (outcome.status != 200)
        return errorReply(outcome.status, outcome.status, outcome.message);
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    const QLatin1String kind(element);
    if (kind == QLatin1String("device")) {
        // The device is read from the model again for its type and backup folders; the other forms
        // use only what the outcome holds.
        const FakeHfsModel::Device d = model.device(user, outcome.device);
        w.writeStartElement(QStringLiteral("device"));
        w.writeTextElement(QStringLiteral("name"), outcome.device);
        w.writeTextElement(QStringLiteral("type"), d.type);
        w.writeTextElement(QStringLiteral("user"), user);
        // Deleted backup folders are listed too, with their mark.
        for (auto it = d.mountpoints.constBegin(); it != d.mountpoints.constEnd(); ++it)
            writeMountpoint(w, user, outcome.device, it.key(), it->deleted);
        w.writeEndElement();
    } else if (kind == QLatin1String("mountPoint")) {
        writeMountpoint(w, user, outcome.device, outcome.mountpoint, outcome.deleted);
    } else if (kind == QLatin1String("file")) {
        writeFile(w, user, outcome.device, outcome.mountpoint, outcome.path, outcome.entry);
    } else {
        writeFolder(w, user, outcome.device, outcome.mountpoint, outcome.path, outcome.entry.deleted);
    }
    w.writeEndDocument();
    return FakeReply::xml(body);
}

FakeReply FakeHfsHandler::storage(
    FakeHfsModel &model, const FakeRequest &request, const QString &user, QStringList segments)
{
    // "/hfs/u/D/C:/" names the whole-drive folder "C:/".
    if (segments.size() == 3 && segments.last().isEmpty()) {
        // The segments "D", "C:" and "" become "D" and "C:/". With two segments left, the request
        // counts as one for the backup folder itself, not for a path below it.
        segments.removeLast();
        segments.last() += QLatin1Char('/');
    }
    const auto has = [&request](const char *item) { return request.query.hasQueryItem(QLatin1String(item)); };
    const bool checkFields = checks() & KnownQueryFields;
    // Answers 400 for a query field the operation does not take.
    const auto extra = [&request, checkFields](std::initializer_list<const char *> allowed, FakeReply *out) {
        // True means that *out holds the 400 and the caller must return it; otherwise *out is
        // untouched. With the check switched off nothing is refused.
        const QString field = checkFields ? unknownField(request, allowed) : QString();
        if (!field.isEmpty())
            *out = errorReply(400, 400, QStringLiteral("Unknown parameter %1").arg(field));
        return !field.isEmpty();
    };
    FakeReply refused;
    // Guards the segments.at(0) below; this is where a request such as POST "/hfs/USER" ends.
    if (segments.isEmpty())
        return errorReply(404, 404, QStringLiteral("Not found"));
    const QString device = segments.at(0);
    if (segments.size() == 1 && request.method == "GET") {
        // The device record with its backup folders.
        if (extra({}, &refused))
            return refused;
        // outcomeReply() reads the device without asking whether it exists, so an unknown name has
        // to be stopped here.
        if (!model.devices(user).contains(device))
            return errorReply(404, 404, QStringLiteral("Not found"));
        FakeHfsModel::Outcome outcome;
        outcome.device = device;
        return outcomeReply(model, outcome, user, "device");
    }
    if (segments.size() == 1) {
        if (request.method != "POST")
            return errorReply(405, 405, QStringLiteral("Not allowed"));
        // The fields come from the form body, and FullyDecoded turns their percent codes back into
        // text.
        const QUrlQuery form(QString::fromUtf8(request.body));
        const auto value = [&form](const char *key) {
            return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        };
        if (extra({}, &refused))
            return refused;
        // Only presence counts: "display_name=" with an empty value passes and goes to the model
        // as it is.
        for (const char *field : { "cid", "type", "display_name" }) {
            if (!form.hasQueryItem(QLatin1String(field)))
                return errorReply(
                    400, 400, QStringLiteral("Missing form field %1").arg(QLatin1String(field)));
        }
        return outcomeReply(model,
            model.createDevice(user, device, value("type"), value("display_name"), value("cid")), user,
            "device");
    }
    const QString mountpoint = segments.at(1);
    // Empty when the request names only the backup folder; "/hfs/u/D/F/a/b" gives "/a/b".
    const QString path = joinPath(segments.mid(2));

    // Without a mode the entry's own document is returned. Any other query field is unknown here
    // and gets 400 while that check is on.
    if (request.method == "GET" && !request.query.hasQueryItem(QStringLiteral("mode"))) {
        if (extra({}, &refused))
            return refused;
        return entryReply(model, user, device, mountpoint, path);
    }
    if (request.method == "GET"
        && (request.queryItem(QStringLiteral("mode")) == QLatin1String("thumb")
            || request.queryItem(QStringLiteral("mode")) == QLatin1String("bin"))) {
        // Both modes share the steps below: stored bytes first, then other sources, then the
        // common 404. They differ in the second field they take: ts for a thumbnail, revision for
        // a file.
        const bool thumb = request.queryItem(QStringLiteral("mode")) == QLatin1String("thumb");
        if (extra(thumb ? std::initializer_list<const char *> { "mode", "ts" }
                        : std::initializer_list<const char *> { "mode", "revision" },
                &refused))
            return refused;
        const FakeHfsModel::Found found = model.find(user, device, mountpoint, path);
        QByteArray bytes = thumb ? found.entry.thumbnail : found.entry.content;
        // The code below reads revisions.last(), which needs at least one revision, so each use of
        // it is guarded by this flag.
        const bool file = found.status == 200 && !found.entry.folder && !found.entry.revisions.isEmpty();
        // Bytes given with an older revision (another device's put, then an
        // upload) are not the current ones: the stored ones are, when there.
        if (!thumb && file && !bytes.isEmpty()) {
            // The last revision's checksum says which bytes are current. toHex() gives lower-case
            // digits, so a checksum kept in upper case would not match.
            const QString md5 = found.entry.revisions.last().md5;
            if (QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() != md5.toLatin1()) {
                // The stored bytes are used only when their own hash fits; otherwise the entry's
                // bytes stay.
                const QByteArray stored = model.contentOf(user, device, mountpoint, path, md5);
                if (QCryptographicHash::hash(stored, QCryptographicHash::Md5).toHex() == md5.toLatin1())
                    bytes = stored;
            }
        }
        // An earlier revision asked for: its own bytes, or none.
        const int asked = thumb ? 0 : request.queryItem(QStringLiteral("revision")).toInt();
        // With revisions 1, 2 and 3, revision=2 fetches stored bytes by that revision's checksum.
        // revision=3, a missing field or text that is no number (read as 0) means the current
        // file.
        if (file && asked > 0 && asked != found.entry.revisions.last().number) {
            const auto revision = std::find_if(found.entry.revisions.cbegin(), found.entry.revisions.cend(),
                [asked](const FakeHfsModel::Revision &r) { return r.number == asked; });
            // An unknown number, say 7, leaves no bytes and so gets the same 404 as a revision
            // whose bytes are not stored.
            bytes = revision == found.entry.revisions.cend()
                ? QByteArray()
                : model.contentOf(user, device, mountpoint, path, revision->md5);
            if (bytes.isEmpty())
                return errorReply(404, 404, QStringLiteral("No such revision"));
        } else if (bytes.isEmpty() && file) {
            // Reached when the entry has no bytes of the kind asked for. The content is taken from
            // the entry or else from the store, and a thumbnail is then made from it.
            QByteArray content = found.entry.content;
            if (content.isEmpty())
                content = model.contentOf(user, device, mountpoint, path, found.entry.revisions.last().md5);
            bytes = thumb ? thumbnailOf(content, request.queryItem(QStringLiteral("ts"))) : content;
        }
        // Also catches content that cannot be read as an image, since thumbnailOf() returns
        // nothing for it.
        if (found.status != 200 || found.entry.folder || bytes.isEmpty())
            return errorReply(404, 404, QStringLiteral("No such file"));
        // Tested after the 404, so a bad size for a missing file reports the file. A stored
        // thumbnail is not given out for an unknown size either.
        if (thumb && request.queryItem(QStringLiteral("ts")) != QLatin1String("WS")
            && request.queryItem(QStringLiteral("ts")) != QLatin1String("WL"))
            return errorReply(400, 400, QStringLiteral("Unknown thumbnail size"));
        FakeReply reply = FakeReply::withStatus(200);
        reply.body = bytes;
        reply.header(
            "Content-Type", thumb ? QByteArray("image/jpeg") : QByteArray("application/octet-stream"));
        return reply;
    }
    if (request.method == "GET"
        && request.queryItem(QStringLiteral("mode")) == QLatin1String("enableShare")) {
        if (extra({ "mode" }, &refused))
            return refused;
        // A GET that changes the model. The reply is the file's document, in which writeFile()
        // includes the public share path once the entry has one.
        const FakeHfsModel::Found found = model.enableShare(user, device, mountpoint, path);
        if (found.status != 200)
            return errorReply(404, 404, QStringLiteral("No such file"));
        QByteArray body;
        QXmlStreamWriter w(&body);
        w.writeStartDocument();
        writeFile(w, user, device, mountpoint, path, found.entry);
        w.writeEndDocument();
        return FakeReply::xml(body);
    }
    // Covers the whole backup folder: a path in the request is not passed on.
    if (request.method == "GET" && request.queryItem(QStringLiteral("mode")) == QLatin1String("liststream")) {
        if (extra({ "mode" }, &refused))
            return refused;
        return listStreamReply(model, user, device, mountpoint);
    }
    if (request.method == "GET" && request.queryItem(QStringLiteral("mode")) == QLatin1String("changelog")) {
        if (extra({ "mode" }, &refused))
            return refused;
        const FakeHfsModel::Found found = model.find(user, device, mountpoint, path);
        // The root is accepted by its empty path alone; below it the entry must be a folder,
        // because writeChangeLog() lists what is inside.
        if (found.status != 200 || (!path.isEmpty() && !found.entry.folder))
            return errorReply(404, 404, QStringLiteral("No such folder"));
        QByteArray body;
        QXmlStreamWriter w(&body);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("changelog"));
        w.writeTextElement(QStringLiteral("path"), accountPath(user, device, mountpoint, path));
        writeChangeLog(w, model, user, device, mountpoint, path);
        w.writeEndElement();
        w.writeEndDocument();
        return FakeReply::xml(body);
    }
    if (request.method == "GET") {
        const QString mode = request.queryItem(QStringLiteral("mode"));
        // The modes with a branch of their own have returned by now, so only these two are left. A
        // new mode needs its branch above this line.
        if (mode != QLatin1String("list") && mode != QLatin1String("ic"))
            return errorReply(400, 400, QStringLiteral("Unknown mode"));
        if (extra({ "mode" }, &refused))
            return refused;
        // "list" covers the requested path, while "ic" asks for the unfinished files of the whole
        // backup folder and ignores the path.
        const FakeHfsModel::Listing listing = mode == QLatin1String("list")
            ? model.list(user, device, mountpoint, path)
            : model.incompleteFiles(user, device, mountpoint);
        if (listing.status != 200)
            return errorReply(listing.status, listing.status, QStringLiteral("No such folder"));
        QByteArray body;
        QXmlStreamWriter w(&body);
        w.writeStartDocument();
        w.writeStartElement(mode == QLatin1String("list") ? QStringLiteral("list") : QStringLiteral("files"));
        int files = 0;
        int folders = 0;
        // In "list" mode a file whose newest revision is unfinished is left out and not counted;
        // "ic" writes it. A listed file must have a revision, as last() is read without a check.
        for (const auto &item : listing.entries) {
            if (item.second.folder) {
                ++folders;
                w.writeStartElement(QStringLiteral("folder"));
                w.writeAttribute(QStringLiteral("name"), item.first.section(QLatin1Char('/'), -1));
                if (item.second.deleted)
                    w.writeAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
                w.writeTextElement(QStringLiteral("path"), accountPath(user, device, mountpoint, path));
                w.writeEndElement();
            } else if (mode == QLatin1String("ic") || item.second.revisions.last().complete) {
                ++files;
                writeFile(w, user, device, mountpoint, item.first, item.second);
            }
        }
        w.writeEndElement();
        w.writeEndDocument();
        FakeReply reply = FakeReply::xml(body);
        // The totals match the elements written, so skipped unfinished files are not in them. "ic"
        // replies carry no totals.
        if (mode == QLatin1String("list")) {
            reply.header("path_list_total_files", QByteArray::number(files));
            reply.header("path_list_total_folders", QByteArray::number(folders));
        }
        return reply;
    }
    // Every GET has returned above; from here on the query field names the change to make.
    if (request.method != "POST")
        return errorReply(405, 405, QStringLiteral("Not allowed"));

    // These operations act on the backup folder itself, so "dl" must be handled here before the
    // same field is taken below as deleting a file.
    if (segments.size() == 2 && !has("mkDir") && !has("mode")) {
        if (has("dl"))
            return extra({ "dl" }, &refused)
                ? refused
                : outcomeReply(model, model.deleteMountpoint(user, device, mountpoint), user, "mountPoint");
        if (has("rs"))
            return extra({ "rs" }, &refused)
                ? refused
                : outcomeReply(model, model.restoreMountpoint(user, device, mountpoint), user, "mountPoint");
        // A POST with no query at all creates the backup folder. With any other field the code
        // goes on to the operations below, with an empty path.
        if (request.query.isEmpty())
            return outcomeReply(model, model.createMountpoint(user, device, mountpoint), user, "mountPoint");
    }
    // Each operation allows only its own field: "?dl&mv=X" is refused at "dl" because of "mv".
    // With the check off, the first match below wins.
    for (const char *operation : { "mkDir", "dl", "dlDir", "mv", "mvDir", "cphash" }) {
        if (has(operation) && extra({ operation }, &refused))
            return refused;
    }
    if (has("mkDir"))
        return outcomeReply(model, model.createFolder(user, device, mountpoint, path), user, "folder");
    // The last argument tells the model whether a file (false) or a folder (true) is meant, in
    // step with the element name of the reply.
    if (has("dl"))
        return outcomeReply(model, model.deleteEntry(user, device, mountpoint, path, false), user, "file");
    if (has("dlDir"))
        return outcomeReply(model, model.deleteEntry(user, device, mountpoint, path, true), user, "folder");
    if (has("mv") || has("mvDir")) {
        const bool folder = has("mvDir");
        const QString target = request.queryItem(folder ? QStringLiteral("mvDir") : QStringLiteral("mv"));
        // "/u/D/F/a/b" splits into "", "u", "D", "F", "a" and "b", so device and backup folder are
        // parts 2 and 3 and joinPath(to.mid(4)) gives "/a/b". "/u/D/F" has only four parts and is
        // refused: a target needs a path.
        const QStringList to = target.split(QLatin1Char('/'));
        // "/user/device/folder/path..." of the same account.
        if (to.size() < 5 || !to.at(0).isEmpty() || to.at(1) != user)
            return errorReply(400, 400, QStringLiteral("Bad move target"));
        return outcomeReply(model,
            model.move(user, device, mountpoint, path, to.at(2), to.at(3), joinPath(to.mid(4)), folder), user,
            folder ? "folder" : "file");
    }
    if (has("cphash")) {
        // A missing or unreadable header gives an invalid time, which is passed to the model all
        // the same.
        const auto time = [&request](const char *name) {
            QString text = QString::fromLatin1(request.header(name));
            text.remove(QStringLiteral("+00:00"));
            return QDateTime::fromString(text, Qt::ISODate);
        };
        // No file bytes are sent: the checksum in the query names the content, and the two times
        // come from headers.
        return outcomeReply(model,
            model.copyByChecksum(user, device, mountpoint, path, request.queryItem(QStringLiteral("cphash")),
                time("HCreated"), time("HModified")),
            user, "file");
    }
    // Also the end for a POST with only a "mode" field, since no operation above takes it.
    return errorReply(400, 400, QStringLiteral("Unknown operation"));
}

// Describes one entry: a file with its revisions, or a folder with its direct contents in two
// groups, folders and then files. Any failed lookup becomes 404, whatever status the model gave.
FakeReply FakeHfsHandler::entryReply(FakeHfsModel &model, const QString &user, const QString &device,
    const QString &mountpoint, const QString &path)
{
    const FakeHfsModel::Found found = model.find(user, device, mountpoint, path);
    if (found.status != 200)
        return errorReply(404, 404, QStringLiteral("Not found"));
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    if (!found.entry.folder) {
        writeFile(w, user, device, mountpoint, path, found.entry);
    } else {
        const FakeHfsModel::Listing listing = model.list(user, device, mountpoint, path);
        // A backup folder's root is a mountPoint element, a folder a folder element.
        w.writeStartElement(path.isEmpty() ? QStringLiteral("mountPoint") : QStringLiteral("folder"));
        if (path.isEmpty()) {
            w.writeTextElement(QStringLiteral("name"), mountpoint);
            w.writeTextElement(QStringLiteral("device"), device);
            w.writeTextElement(QStringLiteral("user"), user);
        } else {
            // Attributes must be written before the path element, because the first child closes
            // the start tag.
            w.writeAttribute(QStringLiteral("name"), path.section(QLatin1Char('/'), -1));
            if (found.entry.deleted)
                w.writeAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
            w.writeTextElement(QStringLiteral("path"), accountPath(user, device, mountpoint, parentOf(path)));
        }
        w.writeStartElement(QStringLiteral("folders"));
        // The listing is walked twice, since it may mix folders and files while the document keeps
        // them apart. Subfolders appear by name only.
        for (const auto &item : listing.entries) {
            if (!item.second.folder)
                continue;
            w.writeStartElement(QStringLiteral("folder"));
            w.writeAttribute(QStringLiteral("name"), item.first.section(QLatin1Char('/'), -1));
            if (item.second.deleted)
                w.writeAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("files"));
        // Unlike mode=list, this includes files whose newest revision is unfinished; their state
        // tells them apart.
        for (const auto &item : listing.entries) {
            if (!item.second.folder)
                writeFile(w, user, device, mountpoint, item.first, item.second);
        }
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndDocument();
    return FakeReply::xml(body);
}

FakeReply FakeHfsHandler::searchReply(FakeHfsModel &model, const FakeRequest &request, const QString &user)
{
    // Missing or unreadable numbers count as 0. Without max the list is therefore empty, and a max
    // of 5000 is cut to 1000. With first=10 and max=5 the results 10 to 14 are written.
    const int first = qMax(0, request.queryItem(QStringLiteral("first")).toInt());
    const int max = qBound(0, request.queryItem(QStringLiteral("max")).toInt(), 1000);
    // The model returns all matches and the page is cut out here, so first counts within its
    // order.
    const QList<FakeHfsModel::Found> found = model.search(user, request.queryItem(QStringLiteral("search")));
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("files"));
    for (int i = first; i < found.size() && i < first + max; ++i)
        writeFile(w, user, found.at(i).device, found.at(i).mountpoint, found.at(i).path, found.at(i).entry);
    w.writeEndElement();
    w.writeEndDocument();
    return FakeReply::xml(body);
}

FakeReply FakeHfsHandler::share(
    FakeHfsModel &model, const FakeRequest &request, const QString &user, const QString &action)
{
    // Error replies build a body of their own, so what has been written here is simply dropped on
    // an early return.
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    // Listing needs no authToken; the Bearer token checked in handle() is enough.
    if (action == QLatin1String("listFolderShares")) {
        if (request.method != "GET")
            return errorReply(405, 405, QStringLiteral("Not allowed"));
        w.writeStartElement(QStringLiteral("sharedFolders"));
        for (const FakeHfsModel::Share &s : model.shares(user)) {
            w.writeStartElement(QStringLiteral("sharedFolder"));
            // Must come before the members, as it adds attributes to the open sharedFolder tag.
            writeShare(w, s);
            for (const QString &member : s.members) {
                w.writeStartElement(QStringLiteral("member"));
                w.writeAttribute(QStringLiteral("username"), member);
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndDocument();
        return FakeReply::xml(body);
    }
    if (request.method != "POST")
        return errorReply(405, 405, QStringLiteral("Not allowed"));
    // The changing actions want the token that createToken gave out, on top of the Bearer token.
    // It comes in the query, while the action's own values are in the form body.
    if (request.queryItem(QStringLiteral("authToken")) != model.legacyToken(user))
        return errorReply(401, 401, QStringLiteral("Bad token"));
    const QUrlQuery form(QString::fromUtf8(request.body));
    if (action == QLatin1String("initFolderShare")) {
        // The path to share is taken from the form as sent; whether it can be shared is for the
        // model to decide, and its status and message go back to the client.
        const FakeHfsModel::Outcome out
            = model.createShare(user, form.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded));
        if (out.status != 200)
            return errorReply(out.status, out.status, out.message);
        w.writeStartElement(QStringLiteral("sharedFolder"));
        w.writeAttribute(QStringLiteral("time"), serviceDate(QDateTime::currentDateTimeUtc()));
        w.writeAttribute(QStringLiteral("uuid"), out.share.uuid);
        w.writeAttribute(QStringLiteral("title"), out.share.title);
        w.writeAttribute(QStringLiteral("host"), QStringLiteral("fakehfs"));
        w.writeAttribute(QStringLiteral("path"), out.share.path);
        w.writeStartElement(QStringLiteral("webGuiRedirUrl"));
        w.writeAttribute(QStringLiteral("url"), QStringLiteral("https://fakehfs/share/") + out.share.uuid);
        w.writeEndElement();
        w.writeEndElement();
    } else if (action == QLatin1String("unshareFolderShare") || action == QLatin1String("leaveFolderShare")) {
        // Both actions take the share's uuid and run the same code. They differ in the flag given
        // to the model and in the operation type of the reply.
        const bool unshare = action == QLatin1String("unshareFolderShare");
        const FakeHfsModel::Outcome out = model.removeShare(
            user, form.queryItemValue(QStringLiteral("uuid"), QUrl::FullyDecoded), unshare);
        if (out.status != 200)
            return errorReply(out.status, out.status, out.message);
        w.writeStartElement(QStringLiteral("sharedFolder"));
        // The attributes come from the outcome, not from a new lookup among the user's shares.
        writeShare(w, out.share);
        w.writeStartElement(QStringLiteral("operation"));
        w.writeAttribute(
            QStringLiteral("type"), unshare ? QStringLiteral("delete") : QStringLiteral("leave"));
        w.writeCharacters(QStringLiteral("SUCCESS"));
        w.writeEndElement();
        w.writeEndElement();
    } else {
        // Reached only by a POST with a good token: an unknown action sent as GET gets 405 and one
        // with a bad token 401.
        return errorReply(404, 404, QStringLiteral("Unknown action"));
    }
    w.writeEndDocument();
    return FakeReply::xml(body);
}
