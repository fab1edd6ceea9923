#pragma once

#include "elementbuffer.h"
#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "hftpfile.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <memory>
#include <vector>

namespace Hftp {

// The files of an incomplete-files reply.
struct FileList
{
    std::vector<File> files;
};

// Reads every "file" element of a reply body into a shared FileList; the body
// may come whole or in pieces that end anywhere.
class FileListParser
{
public:
    FileListParser() = default;

    void read(const QByteArray &body);
    std::shared_ptr<FileList> result() const { return m_list; }

private:
    void readAvailable();
    std::shared_ptr<FileList> m_list = std::make_shared<FileList>();
    Hftp::xml::GuardedXmlReader m_reader { Hftp::xml::kMaxListingBody };
    // The entry that the last piece ended in.
    xml::ElementBuffer m_file;
};

} // namespace Hftp
