/*
 * Turns a folder listing that arrives in pieces into one shared result of files, folders and
 * counts. Each piece goes to the feed, which calls back into the token loop. The loop keeps the
 * open element, the folder's attributes and the path text in members, so a folder may start in one
 * piece and end in a later one. A file takes its absolute path from the folder added last.
 * Callbacks and the user name therefore have to be set before the first read to reach the first
 * folders.
 */
#include "modelistparser.h"

#include "hftpxml.h"

#include <algorithm>

namespace Hftp {

void ModeListParser::read(const QByteArray &data)
{
    m_feed.read(data, [this] { readAvailable(); });
}

void ModeListParser::readAvailable()
{
    QXmlStreamReader &reader = m_feed.reader();
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The reader also returns Invalid when its bytes run out; the members stay as they are and
        // the next piece resumes from them.
        if (token == QXmlStreamReader::Invalid)
            return;
        if (token == QXmlStreamReader::StartElement) {
            m_element = reader.name().toString();
            if (m_element == QLatin1String("folder")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                m_folderName = attributes.value(QLatin1String("name")).toString();
                m_folderDeleted = !attributes.value(QLatin1String("deleted")).isEmpty();
            } else if (m_element == QLatin1String("file")) {
                addFile();
            } else if (m_element == QLatin1String("path")) {
                m_pathText.clear();
                m_pathSeen = false;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Text may come as several tokens (CDATA next to plain text), so the
            // folder is added once its path element is complete.
            if (m_element == QLatin1String("path") && m_pathSeen)
                addFolder();
            // Without this, white space after the end of path would be appended to the path text.
            m_element.clear();
        } else if (token == QXmlStreamReader::Characters && m_element == QLatin1String("path")) {
            m_pathText += reader.text();
            // Only text sets this, so an empty path element adds no folder.
            m_pathSeen = true;
        }
    }
}

void ModeListParser::addFolder()
{
    m_pathSeen = false;
    // Path text "/a/b" and name "c" give "/a/b/c". The callbacks then edit this member in place,
    // one after the other, so files that follow get the rewritten path too.
    m_folderPath = m_pathText + QLatin1Char('/') + m_folderName;
    for (const FolderCallback &callback : m_callbacks)
        callback(m_folderPath, m_userName);
    m_result->folders.push_back(ModeListFolder { m_folderName, m_folderPath, m_folderDeleted, m_spare });
    if (m_folderDeleted)
        ++m_result->deletedFolderCount;
    else
        ++m_result->folderCount;
}

void ModeListParser::addFile()
{
    m_element.clear();
    QXmlStreamReader &reader = m_feed.reader();
    File file(reader);
    if (reader.hasError())
        return;

    // The current revision looked at in place: currentRevision() copies it.
    const auto current = std::find_if(
        file.revisions.cbegin(), file.revisions.cend(), [](const Revision &r) { return r.current; });
    // Such a file is neither counted nor listed, and so does not count towards isComplete().
    if (current == file.revisions.cend() || !Revision::isCompleted(current->state))
        return;
    // current points into file.revisions, so its size has to be read before the file is moved into
    // the result.
    if (file.deleted) {
        ++m_result->deletedFileCount;
        m_result->deletedFileBytes = xml::addBytes(m_result->deletedFileBytes, current->size);
    } else {
        ++m_result->fileCount;
        m_result->fileBytes = xml::addBytes(m_result->fileBytes, current->size);
    }
    file.abspath = m_folderPath + QLatin1Char('/') + file.name;
    m_result->files.push_back(std::move(file));
}

void ModeListParser::setExpected(int files, int folders)
{
    m_result->expectedFiles = files;
    m_result->expectedFolders = folders;
}

// Deleted entries count as well: three live files and one deleted file match an expected total of
// 4.
bool ModeListParser::isComplete() const
{
    // Totals of -1 (no header) never match.
    return static_cast<qint64>(m_result->files.size()) == m_result->expectedFiles
        && static_cast<qint64>(m_result->folders.size()) == m_result->expectedFolders;
}

} // namespace Hftp
