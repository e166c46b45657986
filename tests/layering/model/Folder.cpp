// Allowed: the file beside it. Wrong: a bare name that only an include path could find.
#include "Folder.h"

#include "Media.h"
