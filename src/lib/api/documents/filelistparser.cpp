#include "filelistparser.h"

namespace Hftp {

void FileListParser::read(const QByteArray &body)
{
    m_files.read(body, [this](QXmlStreamReader &file) { m_list->files.push_back(File(file)); });
}

} // namespace Hftp
