/*
 * Holds what is known of a file to upload and later tells whether the file still matches. The
 * factories either read the disk through stateOf, as refresh does, or take a listing's values as
 * they are. Times read from disk pass through fileTime before they are stored or compared, so both
 * sides of a comparison have the same 32-bit form. to_json then writes the record out, with the
 * times as local text.
 */
#include "records/uploadrecord.h"

#include "filetimes.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cstdio>

namespace hupl {

namespace {

qint64 modifiedOf(const QFileInfo &info)
{
    return uploaddata::fileTime(platform::modificationTime(info.absoluteFilePath()));
}

qint64 createdOf(const QFileInfo &info)
{
    return uploaddata::fileTime(platform::creationTime(info.absoluteFilePath()));
}

} // namespace

qint64 uploaddata::fileTime(qint64 seconds)
{
    if (seconds == -1)
        return 4294967295LL;
    // Keeps the low 32 bits: 4294967296 becomes 0, and -2, a time before 1970, becomes 4294967294.
    return qint64(quint32(seconds));
}

QString uploaddata::timeText(qint64 seconds)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    const int offset = at.offsetFromUtc();
    // The sign is written separately, since an offset of -1800 seconds has 0 whole hours and would
    // lose it. An offset of 19800 gives +05:30: 19800 / 3600 is 5, and the remaining 1800 seconds
    // are 30 minutes.
    const int magnitude = qAbs(offset);
    const QDate date = at.date();
    if (date.year() >= 1000 && date.year() <= 9999) {
        // The same text as the locale's format below, without parsing the
        // format for every allocate body.
        const QTime time = at.time();
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", date.year(),
            date.month(), date.day(), time.hour(), time.minute(), time.second(), offset < 0 ? '-' : '+',
            magnitude / 3600, (magnitude % 3600) / 60);
        return QString::fromLatin1(text);
    }
    return QLocale::c().toString(at, QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
              .arg((magnitude % 3600) / 60, 2, 10, QLatin1Char('0'));
}

std::shared_ptr<uploaddata> uploaddata::from_file(const root_ptr &root, const QString &path)
{
    QFileInfo info(path.normalized(QString::NormalizationForm_C));
    if (!info.exists())
        info = QFileInfo(path.normalized(QString::NormalizationForm_D));
    return create(root, info);
}

std::shared_ptr<uploaddata> uploaddata::create(const root_ptr &root, const QFileInfo &info)
{
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<uploaddata> data(new uploaddata);
    data->local = info.absoluteFilePath();
    // Without a root, or for a file outside it, path stays empty.
    if (root)
        data->path = root->map(data->local).first.normalized(QString::NormalizationForm_C);
    data->refresh(info);
    return data;
}

std::shared_ptr<uploaddata> uploaddata::from_listing(
    const root_ptr &root, const QString &local, qint64 bytes, qint64 created, qint64 modified)
{
    std::shared_ptr<uploaddata> data(new uploaddata);
    data->local = local;
    if (root)
        data->path = root->map(local).first.normalized(QString::NormalizationForm_C);
    data->bytes = bytes;
    // Stored as given, so both times must already be in the form fileTime returns; otherwise
    // unchanged() compares unlike values.
    data->created = created;
    data->modified = modified;
    return data;
}

std::shared_ptr<uploaddata> uploaddata::set_metadata(const QVariantMap &values)
{
    metadata = values;
    // Returned for chaining; this needs an object already owned by a shared_ptr, which the
    // factories see to.
    return shared_from_this();
}

std::shared_ptr<uploaddata> uploaddata::set_tag(tag_t value)
{
    tag = value;
    return shared_from_this();
}

bool uploaddata::unchanged() const
{
    return unchanged(local, nullptr);
}

bool uploaddata::unchanged(const QFileInfo &info) const
{
    return unchanged(info.absoluteFilePath(), &info);
}

bool uploaddata::unchanged(const QString &path, const QFileInfo *info) const
{
    // The creation time is not compared, so the slower way in stateOf need not read it.
    const state now = stateOf(path, info, false);
    if (now.modified != modified) {
        qWarning().noquote() << "modified time changed" << now.modified << "was" << modified << local;
        return false;
    }
    if (now.bytes != bytes) {
        qWarning().noquote() << "size changed" << now.bytes << "was" << bytes << local;
        return false;
    }
    return true;
}

void uploaddata::refresh(const QFileInfo &info)
{
    const state now = stateOf(info.absoluteFilePath(), &info, true);
    bytes = now.bytes;
    modified = now.modified;
    created = now.created;
}

uploaddata::state uploaddata::stateOf(const QString &path, const QFileInfo *info, bool withCreated)
{
    // These checks run several times per upload: a plain file takes one look
    // (a link to one has the same answers from the way below).
    state now;
    platform::PlainFile file;
    if (platform::plainFile(path, &file)) {
        now.bytes = file.size;
        now.modified = fileTime(file.modified);
        now.created = fileTime(file.created);
        return now;
    }
    QFileInfo current = info ? *info : QFileInfo(path);
    // QFileInfo caches what it has read, so without this a change since the caller made its info
    // would go unseen. Only the copy is refreshed, not the caller's object.
    current.refresh();
    // A missing file counts as 0 bytes.
    now.bytes = current.exists() ? current.size() : 0;
    now.modified = modifiedOf(current);
    if (withCreated)
        now.created = createdOf(current);
    return now;
}

QByteArray uploaddata::to_json() const
{
    QJsonObject body;
    body.insert(QStringLiteral("path"), path);
    body.insert(QStringLiteral("bytes"), double(bytes));
    body.insert(QStringLiteral("md5"), md5);
    body.insert(QStringLiteral("created"), timeText(created));
    body.insert(QStringLiteral("modified"), timeText(modified));
    return QJsonDocument(body).toJson();
}

} // namespace hupl
