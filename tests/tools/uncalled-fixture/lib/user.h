#pragma once
// Reaches lib/things.h only through this header.
#include "lib/things.h"

int useThings();
