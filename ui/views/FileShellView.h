#pragma once
// The Data-mode shell view (Audio mode uses it too, with a filter): the items of one folder of the
// local file system in a detail list, dragged or added from there into the compilation.
//
// The main window creates it with its parent pane, sets PopupMenu and Filter, connects
// FolderActivated and AddRequested, and then calls LoadState.

#include "ui/views/ShellView.h"

#include <QElapsedTimer>
#include <QStyledItemDelegate>

class QFileSystemModel;
class QTreeView;

namespace vemor {

// The size column of the source list in the units of the compilation's list ("2.50 MB"), where
// the file model writes binary units ("2.50 MiB").
class TShellSizeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // What the column shows for `index`: the size of a file, nothing for a folder.
    static QString Text(const QModelIndex& index);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class TFileShellViewFrame : public TShellViewFrame {
    Q_OBJECT
public:
    explicit TFileShellViewFrame(QWidget* parent = nullptr);

    void LoadState() override;
    void SaveState() override;
    void ShowFolder(const QString& folder) override;
    void GetPaths(QStringList& paths, bool selectedOnly) override;

    // Extensions separated by ";" without dots ("mp3;wav"); empty shows everything. While it is
    // set, only files (and folders) whose name ends in one of them are listed.
    void SetFilter(const QString& filter);
    QString Filter() const { return m_filter; }
    QString Folder() const { return m_folder; }

    QTreeView* ShellList() const { return m_list; }
    // The model of the folder shown; a new one for each folder.
    QFileSystemModel* Model() const { return m_model; }

protected:
    // Return on a folder of the list opens it, as a double click does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConfigureModel();
    void ListDoubleClicked();
    void ShowPopup(const QPoint& pos);

    QTreeView* m_list;
    QFileSystemModel* m_model;
    QString m_filter;
    QString m_folder;
    QElapsedTimer m_lastClick;
};

} // namespace vemor
