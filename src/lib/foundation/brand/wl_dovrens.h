#pragma once

#include "whitelabel.h"

// The family of editions that the linked edition belongs to; it adds nothing
// to the interface.
class wl_dovrens : public WhiteLabel
{
};
