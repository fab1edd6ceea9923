#pragma once

#include "error.h"

#include <QByteArray>
#include <QChar>
#include <QDir>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

// Fixed values shared across the program. Namespace-scope const objects have
// internal linkage, so each module holds its own copy, built before main and
// never written afterwards. The patterns are QRegularExpression, which, unlike
// QRegExp, may be matched from several threads at once; the wildcard ones are
// anchored, so hasMatch() is a whole-text match.

// URL encoding: the exclude and include sets of QUrl::toPercentEncoding.
const QByteArray urlSafeChars = QByteArrayLiteral("/:");
const QByteArray urlUnsafeChars = QByteArrayLiteral("%+?");
const QHash<QString, QString> urlEscapes = {
    { QStringLiteral("+"), QStringLiteral("%2B") },
    { QStringLiteral("%"), QStringLiteral("%25") },
    { QStringLiteral("?"), QStringLiteral("%3F") },
};

// Characters a Windows file name cannot hold.
const QSet<QChar> forbiddenNameChars = { QLatin1Char('\\'), QLatin1Char('|'), QLatin1Char('>'),
    QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('*'), QLatin1Char('?'), QLatin1Char(':') };
// The same as a list, searched entry by entry ("?" is listed twice).
const QList<QChar> forbiddenNameCharList
    = { QLatin1Char('\\'), QLatin1Char('|'), QLatin1Char('>'), QLatin1Char('"'), QLatin1Char('<'),
          QLatin1Char('?'), QLatin1Char('*'), QLatin1Char('?'), QLatin1Char(':') };
// DOS device names, lower case; compared ignoring case, also before a dot.
const QStringList reservedDeviceNames = { QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"),
    QStringLiteral("nul"), QStringLiteral("com1"), QStringLiteral("com2"), QStringLiteral("com3"),
    QStringLiteral("com4"), QStringLiteral("com5"), QStringLiteral("com6"), QStringLiteral("com7"),
    QStringLiteral("com8"), QStringLiteral("com9"), QStringLiteral("lpt1"), QStringLiteral("lpt2"),
    QStringLiteral("lpt3"), QStringLiteral("lpt4"), QStringLiteral("lpt5"), QStringLiteral("lpt6"),
    QStringLiteral("lpt7"), QStringLiteral("lpt8"), QStringLiteral("lpt9") };
const QStringList systemFolderNames = { QStringLiteral("$RECYCLE.BIN"), QStringLiteral("Recovery"),
    QStringLiteral("$Recycle.Bin"), QStringLiteral("System Volume Information") };
// Wildcard patterns of temporary and system files that backups skip.
const QSet<QString> ignorePatterns
    = { QStringLiteral("*.part"), QStringLiteral("*.tmp"), QStringLiteral("*.~*"), QStringLiteral("~*"),
          QStringLiteral("thumbs.db"), QStringLiteral(".DS_Store"), QStringLiteral("*.crdownload") };
// White space in front of a backslash (search and replace).
const QRegularExpression spaceBeforeBackslash(QStringLiteral("\\s{1,}\\\\"));
const QString longPathPrefix = QStringLiteral("\\\\?\\");
// A path holding a folder name that ends in a space.
const QRegularExpression spaceSlashPattern(
    QStringLiteral("\\A.* /.*\\z"), QRegularExpression::DotMatchesEverythingOption);
// Rolled-over log files: "x.log.1" to "x.log.9".
const QRegularExpression rolledLogPattern(
    QStringLiteral("\\A.*\\.log\\.[1-9]\\z"), QRegularExpression::DotMatchesEverythingOption);
const QString downloadSuffix = QStringLiteral(".harvoboxdownload");
const QString downloadDbConnection = QLatin1String("downloaddb");

