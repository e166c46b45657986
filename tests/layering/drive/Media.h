// Allowed: its own folder.
#include "drive/Sense.h"
