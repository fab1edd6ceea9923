#pragma once

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "modeliststreamresult.h"

#include <QByteArray>
#include <QStack>
#include <QString>
#include <QXmlStreamReader>
#include <memory>

namespace Hftp {

// Streaming reader of the flat "mode=liststream" listing: "file" elements with
// path, filename, size, md5, cr, created and modified (ISO 8601), "path"
// elements outside files for folders, and a "stats" element with the totals.
//
//   reading ──piece ends early──> waiting (readListStream false, more data welcome)
//      │  └──malformed──> failed (hasError, stays failed)
//      └──end of document──> done (readListStream true)
class ModeListStreamParser
{
public:
    ModeListStreamParser() = default;

    // Appends the next piece and reads as far as it goes; true once the whole
    // document has been read.
    bool readListStream(const QByteArray &data);

    // True when the document is malformed (an incomplete one is no error).
    bool hasError() const;
    QString errorString() const;

    std::shared_ptr<ModeListStreamResult> result() const { return m_result; }

private:
    bool readAvailable();
    void startElement();
    void endElement();
    void addFolderPath(const QString &path);

    Hftp::xml::GuardedXmlReader m_reader { Hftp::xml::kMaxListingBody };
    std::shared_ptr<ModeListStreamResult> m_result = std::make_shared<ModeListStreamResult>();
    ListStreamFile m_entry;
    QStack<QString> m_names;
    bool m_inFile = false;
    bool m_inStats = false;
    QString m_text;
    bool m_textSeen = false;
};

} // namespace Hftp
