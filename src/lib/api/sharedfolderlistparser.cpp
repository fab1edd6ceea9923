/*
 * Turns a shared folder listing into entries slice by slice, appending each sharedFolder element
 * to m_list once it is complete. The stream reader and the half-collected folder keep their state
 * between slices, so an element may begin in one slice and end in a later one.
 */
#include "sharedfolderlistparser.h"

#include "hftpxml.h"

namespace Hftp {

void SharedFolderListParser::read(const QByteArray &body)
{
    xml::forEachSlice(body, [this](const QByteArray &slice) {
        m_reader.addData(slice);
        readAvailable();
    });
}

void SharedFolderListParser::readAvailable()
{
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // The end of a piece (premature end) or a broken document.
        if (token == QXmlStreamReader::Invalid)
            return;
        const bool starts
            = token == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("sharedFolder");
        if ((m_folder.isCollecting() || starts) && m_folder.add(m_reader)) {
            const auto reader = m_folder.take();
            SharedFolderEntry entry = readSharedFolder(*reader, QString(), m_userName);
            share(entry.status);
            share(entry.owner);
            for (QString &member : entry.members)
                share(member);
            entry.path.squeeze();
            m_list->folders.push_back(std::move(entry));
        }
    }
}

// Swaps text for an equal string met before. QString shares its data, so repeated names cost one
// buffer. Once MaxSharedNames are known, further new names keep their own.
void SharedFolderListParser::share(QString &text)
{
    const auto known = m_names.constFind(text);
    if (known != m_names.constEnd())
        text = *known;
    else if (m_names.size() < MaxSharedNames)
        m_names.insert(text);
}

} // namespace Hftp
