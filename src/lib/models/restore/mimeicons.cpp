/*
 * Maps a MIME type to the resource path of its picture. The first request registers the picture
 * resources and fills a table that later requests share. A type found in the table gives the same
 * path for both supported sizes, while the fallback path is built from the size asked for.
 */
#include "mimeicons.h"

#include "logger.h"

#include <QHash>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares an external function and
// does not work inside a namespace.
static void initRestoreIcons()
{
    // The pictures live in this static library; make sure they are linked in.
    Q_INIT_RESOURCE(restoreicons);
}

namespace {

const QHash<QString, QString> &mimeIconTable()
{
    // The lambda runs once, on the first call, and the language makes that initialisation
    // thread-safe. Registering the resources in it means they are available before a path is
    // handed out.
    static const QHash<QString, QString> table = [] {
        initRestoreIcons();
        const QString empty = QStringLiteral(":/restore-ui/mime/empty.png");
        const QString archive = QStringLiteral(":/restore-ui/mime/utilities_file_archiver.png");
        const QString pdf = QStringLiteral(":/restore-ui/mime/pdf.png");
        const QString document = QStringLiteral(":/restore-ui/mime/document.png");
        const QString spreadsheet = QStringLiteral(":/restore-ui/mime/spreadsheet.png");
        const QString presentation = QStringLiteral(":/restore-ui/mime/presentation.png");
        const QString audio = QStringLiteral(":/restore-ui/mime/audio_x_monkey.png");
        const QString image = QStringLiteral(":/restore-ui/mime/image.png");
        const QString text = QStringLiteral(":/restore-ui/mime/txt.png");
        const QString video = QStringLiteral(":/restore-ui/mime/video.png");
        // The entries point at the local strings above, which is fine because they are used up
        // before the lambda ends. Types paired with the empty picture count as known, so they
        // return that path without the trace line.
        const std::initializer_list<std::pair<const char *, const QString *>> entries = {
            { "application/xml-dtd", &empty },
            { "application/zip", &archive },
            { "application/pdf", &pdf },
            { "application/msword", &document },
            { "application/vnd.ms-excel", &spreadsheet },
            { "application/vnd.ms-powerpoint", &presentation },
            { "application/x-iwork-keynote-sffkey", &presentation },
            { "application/vnd.oasis.opendocument.text", &document },
            { "application/vnd.oasis.opendocument.spreadsheet", &spreadsheet },
            { "application/vnd.oasis.opendocument.presentation", &presentation },
            { "application/rtf", &empty },
            { "application/octet-stream", &empty },
            { "audio/ac3", &audio },
            { "audio/mpeg", &audio },
            { "audio/vnd.rn-realaudio", &audio },
            { "audio/x-ms-wma", &audio },
            { "audio/x-aiff", &audio },
            { "image/gif", &image },
            { "image/jpeg", &image },
            { "image/png", &image },
            { "image/tif", &image },
            { "image/tiff", &image },
            { "image/vnd.microsoft.icon", &image },
            { "image/x-nikon-nef", &image },
            { "application/xhtml+xml", &text },
            { "text/css", &text },
            { "text/html", &text },
            { "text/javascript", &text },
            { "text/plain", &text },
            { "application/json", &text },
            { "text/xml", &text },
            { "video/mp4", &video },
            { "video/mpeg", &video },
            { "video/quicktime", &video },
            { "video/x-ms-wmv", &video },
            { "video/x-msvideo", &video },
        };
        QHash<QString, QString> filled;
        // The table takes its own copies of both strings and so does not depend on the locals
        // after the return.
        for (const auto &entry : entries)
            filled.insert(QLatin1String(entry.first), *entry.second);
        return filled;
    }();
    return table;
}

} // namespace

QString mimeIconPath(const QString &mime, int size)
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("MimeTypes"));
    const QHash<QString, QString> &table = mimeIconTable();
    // Other sizes skip the lookup: "image/png" gives the image picture at 32, but
    // ":/restore-ui/mime/64/empty.png" at 64. The match is exact, so "text/plain; charset=utf-8"
    // also falls through to the empty picture.
    if (size == 32 || size == 128) {
        const auto it = table.constFind(mime);
        if (it != table.constEnd())
            return *it;
    }
    // Reached for an unknown type and for an unsupported size alike; the size in the message tells
    // them apart.
    log.trace(QStringLiteral("Did not find mime icon for %1 %2").arg(mime).arg(size));
    return QStringLiteral(":/restore-ui/mime/%1/empty.png").arg(size);
}
