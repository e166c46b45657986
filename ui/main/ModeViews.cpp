// The views each mode shows: the file lists in Data mode, the thumbnail grids in Photo mode, the
// filtered file list with the audio track list and its music player in Audio mode.

#include "audio/AudioStream.h"
#include "ui/main/Main.h"
#include "ui/views/AudioDataView.h"
#include "ui/views/FileDataView.h"
#include "ui/views/FileShellView.h"
#include "ui/views/ImageDataView.h"
#include "ui/views/ImageShellView.h"
#include "ui/views/MusicPlayer.h"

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
        QStringList extensions;
        for (const std::string& extension : AudioFileExtensions())
            extensions << QString::fromStdString(extension);
        shell->SetFilter(extensions.join(QLatin1Char(';')));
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
