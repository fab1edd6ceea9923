/*
 * Turns a change log that arrives in pieces into finished file records. addData() feeds the XML
 * reader, and read() then consumes tokens until the input runs out, keeping the open record, text
 * buffer and skip depth in members so the next call can go on from there. startElement() opens a
 * record, text() fills it, and the md5 element completes it and passes it to the callback.
 */
#include "changelog/changelogreader.h"

#include <QDateTime>

namespace HDownload {

namespace {

quint32 secondsOf(const QString &text)
{
    // The pattern has a dash before the T: "1970-01-02-T00:00:01Z" gives 86401. Unreadable or
    // out-of-range times give 0, the value text() takes as not yet set.
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
    if (!time.isValid())
        return 0;
    // The 'Z' says UTC, whatever the computer's zone.
    time.setTimeSpec(Qt::UTC);
    const qint64 secs = time.toSecsSinceEpoch();
    return secs < 0 || secs > 0xffffffffLL ? 0 : quint32(secs);
}

} // namespace

ChangeLogReader::ChangeLogReader(qint64 maxBytes)
    : m_reader(maxBytes)
{
}

void ChangeLogReader::addData(const QByteArray &piece)
{
    m_reader.addData(piece);
}

bool ChangeLogReader::read(const FileCallback &onFile)
{
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // Running out of input is reported as an error too; the loop stops, and reading resumes
        // after more data is added.
        if (m_reader.hasError())
            break;
        if (m_skipDepth > 0) {
            // Skipped here rather than by skipCurrentElement(), which would
            // stop at the end of a piece and leave the rest to be read as fields.
            if (token == QXmlStreamReader::StartElement)
                ++m_skipDepth;
            else if (token == QXmlStreamReader::EndElement)
                --m_skipDepth;
            continue;
        }
        if (token == QXmlStreamReader::StartElement) {
            // Drops the blanks between elements, which would otherwise be put in front of this
            // element's text.
            m_buffer.clear();
            startElement();
        } else if (token == QXmlStreamReader::Characters) {
            m_buffer += m_reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            // Names may end in blanks: only text that is all blanks is ignored.
            const QString value = m_buffer.trimmed().isEmpty() ? QString() : m_buffer;
            m_buffer.clear();
            // The first non-blank text after the changelog tag is the folder's path. A file tag
            // ends the wait, so a log without that text cannot take a file's field for it.
            if (m_wantRoot && !value.isEmpty()) {
                m_wantRoot = false;
                m_root = value;
            } else if (!value.isEmpty()) {
                text(value, onFile);
            }
        }
    }
    // A premature end only means that more pieces are due, so it counts as success.
    return !m_reader.hasError() || m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
}

void ChangeLogReader::startElement()
{
    const QStringRef name = m_reader.name();
    m_element = name.toString();
    if (name == QLatin1String("changelog")) {
        m_wantRoot = true;
    } else if (name == QLatin1String("file")) {
        m_wantRoot = false;
        // Replaces a record still open: a file that never got its md5 is dropped without reaching
        // the callback.
        m_current = std::make_unique<SyncManagerMessage::SyncFile>();
        m_current->name = m_reader.attributes().value(QLatin1String("name")).toString();
        // The attribute's wording is not read; whatever non-empty value it has marks the file as
        // deleted.
        m_current->deleted = !m_reader.attributes().value(QLatin1String("deleted")).isEmpty();
    } else if (name == QLatin1String("mime") || name == QLatin1String("updated")) {
        // Counts the element itself. A child raises the depth to 2 and its end lowers it to 1;
        // this element's own end brings 0, and reading resumes.
        m_skipDepth = 1;
    }
}

void ChangeLogReader::text(const QString &value, const FileCallback &onFile)
{
    SyncManagerMessage::SyncFile *file = m_current.get();
    if (!file)
        return;
    const QString &element = m_element;
    bool ok = false;
    // The first usable value wins: a field is filled only while it holds its default. A size such
    // as "12x" or "-5" leaves -1 in place, so a later size element can still set it.
    if (element == QLatin1String("path") && file->remotePath.isEmpty()) {
        file->remotePath = value;
    } else if (element == QLatin1String("modified") && file->modified == 0) {
        file->modified = secondsOf(value);
    } else if (element == QLatin1String("created") && file->created == 0) {
        file->created = secondsOf(value);
    } else if (element == QLatin1String("size") && file->size == -1) {
        const qint64 size = value.toLongLong(&ok);
        if (ok && size >= 0)
            file->size = size;
    } else if (element == QLatin1String("number") && file->revision == 0) {
        const int number = value.toInt(&ok);
        if (ok)
            file->revision = number;
    } else if (element == QLatin1String("state") && file->state == 0) {
        file->state = SyncManagerMessage::SyncFile::state_from_name(value);
    } else if (element == QLatin1String("md5")) {
        SyncManagerMessage::SyncFile done = *m_current;
        // Closed before the callback runs. Fields that follow the md5 within the same file find no
        // record and are ignored, so md5 has to come last.
        m_current.reset();
        m_element.clear();
        done.checksum = value;
        onFile(done);
    }
}

} // namespace HDownload
