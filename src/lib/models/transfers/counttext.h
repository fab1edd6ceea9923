#pragma once

#include "count.h"

#include <QString>

// "1 file ( 2.00 KB )" or "3 files ( 1.50 MB )", translated.
QString countText(const Count &count);
