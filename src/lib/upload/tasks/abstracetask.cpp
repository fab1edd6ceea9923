/*
 * Opens a task's databases all or none: when the third fails, the second and then the first are
 * closed again.
 */
#include "tasks/abstracetask.h"

abstracetask::~abstracetask() = default;

Error abstracetask::open_databases()
{
    for (int i = 0; i < databases.size(); ++i) {
        if (!databases.at(i)->open()) {
            for (int j = i - 1; j >= 0; --j)
                databases.at(j)->close();
            return Error(Error::UnkownError, QStringLiteral("Unable to open database"));
        }
    }
    return Error();
}
