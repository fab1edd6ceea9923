#include "filelistparser.h"

namespace Hftp {

void FileListParser::read(const QByteArray &body)
{
    m_reader.addData(body);
    while (!m_reader.atEnd()) {
        if (m_reader.hasError())
            break;
        m_reader.readNext();
        if (m_reader.isStartElement() && m_reader.name() == QLatin1String("file"))
            m_list->files.push_back(File(m_reader));
    }
}

} // namespace Hftp
