// Allowed: anything.
#include "model/Folder.h"
#include "ui/widgets/Gauge.h"

#include <QWidget>
