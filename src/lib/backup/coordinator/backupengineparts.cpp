/*
 * Defines the virtual destructor out of line; the header holds the defaults.
 */
#include "backupengineparts.h"

BackupEngineParts::~BackupEngineParts() = default;
