#pragma once
// The compilation: what the user is putting on a disc, as a tree of folders that hold ordered
// entries. Entries refer to source files and folders on the local disk; nothing is copied.

#include "drive/DateTime.h"
#include "model/FileSearch.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemor {

class TFolder;

// What a long scan needs from the window that runs it. Every member has a do-nothing default, so
// a front end without windows overrides only what it shows.
class TScanCallbacks {
public:
    virtual ~TScanCallbacks() = default;
    // The folder being scanned; an empty text restores the window's normal status text.
    virtual void ShowStatus(const std::string& /*text*/) {}
    // One step of a long operation (a window shows its Cancel button once it has run a while).
    virtual void Step() {}
    // Lets pending window messages run.
    virtual void ProcessMessages() {}
    // The two stop conditions, polled after every directory entry.
    virtual bool Terminated() { return false; }
    virtual bool Cancelled() { return false; }

    bool ShouldStop() { return Terminated() || Cancelled(); }
};

// How a scan treats symbolic links, and where it stops.
struct TScanRules {
    enum class TLinks {
        // A link is followed to a file inside one of the folders added. A link to a folder there is
        // not followed, since that folder is taken at its own place; a link to anything outside
        // them is not followed either.
        Inside,
        // Every link is followed, each folder once: a second link to it is a repeat.
        All,
    };
    TLinks Links = TLinks::Inside;
    // Folders added by the same command besides the one scanned: links into them count as inside.
    std::vector<std::string> Roots;
    // The scan stops past what any image holds: its entries (files and folders) and its bytes.
    std::uint64_t MaxEntries = 65535;
    std::uint64_t MaxBytes = std::uint64_t{1} << 43; // 2^32 sectors of 2048 bytes
};

struct TFileRec {
    std::string Name;
    std::unique_ptr<TFolder> Folder; // set for a folder or album entry, for the entry's whole life
    std::string SourcePath;
    std::uint64_t Size = 0;
    TDateTime Date = 0;
    std::int32_t Duration = -1; // play length in ms; -1 = not known yet
    // SourcePath is a symbolic link (Size, Date and a folder's entries are of what it names).
    bool IsLink = false;
    // Audio: the CD-TEXT of the track (UTF-8), first from the file's tags, then as the user edits
    // it, and the album tags the disc's own texts come from. Read once, when TagsRead is false.
    std::string Title, Performer, Album, AlbumPerformer;
    bool TagsRead = false;

    bool IsFolder() const { return Folder != nullptr; }
};

constexpr int PictureSize = 48;

class TFolder {
public:
    TFolder() = default;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    ~TFolder();

    std::vector<std::unique_ptr<TFileRec>> Items;
    int Expanded = 0;
    int ImageIndex = -1;
    std::unique_ptr<QImage> Picture; // 48 x 48 when set
    std::string PicturePath;
    // What the scan of this folder's directory could not take: the directory itself when it
    // cannot be read, FIFOs, devices, dangling links and links back up the tree.
    std::vector<TLeftOut> LeftOut;

    int Count() const { return static_cast<int>(Items.size()); }
    TFileRec& Item(int index) const { return *Items.at(static_cast<size_t>(index)); }
    // Exact, case-sensitive comparison; the first match. Looked up in an index of the names, so
    // that adding many entries to one folder stays linear. Entries pushed or erased through Items
    // are noticed (by the count and the last entry); code that renames an entry through Items
    // itself calls Rename instead, or the index goes on knowing the old name.
    int IndexOf(const std::string& name) const;
    int IndexOfFile(const std::string& path) const;

    bool AddSourceFile(const std::string& path, const TFileInfo& rec);
    // Scans follow symbolic links as `rules` say, each folder (device and inode) at most once; a
    // link not followed, a link back to a folder the scan is inside, /proc, /sys and /dev, and
    // whatever cannot be taken is recorded in LeftOut instead.
    bool AddSourceDir(const std::string& path, const TFileInfo& rec, TScanCallbacks& callbacks,
                      const TScanRules& rules = {});
    bool AddDirContents(const std::string& path, TScanCallbacks& callbacks, const TScanRules& rules = {});
    void AddFolder(const std::string& name);
    void Rename(const std::string& oldName, const std::string& newName);
    void Delete(const std::string& name);
    // Removes the entry at `index`; the folder's picture goes with its file.
    void DeleteAt(int index);
    void Clear();

    // Sum of sizes below this folder; every folder entry's Size becomes its folder's total.
    std::uint64_t TotalSize();
    int CountFiles() const;
    // Sum of this folder's own entries' durations (-1 counts as -1 ms).
    int TotalDuration() const;
    // Folders first, then files, each group by name (case-sensitive, locale-aware).
    void Sort();
    void SetPicture(const std::string& path);

private:
    struct TScan;
    // A scan that would start in /proc, /sys or /dev: the folder is listed as left out.
    bool LeftInSystemArea(const std::string& path, const std::string& real);
    bool AddDir(const std::string& path, const std::string& real, const TFileInfo& rec, TScan& scan);
    void ScanInto(const std::string& path, const std::string& real, const TFileInfo& self, TScan& scan);
    // One entry of a listed directory (`real` is the real path of that directory): taken, or recorded
    // in LeftOut with why not. False when the scan is to stop.
    bool ScanEntry(const TFileInfo& rec, const std::string& child, const std::string& real,
                   const TFileInfo& self, TScan& scan, bool sorted);
    void AppendFile(const std::string& path, const TFileInfo& rec);
    void Append(std::unique_ptr<TFileRec> entry);
    void Reindex() const;
    // Sorts the first `count` entries as Sort does; the others stay after them as they are.
    void SortFirst(std::size_t count);
    bool IndexCurrent() const;

    // Each name's first position in Items when Items held `indexed_` entries, the last of them
    // `indexedLast_`; NotIndexed after a change that moved entries (a sort, a delete, a rename).
    // Rebuilt at the next lookup when it no longer describes Items.
    static constexpr std::size_t NotIndexed = static_cast<std::size_t>(-1);
    mutable std::unordered_map<std::string, int> index_;
    mutable std::size_t indexed_ = 0;
    mutable const TFileRec* indexedLast_ = nullptr;
};

// The folder reached from `root` along a "\"-separated path of entry names, compared without
// regard to case; the empty path gives the root. Nothing when a component is missing or a file.
TFolder* FolderByPath(TFolder& root, const std::string& path);

// Where a picture of the given size is drawn in the 48 x 48 folder picture: its scaled size and
// the top-left corner (negative when it is cut on that side).
struct PictureGeometry {
    int width, height, left, top;
};
PictureGeometry FolderPictureGeometry(int width, int height);

// Sizes the capacity gauge shows: whole megabytes for data and photo discs, started minutes for
// audio discs.
std::uint64_t DataGaugeSize(TFolder& root);
int AudioGaugeMinutes(const TFolder& root);

} // namespace vemor
