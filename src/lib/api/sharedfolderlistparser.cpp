#include "sharedfolderlistparser.h"

namespace Hftp {

void SharedFolderListParser::read(const QByteArray &body)
{
    m_reader.addData(body);
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // The end of a piece (premature end) or a broken document.
        if (token == QXmlStreamReader::Invalid)
            return;
        const bool starts
            = token == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("sharedFolder");
        if ((m_folder.isCollecting() || starts) && m_folder.add(m_reader)) {
            const auto reader = m_folder.take();
            m_list->folders.push_back(readSharedFolder(*reader, QString(), m_userName));
        }
    }
}

} // namespace Hftp
