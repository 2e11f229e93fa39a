#include "wod/wod_load.h"
