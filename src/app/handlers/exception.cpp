/*
 * Defines the destructors; an exception deletes the data it owns.
 */
#include "exception.h"

ExceptionData::~ExceptionData() = default;

Exception::Exception(int type, ExceptionData *data)
    : type(type)
    , data(data)
{
}

Exception::~Exception()
{
    delete data;
}
