#pragma once

#include "error.h"
#include "records/uploadrecord.h"
#include "records/uploadtypes.h"

#include <QObject>
#include <QStringList>
#include <memory>

namespace hupl {

// One call of a front end's start or post. Ids come from one process-wide
// counter and are never reused.
class uploadrequest : public QObject
{
    Q_OBJECT

public:
    explicit uploadrequest(uploaddata_ptr data);
    // With an id taken before by next_id().
    uploadrequest(uploaddata_ptr data, upload_id_t id);
    static upload_id_t next_id();

    QString path() const;
    QByteArray to_json() const;
    // The file the content is read from: the shadow copy when there is one.
    QString source_path() const { return source.isEmpty() ? data->local : source; }
    // Whether what is sent still matches the record: the file's time and
    // size, or for a shadow copy its size and the time it had when its
    // checksum began.
    bool source_unchanged() const;

    const uploaddata_ptr data;
    QString source;
    qint64 source_modified = -1; // of the shadow copy, when its checksum began
    Error error;
    int attempts = 0;
    // The checksums the service stored for this request although the file
    // had moved on by then (it goes up again): their reports are ours too.
    QStringList stored_changed;
    const upload_id_t id;

signals:
    void finished();
};

using uploadrequest_ptr = std::shared_ptr<uploadrequest>;

} // namespace hupl

Q_DECLARE_METATYPE(hupl::uploadrequest_ptr)
