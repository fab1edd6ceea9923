#pragma once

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

// Reads every "file" element of a reply body into a shared FileList.
class FileListParser
{
public:
    FileListParser() = default;

    void read(const QByteArray &body);
    std::shared_ptr<FileList> result() const { return m_list; }

private:
    std::shared_ptr<FileList> m_list = std::make_shared<FileList>();
    QXmlStreamReader m_reader;
};

} // namespace Hftp
