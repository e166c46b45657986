// Wrong: Qt in the Qt-free core. Allowed: a standard header, even one that begins with q.
#include <QString>
#include <queue>
