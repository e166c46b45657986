// The views each mode shows: the file lists in Data mode, the thumbnail grids in Photo mode, the
// filtered file list with the audio track list and its music player in Audio mode.

#include "app/AudioDataView.h"
#include "app/FileDataView.h"
#include "app/FileShellView.h"
#include "app/ImageDataView.h"
#include "app/ImageShellView.h"
#include "app/Main.h"
#include "app/MusicPlayer.h"

namespace vemor {

TModeViews CreateModeViews(TDiscMode mode, QWidget* shellParent, QWidget* dataParent) {
    TModeViews views;
    switch (mode) {
    case dmPhoto:
        views.shellView = new TImageShellViewFrame(shellParent);
        views.dataView = new TImageDataViewFrame(dataParent);
        break;
    case dmAudio: {
        auto* shell = new TFileShellViewFrame(shellParent);
        shell->SetFilter(QStringLiteral("mp3;wav"));
        views.shellView = shell;
        // The player first: the track list ties itself to it. Only its toolbar is ever shown.
        views.player = new TMusicPlayerFrame(dataParent);
        views.player->hide();
        views.dataView = new TAudioDataViewFrame(*views.player, dataParent);
        break;
    }
    case dmData:
        views.shellView = new TFileShellViewFrame(shellParent);
        views.dataView = new TFileDataViewFrame(dataParent);
        break;
    }
    return views;
}

} // namespace vemor
