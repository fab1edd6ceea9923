#pragma once

#include "db/hsyncfile.h"

#include <QString>
#include <functional>

namespace HDao {

// The rows a full state confirmation compares (those of
// HSyncDatabase::forEachFileToCompare), read on a read-only connection of
// its own, so that a thread of the pool can read them while the owner's
// connection goes on: the confirmation reads the database beside the
// listing. Values are read by column as the Qt driver reads them, without a
// QVariant per value; the rows hold what the owner's comparison read holds,
// state included. Only a file in write-ahead logging is read, where one
// statement sees one committed state and never holds up a writer.
class CompareRowRead
{
public:
    enum class Outcome {
        Read,
        // Not opened, or not in write-ahead logging: read on the owner's connection instead.
        Unavailable,
        // Failed after some rows were handed over: those are to be dropped.
        Failed,
    };

    using Visitor = std::function<void(const HSyncFile &)>;
    static Outcome forEachFileToCompare(const QString &path, const Visitor &take, QString *error = nullptr);
};

} // namespace HDao
