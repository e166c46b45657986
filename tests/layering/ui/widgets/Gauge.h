// Allowed: the listed ui/base. Wrong: model, which ui/widgets does not list here.
#include "model/Folder.h"
#include "ui/base/Msg.h"
