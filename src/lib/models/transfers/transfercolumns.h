#pragma once

#include <QString>

// The title of a column of the upload and download lists (0 to 5), translated
// in the list's own context; empty for other sections.
QString transferColumnTitle(int section, const char *context);
