/*
 * Decides from the file name alone whether a preview can be asked for, by looking up its extension
 * in a fixed set. The file's content and MIME type play no part.
 */
#include "previewable.h"

#include <QSet>

bool isPreviewableName(const QString &name)
{
    // Built once and then shared by later calls. Entries must be lower case and without the dot,
    // or the lookup below would never match them.
    static const QSet<QString> extensions = {
        QStringLiteral("jpg"),
        QStringLiteral("jpeg"),
        QStringLiteral("tiff"),
        QStringLiteral("bmp"),
        QStringLiteral("gif"),
        QStringLiteral("png"),
        QStringLiteral("arw"),
        QStringLiteral("crw"),
        QStringLiteral("mrw"),
        QStringLiteral("orf"),
        QStringLiteral("pef"),
        QStringLiteral("raf"),
        QStringLiteral("x3f"),
        QStringLiteral("cr2"),
        QStringLiteral("dng"),
        QStringLiteral("raw"),
        QStringLiteral("sr2"),
        QStringLiteral("nrw"),
        QStringLiteral("erf"),
        QStringLiteral("3fr"),
        QStringLiteral("srw"),
        QStringLiteral("mef"),
        QStringLiteral("rw2"),
        QStringLiteral("mos"),
        QStringLiteral("kdc"),
        QStringLiteral("psd"),
        QStringLiteral("wmv"),
        QStringLiteral("avi"),
        QStringLiteral("3gp"),
        QStringLiteral("mkv"),
        QStringLiteral("mpg"),
        QStringLiteral("mpeg"),
        QStringLiteral("mp4"),
        QStringLiteral("m4v"),
        QStringLiteral("qt"),
        QStringLiteral("mov"),
        QStringLiteral("webm"),
        QStringLiteral("flv"),
        QStringLiteral("asf"),
        QStringLiteral("vob"),
        QStringLiteral("mts"),
        QStringLiteral("m2ts"),
        QStringLiteral("pdf"),
    };
    // Takes what follows the last dot: "Holiday.JPG" gives "jpg" and is accepted, "backup.tar.gz"
    // gives "gz" and is not.
    const QString extension = name.section(QLatin1Char('.'), -1).toLower();
    // A name ending in a dot, or an empty name, has an empty extension and is refused.
    return !extension.isEmpty() && extensions.contains(extension);
}
