#include "support/capture_builders.h"
