#pragma once

#include <QByteArray>

namespace HNote {

// Whether any object of the JSON text names a key twice (after its escapes
// are read). Qt's reader leaks memory for every repeated key, so a frame
// that repeats one is refused before it is parsed; no frame of the service
// repeats a key. Text that is no JSON is left to the parser to refuse.
bool repeatsKeys(const QByteArray &json);

} // namespace HNote
