#include "elementfeed.h"

#include "hftpxml.h"

namespace Hftp {
namespace xml {

ElementFeed::ElementFeed(QLatin1String name)
    : m_boundary(name)
    , m_reader(kMaxListingBody)
{
}

void ElementFeed::read(const QByteArray &data, const std::function<void()> &readAvailable)
{
    forEachSlice(data, [this, &readAvailable](const QByteArray &slice) {
        int cut = m_boundary.scan(slice.constData(), slice.size());
        if (cut < 0) {
            // An element that never ends: handed on, the document is refused
            // for its size once the guard has seen it all.
            if (m_held.size() + qint64(slice.size()) <= kMaxListingBody) {
                m_held += slice;
                return;
            }
            cut = slice.size();
        }
        if (m_held.isEmpty()) {
            m_reader.addData(slice.left(cut));
        } else {
            m_reader.addData(m_held + slice.left(cut));
        }
        m_held = slice.mid(cut);
        readAvailable();
    });
}

} // namespace xml
} // namespace Hftp
