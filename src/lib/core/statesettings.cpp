#include "statesettings.h"

namespace Harvo {

StateSettings::~StateSettings() = default;

} // namespace Harvo