// Extensions, lower case, without the dot.
const QSet<QString> previewableExtensions
    = { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tiff"), QStringLiteral("bmp"),
          QStringLiteral("gif"), QStringLiteral("png"), QStringLiteral("arw"), QStringLiteral("crw"),
          QStringLiteral("mrw"), QStringLiteral("orf"), QStringLiteral("pef"), QStringLiteral("raf"),
          QStringLiteral("x3f"), QStringLiteral("cr2"), QStringLiteral("dng"), QStringLiteral("raw"),
          QStringLiteral("sr2"), QStringLiteral("nrw"), QStringLiteral("erf"), QStringLiteral("3fr"),
          QStringLiteral("srw"), QStringLiteral("mef"), QStringLiteral("rw2"), QStringLiteral("mos"),
          QStringLiteral("kdc"), QStringLiteral("psd"), QStringLiteral("wmv"), QStringLiteral("avi"),
          QStringLiteral("3gp"), QStringLiteral("mkv"), QStringLiteral("mpg"), QStringLiteral("mpeg"),
          QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("qt"), QStringLiteral("mov"),
          QStringLiteral("webm"), QStringLiteral("flv"), QStringLiteral("asf"), QStringLiteral("vob"),
          QStringLiteral("mts"), QStringLiteral("m2ts"), QStringLiteral("pdf") };
// Files read through a shadow copy unless the "vss_includes" list says otherwise.
const QSet<QString> shadowCopyExtensions = { QStringLiteral("ldf"), QStringLiteral("cnt"),
    QStringLiteral("lrdata"), QStringLiteral("lrcat"), QStringLiteral("mdf"), QStringLiteral("ndf"),
    QStringLiteral("log"), QStringLiteral("db"), QStringLiteral("pst") };

// Network and protocol texts.
const QString localHostAddress = QStringLiteral("127.0.0.1");
const QString noHostAddress;
const QByteArray defaultUserAgent = QByteArrayLiteral("Not a useragent");
// Plain-TCP reachability probe of the service's web front end.
const QByteArray probeRequest = QByteArrayLiteral("GET /index.html HTTP/1.1\r\n"
                                                  "Host: www.harvo.example\r\n"
                                                  "User-Agent: harvo-reachability-probe\r\n"
                                                  "\r\n");
// Keep-alive frame of the push connection.
const QString pingMessage = QStringLiteral("{\"PING\":\"Ok\"}");
const QString peerLogPrefix = QStringLiteral("Peer  ");

// 100 ns intervals from 1582-10-15 (start of version-1 UUID time) to 1970-01-01.
constexpr qint64 uuidEpochOffset = 0x01B21DD213814000LL;

// User interface.
const QSize mainWindowMinimumSize(745, 550);
const QString plainLabelStyle = QStringLiteral("padding:0px;");
const QString boldLabelStyle = QStringLiteral("font-weight:bold;padding:0px;");

// Folder walks that must not follow symbolic links, and plain listings.
const QDir::Filters dirListFilters
    = QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::NoDot | QDir::NoDotDot;
const QDir::Filters dirListFiltersWithLinks
    = QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDot | QDir::NoDotDot;

// Kinds of blocked sync operations; each text equals its name.
namespace BlockKinds {
const QString BlockedDeleteFile = QStringLiteral("BlockedDeleteFile");
const QString BlockedDeleteFolder = QStringLiteral("BlockedDeleteFolder");
const QString BlockedDownload = QStringLiteral("BlockedDownload");
const QString BlockedDownload404 = QStringLiteral("BlockedDownload404");
const QString BlockMissingDRoot = QStringLiteral("BlockMissingDRoot");
const QString BlockMissingURoot = QStringLiteral("BlockMissingURoot");
const QString BlockNoSpaceOnDevice = QStringLiteral("BlockNoSpaceOnDevice");
const QString BlockedUploadCapacity = QStringLiteral("BlockedUploadCapacity");
const QString BlockedUploadFile = QStringLiteral("BlockedUploadFile");
const QString BlockWriteLock = QStringLiteral("BlockWriteLock");
const QString InvalidBat = QStringLiteral("InvalidBat");
} // namespace BlockKinds

// A ready-made result for cancelled work.
const Error cancelledError(Error::Cancelled, QString());
