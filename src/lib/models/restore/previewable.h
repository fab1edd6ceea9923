#pragma once

#include <QString>

// Whether the service can make a preview of a file of this name: its
// extension (the whole name when it has no ".") among the picture, raw
// photo, video and PDF kinds, compared in lower case.
bool isPreviewableName(const QString &name);
