#include "Folder.h"

#include "model/Resample.h"

#include <QCollator>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace vemor {

namespace {

// a * b / c rounded to the nearest whole number.
int MulDiv(int a, int b, int c) {
    return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Device and inode of every folder above `path`, from where it really is up to "/". A link to one
// of them is a loop as much as a link to a folder the scan went through: following it would come
// back to `path`, and past it to everything else below that folder.
std::set<std::pair<std::uint64_t, std::uint64_t>> FoldersAbove(const std::string& path) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> above;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return above;
    std::string folder(real);
    std::free(real);
    while (folder.size() > 1) {
        const auto slash = folder.rfind('/');
        folder.resize(slash == 0 ? 1 : slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0)
            above.emplace(st.st_dev, st.st_ino);
    }
    return above;
}

// The path with every link and "." or ".." resolved; the path as given when that fails.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return WithoutTrailingSlash(path);
    std::string result(real);
    std::free(real);
    return result;
}

// `path` is `folder` or lies below it (both real paths).
bool Below(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The system's own state, not files: what lies there changes as it is read, never ends (/proc/kcore,
// /sys) or blocks (/dev), and a disc of it helps nobody.
bool InSystemArea(const std::string& real) {
    return Below(real, "/proc") || Below(real, "/sys") || Below(real, "/dev");
}

// A file system of the system's state mounted somewhere else (a container's /proc).
bool SystemFileSystem(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

TFolder::~TFolder() {
    Clear();
}

void TFolder::Reindex() const {
    index_.clear();
    index_.reserve(Items.size());
    for (std::size_t i = 0; i < Items.size(); ++i)
        index_.emplace(Items[i]->Name, static_cast<int>(i));
    indexed_ = Items.size();
    indexedLast_ = Items.empty() ? nullptr : Items.back().get();
}

bool TFolder::IndexCurrent() const {
    return indexed_ == Items.size() && (Items.empty() ? nullptr : Items.back().get()) == indexedLast_;
}

int TFolder::IndexOf(const std::string& name) const {
    if (!IndexCurrent())
        Reindex();
    auto it = index_.find(name);
    if (it == index_.end())
        return -1;
    const auto at = static_cast<std::size_t>(it->second);
    if (at < Items.size() && Items[at]->Name == name)
        return it->second;
    // Items was changed from outside (an entry erased and another pushed): the index starts again.
    Reindex();
    it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
}

void TFolder::Append(std::unique_ptr<TFileRec> entry) {
    const bool current = IndexCurrent();
    Items.push_back(std::move(entry));
    if (current) {
        index_.emplace(Items.back()->Name, Count() - 1);
        indexed_ = Items.size();
        indexedLast_ = Items.back().get();
    }
}

int TFolder::IndexOfFile(const std::string& path) const {
    return IndexOf(LastComponent(path));
}

bool TFolder::AddSourceFile(const std::string& path, const TFileInfo& rec) {
    if (IndexOfFile(path) >= 0)
        return false;
    AppendFile(path, rec);
    return true;
}

void TFolder::AppendFile(const std::string& path, const TFileInfo& rec) {
    if (PicturePath.empty())
        SetPicture(path);
    auto entry = std::make_unique<TFileRec>();
    entry->Name = LastComponent(path);
    entry->SourcePath = path;
    entry->Size = rec.Size;
    entry->Date = DosTruncate(rec.Time);
    entry->IsLink = rec.IsLink;
    Append(std::move(entry));
}

// What a scan carries from folder to folder.
struct TFolder::TScan {
    using TId = std::pair<std::uint64_t, std::uint64_t>; // device and inode
    TScanCallbacks& callbacks;
    const TScanRules& rules;
    std::vector<std::string> roots; // real paths of the folders added
    // The folders the scan is inside, and every folder above the one added: a link to one is a loop.
    std::set<TId> above;
    // Every folder taken: reached again (another link, a mount seen twice), it is a repeat.
    std::set<TId> taken;
    std::uint64_t entries = 0, bytes = 0;
    bool full = false;

    std::string real; // the real path of the folder the scan starts from

    // A scan of the folder `path`: every folder above it is a loop.
    TScan(TScanCallbacks& c, const TScanRules& r, const std::string& path)
        : callbacks(c), rules(r), above(FoldersAbove(path)), real(RealPath(path)) {
        roots.push_back(real);
        for (const std::string& root : r.Roots)
            roots.push_back(RealPath(root));
    }
    bool Inside(const std::string& real) const {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const std::string& root) { return Below(real, root); });
    }
};

bool TFolder::LeftInSystemArea(const std::string& path, const std::string& real) {
    if (!InSystemArea(real))
        return false;
    LeftOut.push_back({WithoutTrailingSlash(path), TLeftOutKind::SystemArea, {}});
    return true;
}

bool TFolder::AddSourceDir(const std::string& path, const TFileInfo& rec, TScanCallbacks& callbacks,
                           const TScanRules& rules) {
    TScan scan(callbacks, rules, path);
    if (LeftInSystemArea(path, scan.real))
        return true;
    return AddDir(path, scan.real, rec, scan);
}

