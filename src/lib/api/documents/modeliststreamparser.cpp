/*
 * Builds a flat list of files and a set of folder paths from XML that arrives in pieces. A start
 * element pushes its code on a stack and clears the text buffer, text gathers in the buffer, and
 * the end element applies it to the current file or to the result, then pops the code. This state
 * lives in members, so a piece may end at any point and the next one carries on from there.
 */
#include "modeliststreamparser.h"

#include "hftpxml.h"

#include <QDateTime>
#include <limits>

namespace Hftp {

namespace {

// Open elements deeper than this mean a broken document.
constexpr int kMaxDepth = 256;

// "yyyy-MM-ddTHH:mm:ss", then "Z" or nothing, as the service writes every
// time: read without QDateTime's general parser, which a listing of a
// million files calls twice per file. -2 when text has another form.
qint64 plainIsoSeconds(const QString &text)
{
    // The length is tested first because at() needs an index inside the text.
    if ((text.size() != 19 && (text.size() != 20 || text.at(19) != QLatin1Char('Z')))
        || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') || text.at(10) != QLatin1Char('T')
        || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':'))
        return -2;
    const int year = xml::digits(text, 0, 4);
    const QDate date(year, xml::digits(text, 5, 2), xml::digits(text, 8, 2));
    const int hour = xml::digits(text, 11, 2);
    const int minute = xml::digits(text, 14, 2);
    const int second = xml::digits(text, 17, 2);
    // A field out of range, such as second 60, gives -2 and so leaves the decision to the general
    // parser.
    if (year < 0 || !date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return -2;
    constexpr qint64 unixEpochDay = 2440588;
    // "1970-01-02T00:00:01" is Julian day 2440589, so it gives 1 * 86400 + 1 = 86401. The day
    // count is 64 bits wide, which keeps the product from overflowing.
    return (date.toJulianDay() - unixEpochDay) * 86400 + hour * 3600 + minute * 60 + second;
}

// Seconds since 1970 of an ISO 8601 time; a time without an offset is taken
// as UTC like every time the service sends. -1 when it cannot be read.
int isoSeconds(const QString &text)
{
    const qint64 plain = plainIsoSeconds(text);
    // "1969-12-31T23:59:58" really is -2 and so falls through to the general parser, which rejects
    // it as negative: the result is -1 either way.
    if (plain != -2)
        return plain < 0 || plain > std::numeric_limits<quint32>::max()
            ? -1
            : static_cast<int>(static_cast<quint32>(plain));
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // Rebuilt from the same date and clock time, not converted, so that 12:00 without an offset
    // stays 12:00 UTC whatever the local zone is.
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time = QDateTime(time.date(), time.time(), Qt::UTC);
    if (!time.isValid())
        return -1;
    const qint64 seconds = time.toSecsSinceEpoch();
    if (seconds < 0 || seconds > std::numeric_limits<quint32>::max())
        return -1;
    // Here and above, times past 2147483647 wrap to a negative int: 2147483648 is kept as
    // -2147483648, and a cast to quint32 gives it back.
    return static_cast<int>(static_cast<quint32>(seconds));
}

} // namespace

bool ModeListStreamParser::readListStream(const QByteArray &data)
{
    bool done = false;
    xml::forEachSlice(data, [this, &done](const QByteArray &slice) {
        m_reader.addData(slice);
        // The last slice decides the result, since the document may still be open after the ones
        // before it.
        done = readAvailable();
    });
    return done;
}

bool ModeListStreamParser::readAvailable()
{
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        // Stands for both a malformed document and one that has run out of bytes; hasError() tells
        // the two apart.
        case QXmlStreamReader::Invalid:
            return false;
        case QXmlStreamReader::StartElement:
            startElement();
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            break;
        case QXmlStreamReader::Characters:
            // Applied at the end element: text may arrive as several tokens.
            m_text += m_reader.text();
            m_textSeen = true;
            break;
        default:
            break;
        }
    }
    return !m_reader.hasError() && m_reader.tokenType() == QXmlStreamReader::EndDocument;
}

bool ModeListStreamParser::hasError() const
{
    return m_reader.hasError() && m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError;
}

