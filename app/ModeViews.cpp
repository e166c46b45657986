// The views each mode shows. Photo and Audio mode show the Data-mode frames until the thumbnail
// views and the audio list with its player exist.

#include "app/DataView.h"
#include "app/Main.h"
#include "app/ShellView.h"

namespace vemor {

TModeViews CreateModeViews(TDiscMode mode, QWidget* shellParent, QWidget* dataParent) {
    TModeViews views;
    (void)mode;
    views.shellView = new TShellViewFrame(shellParent);
    views.dataView = new TDataViewFrame(dataParent);
    return views;
}

} // namespace vemor
