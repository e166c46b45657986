// Wrong: no README covers this folder.
#include "drive/Media.h"
