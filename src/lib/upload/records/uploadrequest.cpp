#include "records/uploadrequest.h"

#include <QAtomicInt>

namespace hupl {

namespace {

QAtomicInt lastId(0);

} // namespace

uploadrequest::uploadrequest(uploaddata_ptr data)
    : data(std::move(data))
    , id(lastId.fetchAndAddOrdered(1) + 1)
{
}

QString uploadrequest::path() const
{
    return data->local;
}

QByteArray uploadrequest::to_json() const
{
    return data->to_json();
}

} // namespace hupl
