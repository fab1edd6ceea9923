#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

namespace HSync {
class Block;
}

namespace transforms {

// One blocked operation in the list of problems beside the name transforms;
// its id comes from the transforms' own counter, so the two never clash.
class blockerror
{
public:
    explicit blockerror(const HSync::Block &block);

    const int id;
    const int type; // 1 to 11, else 0
    const int blockId;
    const QString path;
    const qint64 lastattempt;
    const QString detail;
};

using blockerror_ptr = std::shared_ptr<blockerror>;

blockerror_ptr make_blockerror(const HSync::Block &block);

} // namespace transforms

Q_DECLARE_METATYPE(transforms::blockerror_ptr)
