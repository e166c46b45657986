// Wrong: upwards within ui.
#include "ui/widgets/Gauge.h"
