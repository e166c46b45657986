// The views each mode shows. Photo and Audio mode show the Data-mode frames until the thumbnail
// views and the audio list with its player exist; Audio mode's shell view lists only MP3 and WAV.

#include "app/FileDataView.h"
#include "app/FileShellView.h"
#include "app/Main.h"

namespace vemor {

TModeViews CreateModeViews(TDiscMode mode, QWidget* shellParent, QWidget* dataParent) {
    TModeViews views;
    auto* shell = new TFileShellViewFrame(shellParent);
    if (mode == dmAudio)
        shell->SetFilter(QStringLiteral("mp3;wav"));
    views.shellView = shell;
    views.dataView = new TFileDataViewFrame(dataParent);
    return views;
}

} // namespace vemor
