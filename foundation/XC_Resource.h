#pragma once
// Both names are used by the pages; one class serves them.

#include "XC_Res.h"

using XC_Resource = XC_Res;
