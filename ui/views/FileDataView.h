#pragma once
// The Data-mode data view: the entries of one compilation folder with their source names, sizes
// and dates, and a pale hint in the background that files are added by drag and drop.
//
// The main window creates it with its parent pane, sets PopupMenu and TreeNodeCount, connects
// FilesDropped, and then calls LoadState.

#include "ui/views/DataView.h"

#include <QColor>
#include <QList>
#include <cstdint>

class QTreeView;

namespace vemor {

struct TFileRec;
class TDataList;

// "1,023", "1.00 KB", "2.50 MB", "1.00 GB" in the user's number format.
QString SizeText(std::uint64_t size);

class TFileDataViewFrame : public TDataViewFrame {
    Q_OBJECT
public:
    explicit TFileDataViewFrame(QWidget* parent = nullptr);

    void UpdateView() override;
    int SelectedIndex() override;
    void GetSelectedNames(QStringList& names) override;
    void ShowFolder(TFolder* folder) override;
    void RemoveSelected(TFolder& folder) override;
    void LoadState() override;
    void SaveState() override;

    QTreeView* DataList() const;
    int RowCount() const;
    QString RowText(int row, int column) const;
    void SelectRows(const QList<int>& rows);
    // The colour the background hint was last drawn in.
    QColor HintColor() const { return m_hintColor; }

private:
    QList<TFileRec*> SelectedEntries() const;

    TDataList* m_list;
    TFolder* m_folder = nullptr;
    QColor m_hintColor;
};

} // namespace vemor