QString ModeListStreamParser::errorString() const
{
    return m_reader.errorString();
}

void ModeListStreamParser::startElement()
{
    if (m_names.size() >= kMaxDepth) {
        // With 256 elements open, the next start raises this error, which ends the loop in
        // readAvailable() and makes hasError() true.
        m_reader.raiseError(QStringLiteral("Elements nested more than %1 levels deep").arg(kMaxDepth));
        return;
    }
    static const struct
    {
        const char *name;
        Element element;
    } known[] = { { "file", File }, { "stats", Stats }, { "path", Path }, { "filename", Filename },
        { "cr", Cr }, { "size", Size }, { "md5", Md5 }, { "created", Created }, { "modified", Modified },
        { "files", Files }, { "folders", Folders } };
    const QStringRef name = m_reader.name();
    Element element = Other;
    for (const auto &candidate : known) {
        if (name == QLatin1String(candidate.name)) {
            element = candidate.element;
            break;
        }
    }
    // Unknown names are pushed as Other, so that each end element pops the code its own start
    // pushed.
    m_names.push(element);
    // A child's start and end both drop the text gathered so far, so an element is applied with
    // only the text after its last child.
    m_text.resize(0);
    m_textSeen = false;
    if (element == File) {
        m_inFile = true;
        // Starting from defaults keeps values read outside a file from leaking into it, and leaves
        // missing numbers at -1.
        m_entry = ListStreamFile();
    } else if (element == Stats) {
        m_inStats = true;
    }
}

void ModeListStreamParser::endElement()
{
    if (m_names.isEmpty())
        return;
    const Element element = m_names.top();
    // An element without text changes nothing: an empty size element leaves the size at -1.
    if (m_textSeen) {
        // A copy of its own for a text that is kept; numbers are read in place.
        const auto kept = [this] { return QString(m_text.constData(), m_text.size()); };
        switch (element) {
        // A path inside a file also adds its folder, so folders are known even if no path element
        // outside a file names them.
        case Path:
            if (m_inFile)
                m_entry.path = kept();
            addFolderPath(m_text);
            break;
        // Appends to the path, which therefore has to come first: "/a" and then "b.txt" give
        // "/a/b.txt".
        case Filename:
            if (m_inFile)
                m_entry.path += QLatin1Char('/') + m_text;
            break;
        case Cr:
            m_entry.cr = static_cast<int>(xml::toLongLong(m_text));
            break;
        case Size:
            m_entry.size = xml::toLongLong(m_text);
            break;
        case Md5:
            m_entry.md5 = kept();
            break;
        case Created:
            m_entry.created = isoSeconds(m_text);
            break;
        case Modified:
            m_entry.modified = isoSeconds(m_text);
            break;
        case Files:
            if (m_inStats)
                m_result->expectedFiles = static_cast<int>(xml::toLongLong(m_text));
            break;
        case Folders:
            if (m_inStats)
                m_result->expectedFolders = static_cast<int>(xml::toLongLong(m_text));
            break;
        default:
            break;
        }
    }
    m_text.resize(0);
    m_textSeen = false;
    if (element == File) {
        // A missing size is -1 and must add 0 to the total, not take a byte away.
        m_result->totalBytes = xml::addBytes(m_result->totalBytes, qMax<qint64>(0, m_entry.size));
        m_result->files.push_back(std::move(m_entry));
        m_entry = ListStreamFile();
        ++m_result->fileCount;
        m_inFile = false;
    }
    m_names.pop();
}

void ModeListStreamParser::addFolderPath(const QString &path)
{
    // Qt treats a null and an empty string as equal, so the null test keeps a first, empty path
    // from passing as a repeat.
    if (path == m_lastFolder && !m_lastFolder.isNull())
        return;
    // A copy of its own, because path is the text buffer that the next element reuses. The set
    // then tells new folders from known ones, so folderCount counts distinct paths.
    m_lastFolder = QString(path.constData(), path.size());
    if (m_result->folderPaths.insert(m_lastFolder).second)
        ++m_result->folderCount;
}

} // namespace Hftp