bool TFolder::AddDir(const std::string& path, const std::string& real, const TFileInfo& rec, TScan& scan) {
    if (scan.callbacks.ShouldStop())
        return false;
    scan.callbacks.ShowStatus(path);
    scan.callbacks.Step();
    scan.callbacks.ProcessMessages();
    auto entry = std::make_unique<TFileRec>();
    entry->SourcePath = WithoutTrailingSlash(path);
    entry->Name = LastComponent(entry->SourcePath);
    entry->Folder = std::make_unique<TFolder>();
    entry->Date = DosTruncate(rec.Time);
    entry->IsLink = rec.IsLink;
    TFolder& sub = *entry->Folder;
    Append(std::move(entry));
    ++scan.entries;
    const TScan::TId id{rec.Device, rec.Inode};
    scan.taken.insert(id);
    const bool inserted = scan.above.insert(id).second;
    sub.ScanInto(path, real, rec, scan);
    if (inserted)
        scan.above.erase(id);
    return true;
}

bool TFolder::ScanEntry(const TFileInfo& rec, const std::string& child, const std::string& real,
                        const TFileInfo& self, TScan& scan, bool lookUp) {
    if (scan.callbacks.ShouldStop() || scan.full)
        return false;
    if (scan.entries >= scan.rules.MaxEntries || rec.Size > scan.rules.MaxBytes - scan.bytes) {
        LeftOut.push_back({child, TLeftOutKind::ImageFull, {}});
        scan.full = true;
        return false;
    }
    // Where the entry really is: a plain entry lies in its folder, a link wherever it leads.
    const std::string childReal = rec.IsLink ? RealPath(child) : JoinPath(real, rec.Name);
    const TScan::TId id{rec.Device, rec.Inode};
    const bool inside = rec.IsLink && scan.rules.Links == TScanRules::TLinks::Inside;
    std::optional<TLeftOut> left;
    if (InSystemArea(childReal) || (rec.IsDirectory && rec.Device != self.Device && SystemFileSystem(child)))
        left = TLeftOut{child, TLeftOutKind::SystemArea, {}};
    else if (rec.IsDirectory && rec.Inode != 0 && scan.above.count(id) != 0)
        left = TLeftOut{child, TLeftOutKind::LinkLoop, {}};
    else if (inside && !scan.Inside(childReal))
        left = TLeftOut{child, TLeftOutKind::LinkOutside, childReal};
    else if (rec.IsDirectory && (inside || (rec.Inode != 0 && scan.taken.count(id) != 0)))
        left = TLeftOut{child, TLeftOutKind::LinkRepeat, childReal};
    if (left) {
        LeftOut.push_back(std::move(*left));
    } else if (rec.IsDirectory) {
        AddDir(child, childReal, rec, scan);
    } else {
        // A scan fills a new folder from one directory, whose names are distinct already: looking
        // each one up among the entries before it would make large folders quadratic.
        if (lookUp)
            AddSourceFile(child, rec);
        else
            AppendFile(child, rec);
        ++scan.entries;
        scan.bytes += rec.Size;
    }
    return !scan.callbacks.ShouldStop() && !scan.full;
}

void TFolder::ScanInto(const std::string& path, const std::string& real, const TFileInfo& self, TScan& scan) {
    std::string error;
    // The entries up to the last folder added are sorted, as sorting after each folder sorted them;
    // files listed after it keep the listing's order.
    std::size_t sortedUpTo = 0;
    const bool listed = ListDirectory(
        path,
        [&](const TFileInfo& rec, const std::string& child) {
            const std::size_t before = Items.size();
            const bool go = ScanEntry(rec, child, real, self, scan, false);
            if (Items.size() > before && Items.back()->IsFolder())
                sortedUpTo = Items.size();
            return go;
        },
        [&](const TLeftOut& leftOut) { LeftOut.push_back(leftOut); }, &error);
    if (!listed)
        LeftOut.push_back({WithoutTrailingSlash(path), TLeftOutKind::Unreadable, error});
    // Sorted once the directory is read, not after each folder: that made a folder of many
    // sub-folders quadratic.
    SortFirst(sortedUpTo);
}

bool TFolder::AddDirContents(const std::string& path, TScanCallbacks& callbacks, const TScanRules& rules) {
    if (callbacks.ShouldStop())
        return false;
    callbacks.ShowStatus(path);
    callbacks.Step();
    callbacks.ProcessMessages();
    TScan scan(callbacks, rules, path);
    if (LeftInSystemArea(path, scan.real))
        return true;
    const std::string& real = scan.real;
    TFileInfo self;
    if (const auto found = FindFile(path)) {
        self = *found;
        scan.above.emplace(self.Device, self.Inode);
        scan.taken.emplace(self.Device, self.Inode);
    }
    std::string error;
    const bool listed = ListDirectory(
        path,
        [&](const TFileInfo& rec, const std::string& child) {
            return ScanEntry(rec, child, real, self, scan, true);
        },
        [&](const TLeftOut& leftOut) { LeftOut.push_back(leftOut); }, &error);
    if (!listed)
        LeftOut.push_back({WithoutTrailingSlash(path), TLeftOutKind::Unreadable, error});
    return true;
}

