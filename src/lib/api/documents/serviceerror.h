#pragma once

#include <QString>

class QXmlStreamReader;

namespace HFTP {

// The older error answer of the service: <responseCode/>, <errorId/>, <message/>.
struct ServiceError
{
    // Valid when the document was read without error and held a numeric responseCode.
    static ServiceError read(QXmlStreamReader &reader);

    // "responseCode - errorId - message", or "Invalid Error".
    QString describe() const;

    bool valid = false;
    QString errorId;
    int responseCode = 0;
    QString message;
};

} // namespace HFTP
