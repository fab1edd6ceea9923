/*
 * Looks up the scan worker's logger once, on first use, and normalizes paths to form C.
 */
#include "scanworkerlog.h"

namespace scanworker {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SMW"));
    return logger;
}

QString nfc(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C);
}

} // namespace scanworker
