#pragma once

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "confirmfile.h"
#include "error.h"

#include <QByteArray>
#include <QStringList>
#include <QXmlStreamReader>
#include <memory>

namespace Hftp {

class ConfirmfileStore;

// Reads a confirmation list (<File deleted="n"><size/><md5/><path/></File> ...)
// piece by piece into a store; a piece may end anywhere, even inside a tag.
class ConfirmListReader
{
public:
    explicit ConfirmListReader(std::shared_ptr<ConfirmfileStore> store);

    void feed(const QByteArray &bytes);
    // After the last piece: XmlError when the list was malformed or cut short
    // (an empty list is fine); entries read before the fault stay in the store.
    Error finish() const;

private:
    std::shared_ptr<ConfirmfileStore> m_store;
    Hftp::xml::GuardedXmlReader m_reader { Hftp::xml::kMaxListingBody };
    QStringList m_elements;
    QString m_text;
    std::shared_ptr<ConfirmFile> m_current;
    bool m_failed = false;
    bool m_sawData = false;
};

} // namespace Hftp
