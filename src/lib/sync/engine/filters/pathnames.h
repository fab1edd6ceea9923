#pragma once

#include <QString>
#include <QStringView>

// Names Windows cannot hold. The last name of a path is what follows its
// last "/" (empty for a path ending in "/").

// The last name is a reserved device name (con, prn, aux, nul, com1-9,
// lpt1-9), alone or followed by ".", ignoring case.
bool hasReservedName(QStringView path);
// The path holds one of : ? * < " > | or a backslash.
bool hasIllegalCharacter(QStringView path);
