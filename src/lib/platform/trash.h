#pragma once

#include <QString>

#include <functional>

// The desktop's trash, where a deletion the user may want to undo goes.
namespace platform {

// Moves the file or folder to the trash; false when it is still in place.
bool moveToTrash(const QString &path);

// Tests observe or replace the trash; an empty function restores the real one.
using TrashFunction = std::function<bool(const QString &path)>;
void setTrashFunction(TrashFunction function);

} // namespace platform
