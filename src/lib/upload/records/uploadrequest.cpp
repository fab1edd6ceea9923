/*
 * Gives each request its number and decides whether the content to be sent is still what the
 * record describes. Which file is checked depends on source: the local file when it is empty, the
 * shadow copy otherwise.
 */
#include "records/uploadrequest.h"

#include "filetimes.h"

#include <QAtomicInt>
#include <QFileInfo>

namespace hupl {

namespace {

QAtomicInt lastId(0);

} // namespace

uploadrequest::uploadrequest(uploaddata_ptr data)
    : uploadrequest(std::move(data), next_id())
{
}

uploadrequest::uploadrequest(uploaddata_ptr data, upload_id_t id)
    : data(std::move(data))
    , id(id)
{
}

upload_id_t uploadrequest::next_id()
{
    // The fetch returns the value before the addition, so the first id is 1.
    return lastId.fetchAndAddOrdered(1) + 1;
}

QString uploadrequest::path() const
{
    return data->local;
}

bool uploadrequest::source_unchanged() const
{
    if (data->serverCopy)
        return true;
    if (source.isEmpty())
        return data->unchanged();
    platform::PlainFile file;
    // The copy has a modification time of its own, so it is compared with source_modified, not
    // with the record's. Left at -1, that never matches, as fileTime gives no negative values.
    if (platform::plainFile(source, &file))
        return file.size == data->bytes && uploaddata::fileTime(file.modified) == source_modified;
    const QFileInfo copy(source);
    return copy.exists() && copy.size() == data->bytes
        && uploaddata::fileTime(platform::modificationTime(source)) == source_modified;
}

QByteArray uploadrequest::to_json() const
{
    return data->to_json();
}

} // namespace hupl
