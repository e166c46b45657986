#pragma once
// The data view of Audio mode: the compilation as numbered tracks with their file names and
// lengths, and their CD-TEXT title and performer (from the tags, edited in place), tied to the
// music player. Lengths are measured once, by the audio core, into each entry's
// Duration, where the capacity gauge finds them.
//
// The main window creates the player first (app/MusicPlayer.h) and hands it over:
//     auto* view = new TAudioDataViewFrame(*player, rightPanel);
// then sets PopupMenu, places the view and calls LoadState, which hooks the player's Prev and Next
// to the list. The player must outlive the view.

#include "ui/views/DataView.h"

class QTreeWidget;

class QTreeWidgetItem;

namespace vemor {

class TMusicPlayerFrame;

class TAudioDataViewFrame : public TDataViewFrame {
    Q_OBJECT
public:
    explicit TAudioDataViewFrame(TMusicPlayerFrame& player, QWidget* parent = nullptr);

    int SelectedIndex() override;
    void GetSelectedNames(QStringList& names) override;
    void ShowFolder(TFolder* folder) override;
    // The role of the name column that holds why the burner will refuse the row's file ("" when it
    // takes it).
    static constexpr int RefusalRole = Qt::UserRole + 1;
    void RemoveSelected(TFolder& folder) override;
    void LoadState() override;
    void SaveState() override;

    void DataViewClick();
    void DataViewDblClick();
    // The player's Next and Prev: move the selection one row and open that track.
    void Next();
    void Previous();

    QTreeWidget* DataView;

protected:
    // Drops of local files on the list go to the main window through FilesDropped.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MarkRefusal(QTreeWidgetItem& row, const std::string& source);
    void MoveSelection(int step);

    TMusicPlayerFrame& m_player;
    QTreeWidgetItem* m_lastClicked = nullptr; // a second click on the same row edits its CD-TEXT
    bool m_filling = false;                   // ShowFolder is filling the rows
    bool m_hooked = false;
};

} // namespace vemor
