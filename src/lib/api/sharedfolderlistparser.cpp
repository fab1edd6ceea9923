#include "sharedfolderlistparser.h"

namespace Hftp {

void SharedFolderListParser::read(const QByteArray &body)
{
    m_reader.addData(body);
    while (!m_reader.atEnd() && !m_reader.hasError()) {
        m_reader.readNext();
        if (m_reader.isStartElement() && m_reader.name() == QLatin1String("sharedFolder"))
            m_list->folders.push_back(readSharedFolder(m_reader, QString(), m_userName));
    }
}

} // namespace Hftp
