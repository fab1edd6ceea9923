/*
 * Collects shared folders into a list, passing status, owner and member names through a pool so
 * that repeated ones share memory.
 */
#include "sharedfolderlistparser.h"

namespace Hftp {

void SharedFolderListParser::read(const QByteArray &body)
{
    m_folders.read(body, [this](QXmlStreamReader &folder) {
        SharedFolderEntry entry = readSharedFolder(folder, QString(), m_userName);
        // An entry cut short by an error is dropped, not listed half read.
        if (folder.hasError())
            return;
        share(entry.status);
        share(entry.owner);
        for (QString &member : entry.members)
            share(member);
        entry.path.squeeze();
        m_list->folders.push_back(std::move(entry));
    });
}

void SharedFolderListParser::share(QString &text)
{
    // Assigning the pooled string lets text share its buffer; once the pool is full, new names
    // keep their own.
    const auto known = m_names.constFind(text);
    if (known != m_names.constEnd())
        text = *known;
    else if (m_names.size() < MaxSharedNames)
        m_names.insert(text);
}

} // namespace Hftp
