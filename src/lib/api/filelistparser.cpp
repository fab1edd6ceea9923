/*
 * Feeds a reply body slice by slice to one streaming reader and appends a File to the shared list
 * for each completed "file" element.
 */
#include "filelistparser.h"

#include "hftpxml.h"

namespace Hftp {

void FileListParser::read(const QByteArray &body)
{
    xml::forEachSlice(body, [this](const QByteArray &slice) {
        m_reader.addData(slice);
        readAvailable();
    });
}

void FileListParser::readAvailable()
{
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // The end of a piece (premature end) or a broken document.
        if (token == QXmlStreamReader::Invalid)
            return;
        const bool starts
            = token == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("file");
        // While an entry is being collected its tokens go on to the buffer, so one cut off by a
        // slice's end resumes with the next.
        if ((m_file.isCollecting() || starts) && m_file.add(m_reader)) {
            const auto reader = m_file.take();
            m_list->files.push_back(File(*reader));
        }
    }
}

} // namespace Hftp
