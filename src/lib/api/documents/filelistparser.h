#pragma once

#include "elementreader.h"

#include "hftpfile.h"

#include <QByteArray>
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
    std::shared_ptr<FileList> m_list = std::make_shared<FileList>();
    xml::ElementReader m_files { QLatin1String("file") };
};

} // namespace Hftp
