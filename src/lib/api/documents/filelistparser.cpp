/*
 * Collects the files of a reply body, leaving out an element whose reading ended in an error.
 */
#include "filelistparser.h"

namespace Hftp {

void FileListParser::read(const QByteArray &body)
{
    m_files.read(body, [this](QXmlStreamReader &reader) {
        File file(reader);
        if (!reader.hasError())
            m_list->files.push_back(std::move(file));
    });
}

} // namespace Hftp