void TFolder::AddFolder(const std::string& name) {
    auto entry = std::make_unique<TFileRec>();
    entry->Name = name;
    entry->SourcePath = name;
    entry->Folder = std::make_unique<TFolder>();
    entry->Date = TodayDate();
    Append(std::move(entry));
}

void TFolder::Rename(const std::string& oldName, const std::string& newName) {
    const int index = IndexOf(oldName);
    if (index < 0) {
        AddFolder(newName);
    } else {
        Items[static_cast<size_t>(index)]->Name = newName;
        indexed_ = NotIndexed;
    }
}

void TFolder::Delete(const std::string& name) {
    DeleteAt(IndexOf(name));
}

void TFolder::DeleteAt(int index) {
    if (index < 0 || index >= Count())
        return;
    auto it = Items.begin() + index;
    if ((*it)->SourcePath == PicturePath) {
        Picture.reset();
        ImageIndex = -1;
        PicturePath.clear();
    }
    Items.erase(it);
    indexed_ = NotIndexed;
}

void TFolder::Clear() {
    for (auto& item : Items)
        if (item->Folder)
            item->Folder->Clear();
    Items.clear();
    LeftOut.clear();
    index_.clear();
    indexed_ = 0;
    indexedLast_ = nullptr;
}

std::uint64_t TFolder::TotalSize() {
    std::uint64_t total = 0;
    for (auto& item : Items) {
        if (item->Folder)
            item->Size = item->Folder->TotalSize();
        total += item->Size;
    }
    return total;
}

int TFolder::CountFiles() const {
    int count = 0;
    for (const auto& item : Items)
        count += item->Folder ? item->Folder->CountFiles() : 1;
    return count;
}

int TFolder::TotalDuration() const {
    int total = 0;
    for (const auto& item : Items)
        total += item->Duration;
    return total;
}

// The names are compared through collation keys made once per entry: a folder of tens of thousands
// of files sorts in a blink, in the same order a comparison name by name gives.
void TFolder::Sort() {
    SortFirst(Items.size());
}

void TFolder::SortFirst(std::size_t count) {
    if (count < 2)
        return;
    const QCollator collator;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back(collator.sortKey(QString::fromStdString(Items[i]->Name)));
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (Items[a]->IsFolder() != Items[b]->IsFolder())
            return Items[a]->IsFolder();
        return keys[a].compare(keys[b]) < 0;
    });
    std::vector<std::unique_ptr<TFileRec>> sorted;
    sorted.reserve(Items.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(Items[i]));
    for (std::size_t i = count; i < Items.size(); ++i)
        sorted.push_back(std::move(Items[i]));
    Items = std::move(sorted);
    indexed_ = NotIndexed;
}

PictureGeometry FolderPictureGeometry(int width, int height) {
    int w = width, h = height;
    if ((width > PictureSize || height > PictureSize) && width > 0 && height > 0) {
        // Cover the square: the shorter side becomes 48, the longer keeps the proportions.
        if (width > height) {
            h = PictureSize;
            w = MulDiv(width, PictureSize, height);
        } else {
            w = PictureSize;
            h = MulDiv(height, PictureSize, width);
        }
    }
    return {w, h, PictureSize / 2 - w / 2, PictureSize / 2 - h / 2};
}

void TFolder::SetPicture(const std::string& path) {
    PicturePath = path;
    Picture.reset();
    ImageIndex = -1;
    if (path.empty())
        return;
    Picture = std::make_unique<QImage>(PictureSize, PictureSize, QImage::Format_RGB32);
    Picture->fill(Qt::white);
    QImage image;
    if (!image.load(QString::fromStdString(path)) || image.isNull())
        return; // an unreadable file leaves the picture white
    const PictureGeometry g = FolderPictureGeometry(image.width(), image.height());
    QImage scaled = (g.width == image.width() && g.height == image.height())
                        ? image.convertToFormat(QImage::Format_ARGB32)
                        : ResampleLanczos3(image, g.width, g.height);
    QPainter painter(Picture.get());
    painter.drawImage(g.left, g.top, scaled);
}

TFolder* FolderByPath(TFolder& root, const std::string& path) {
    TFolder* current = &root;
    std::string::size_type pos = 0;
    while (pos <= path.size()) {
        auto next = path.find('\\', pos);
        if (next == std::string::npos)
            next = path.size();
        const std::string component = path.substr(pos, next - pos);
        pos = next + 1;
        if (component.empty())
            continue;
        TFileRec* found = nullptr;
        for (auto& item : current->Items)
            if (EqualNoCase(item->Name, component)) {
                found = item.get();
                break;
            }
        if (!found || !found->Folder)
            return nullptr;
        current = found->Folder.get();
    }
    return current;
}

std::uint64_t DataGaugeSize(TFolder& root) {
    return root.TotalSize() / 1048576;
}

int AudioGaugeMinutes(const TFolder& root) {
    if (root.Count() == 0)
        return 0;
    return root.TotalDuration() / 60000 + 1;
}

} // namespace vemor
