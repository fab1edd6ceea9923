/*
 * Builds a folder tree by recursive descent over one shared stream reader. Each level takes its
 * own attributes, paths and files, and hands the reader to a child for a "folder" met after
 * "folders"; the child leaves it on its own end element. An error raised at the depth limit stays
 * in the reader and stops the loops of the enclosing levels too.
 */
#include "hftpfolder.h"

#include "hftpxml.h"

namespace Hftp {

Folder::Folder(QXmlStreamReader &reader)
{
    read(reader, 0);
    // Nested folders use the private constructor, so a failure is logged once here rather than
    // once per level.
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

Folder::Folder(QXmlStreamReader &reader, int depth)
{
    read(reader, depth);
}

void Folder::read(QXmlStreamReader &reader, int depth)
{
    bool inFolders = false;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("folders")) {
                inFolders = true;
            } else if (tag == QLatin1String("folder")) {
                // Before "folders", a "folder" start is this object's own element; after it, a
                // child's.
                if (!inFolders) {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    deleted = attributes.hasAttribute(QLatin1String("deleted"));
                    name = attributes.value(QLatin1String("name")).toString();
                } else if (depth + 1 >= xml::kMaxFolderDepth) {
                    // The outermost folder has depth 0, so depth 255 is the deepest one read; its
                    // child would be at 256.
                    reader.raiseError(
                        QStringLiteral("Folders nested more than %1 levels deep").arg(xml::kMaxFolderDepth));
                    break;
                } else {
                    folders.append(Folder(reader, depth + 1));
                    // The child stopped on its own end element: not ours.
                    reader.readNext();
                    continue;
                }
            } else if (tag == QLatin1String("path")) {
                xml::readText(reader, path);
            } else if (tag == QLatin1String("abspath")) {
                xml::readText(reader, abspath);
            } else if (tag == QLatin1String("file")) {
                files.append(File(reader));
            }
        }
        if (reader.isEndElement() && reader.name() == QLatin1String("folder"))
            break;
        reader.readNext();
    }
}

QString Folder::fullPath() const
{
    return path + QLatin1Char('/') + name;
}

} // namespace Hftp
