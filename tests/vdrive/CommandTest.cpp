#include "VDriveFixture.h"
