#pragma once

#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// One stored piece of a revision: <chunk><length/><start/><checksum/></chunk>.
class Chunk
{
public:
    Chunk() = default;
    // Reads from the current token up to the end of the "chunk" element.
    explicit Chunk(QXmlStreamReader &reader);

    qint64 length = -1;
    qint64 start = -1;
    QString checksum;
};

} // namespace Hftp
