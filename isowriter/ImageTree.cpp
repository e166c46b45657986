// The image tree: directories and files as they will appear on the disc, built from the
// application's compilation and laid out before the header is written.

#include "drive/Const.h"
#include "isowriter/CDBC.h"
#include "isowriter/Names.h"

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor {

namespace {

// One image per process: the tables are shared by every burner, as only one burn runs at a time.
struct ImageTables {
    std::deque<TDEntry> dirs;
    std::deque<TFEntry> files;
    std::vector<TDEntry*> dirTable, isoDirOrder, jolietDirOrder;
    std::vector<TFEntry*> fileTable;
    // Folders by their image path as given, and the first of each path compared without case.
    std::unordered_map<std::string, TDEntry*> byPath, byCaselessPath;
    std::int32_t fileLimit = 0, dirLimit = 0;
    std::vector<TSkippedFile> skipped;
    std::int64_t skippedUnlisted = 0;
    // Entries of an earlier session the image holds with other attributes than the disc gave.
    std::vector<std::string> changed;
    std::int64_t changedUnlisted = 0;
    // Folders merged into a sibling whose name differs only by case; with the names the Joliet
    // tree changed, the list front ends show.
    std::vector<TRenamedEntry> merged, renamed;
    // The top folders of the branches deeper than ISO 9660's 8 levels, as the list shows them.
    std::vector<std::string> deep;
    // The entries whose Joliet path is too long, with its length in bytes.
    std::vector<std::pair<std::string, std::size_t>> longJoliet;
    // The relocation folder of the primary tree (null when the layout needs none), the folders
    // relocated into it, and the primary tree's folders in the order of their extents.
    TDEntry* moved = nullptr;
    std::vector<TDEntry*> movedDirs, isoDirs;
    // The relocation folder the layout made, when no folder of the user's has its name; it is
    // no entry of the image and stays for the next layout.
    TDEntry* madeMoved = nullptr;
};

ImageTables& Tables() {
    static ImageTables t;
    return t;
}

// The folder of the changed-names list: the long names from the top, "/"-separated.
std::string DisplayFolder(const TDEntry* d) {
    std::string out;
    for (; d->Parent != d; d = d->Parent)
        out.insert(0, "/" + d->LongName);
    return out;
}

// The image path of `name` below `parent`, with the names' case: Linux keeps "docs" and "Docs"
// apart, and so does the image.
std::string ChildPath(const TDEntry* parent, const std::string& name) {
    const std::string component = PathComponent(name);
    return parent->Path == "\\" ? "\\" + component : parent->Path + "\\" + component;
}

// A path without its trailing "\\" and with a leading one.
std::string NormalPath(std::string path) {
    if (path.back() == '\\')
        path.pop_back();
    if (path.front() != '\\')
        path.insert(path.begin(), '\\');
    return path;
}

// The file `name` stands for in `dir`: the entry of that exact name, or one whose name has lost its
// case and matches its long name without it. `name` is the name as given (a file "T" beside a
// file "T." is another file); the long name gives a file without an extension its "." ("T.").
TFEntry* SameName(TDEntry* dir, const std::string& name, const std::string& longName) {
    if (auto it = dir->ByName.find(name); it != dir->ByName.end())
        return it->second;
    auto it = dir->ByCaselessName.find(AsciiUpper(longName));
    return it == dir->ByCaselessName.end() ? nullptr : it->second;
}

// The 8.3 name a new entry `rec` gets in `dir`. Linux keeps "UPPER.TXT" and "upper.txt" apart,
// and so does the image: only the same name again is the same entry, which keeps the name it
// already has. Readers of the disc, which ignore case, see another under a name of its own (a
// "~N" tail in the Joliet tree, another 8.3 name in the primary tree).
void NameNewEntry(TDEntry* dir, TSearchRec& rec) {
    std::string longName = rec.Name;
    if (longName.find('.') == std::string::npos)
        longName += '.';
    const TFEntry* existing = SameName(dir, rec.Name, longName);
    if (existing && !existing->Directory) {
        rec.AlternateName = existing->ShortName;
    } else {
        rec.AlternateName = MakeAlternateName(
            rec.Name, [dir](const std::string& c) { return dir->ShortNames.count(ShortNameKey(c)) > 0; });
    }
}

void Append(TDEntry* dir, TFEntry* e) {
    if (dir->LastEntry)
        dir->LastEntry->Next = e;
    else
        dir->FirstEntry = e;
    dir->LastEntry = e;
}

} // namespace

const char* SkipReasonText(TSkipReason reason) {
    switch (reason) {
    case TSkipReason::InvalidDestination:
        return "destination folder not in the image";
    case TSkipReason::SourceNotFound:
        return "file not found";
    case TSkipReason::NotARegularFile:
        return "not a regular file";
    case TSkipReason::TooLarge:
        return "2 TiB or larger";
    case TSkipReason::NameTooLong:
        return "name of 128 characters or more";
    case TSkipReason::Duplicate:
        return "a file of that name is already there";
    case TSkipReason::FolderOfThatName:
        return "a folder of that name is already there";
    case TSkipReason::SkippedByHandler:
        return "left out by the add handler";
    case TSkipReason::FileLimit:
        return "too many files";
    case TSkipReason::UnusableName:
        return "name on the disc not usable";
    case TSkipReason::UnreadableFolder:
        return "folder on the disc unreadable";
    case TSkipReason::UnreadableSource:
        return "folder cannot be read";
    case TSkipReason::UnreadableFile:
        return "file cannot be read";
    case TSkipReason::PastRecordedEnd:
        return "its sectors lie past the end of what the disc holds (a burn that never finished)";
    case TSkipReason::FolderOverBudget:
        return "folder not read: the session's folders already take more sectors than the session holds "
               "(a damaged disc)";
    case TSkipReason::SpecialFile:
        return "not a file or folder (FIFO, device or socket)";
    case TSkipReason::DanglingLink:
        return "symbolic link to nothing";
    case TSkipReason::LinkLoop:
        return "link to a folder it is inside (a loop)";
    case TSkipReason::LinkOutside:
        return "symbolic link to a place outside the folders added, not followed (--links follow-all "
               "follows it)";
    case TSkipReason::LinkRepeat:
        return "a folder on the disc already, reached again through another link";
    case TSkipReason::SystemArea:
        return "in /proc, /sys or /dev, never put on a disc";
    case TSkipReason::ImageFull:
        return "not scanned, nor what follows it: the compilation holds as much as an image can";
    case TSkipReason::FolderLimit:
        return "too many folders";
    case TSkipReason::DamagedRockRidge:
        return "its Rock Ridge entries on the disc are damaged";
    case TSkipReason::BrokenSections:
        return "a file of several sections on the disc whose sections do not join up";
    case TSkipReason::LongLinkTarget:
        return "symbolic link whose target is too long for a new session to hold";
    case TSkipReason::Replaced:
        return "replaced by a file of that name given after it";
    case TSkipReason::LinkTooLong:
        return "symbolic link whose target is too long to store";
    }
    return "";
}

std::string LongPath(const TDEntry* dir) {
    std::string path;
    for (; dir->Parent != dir; dir = dir->Parent)
        path.insert(0, "/" + dir->LongName);
    return path.empty() ? "/" : path;
}

std::string EntryPath(const TDEntry* dir, const std::string& name) {
    const std::string folder = LongPath(dir);
    return (folder == "/" ? folder : folder + "/") + name;
}

std::string SkippedText(const TSkippedFile& s) {
    return "skipped " + QuotedName(s.SourceFile) + ": " + SkipReasonText(s.Reason);
}

const std::vector<TDEntry*>& TZelBurner::DirTable() {
    return Tables().dirTable;
}
const std::vector<TFEntry*>& TZelBurner::FileTable() {
    return Tables().fileTable;
}
const std::vector<TDEntry*>& TZelBurner::ISODirOrder() {
    return Tables().isoDirOrder;
}
const std::vector<TDEntry*>& TZelBurner::JolietDirOrder() {
    return Tables().jolietDirOrder;
}
const std::vector<TSkippedFile>& TZelBurner::SkippedFiles() const {
    return Tables().skipped;
}
const std::vector<TRenamedEntry>& TZelBurner::RenamedEntries() const {
    return Tables().renamed;
}

void TZelBurner::NameJolietTree() {
    ImageTables& t = Tables();
    t.renamed = t.merged;
    t.deep.clear();
    t.longJoliet.clear();
    // Each folder's Joliet path in bytes: a folder is named with its parent's entries, and made
    // after its parent.
    std::unordered_map<const TDEntry*, std::size_t> pathBytes{{t.dirTable[0], 0}};
    for (TDEntry* d : t.dirTable) {
        const std::string folder = DisplayFolder(d);
        NameJolietEntries(*d, folder, t.renamed);
        if (!RockRidge && d->Level == MaxLevels + 1)
            t.deep.push_back(folder);
        const std::size_t here = pathBytes[d];
        for (const TFEntry* e = d->FirstEntry; e; e = e->Next) {
            if (!e->LinkTarget.empty())
                continue; // no link is in the Joliet tree
            const std::size_t bytes = (here ? here + 2 : 0) + 2 * JolietIdentifier(*e).size();
            if (e->Directory)
                pathBytes[e->Directory] = bytes;
            if (bytes > JolietMaxPathBytes && here <= JolietMaxPathBytes)
                t.longJoliet.emplace_back(folder + "/" + DisplayName(*e), bytes);
        }
    }
}

const std::vector<std::string>& TZelBurner::DeepFolders() const {
    return Tables().deep;
}

const std::vector<std::pair<std::string, std::size_t>>& TZelBurner::LongJolietPaths() const {
    return Tables().longJoliet;
}

std::string LongJolietPathText(const std::string& path, std::size_t bytes, bool rockRidge) {
    return "Joliet path too long " + QuotedName(path) + ": " + std::to_string(bytes) +
           " bytes (Joliet allows " + std::to_string(JolietMaxPathBytes) +
           "); Windows may not open it or what it holds" +
           (rockRidge ? ", Linux reads it through Rock Ridge" : "");
}

std::string DeepFolderText(const std::string& folder) {
    return "too deep " + QuotedName(folder) + ": a folder " + std::to_string(MaxLevels + 1) +
           " levels down (ISO 9660 allows " + std::to_string(MaxLevels) +
           "); strict readers may not show it or what it holds";
}

bool TZelBurner::ClearImage(std::int32_t fileLimit, std::int32_t dirLimit) {
    ImageTables& t = Tables();
    ImportedVolumeEnd = 0;
    ImportReport = {};
    t.skippedUnlisted = t.changedUnlisted = 0;
    t.changed.clear();
    t.dirTable.clear();
    t.isoDirOrder.clear();
    t.jolietDirOrder.clear();
    t.fileTable.clear();
    t.byPath.clear();
    t.byCaselessPath.clear();
    t.skipped.clear();
    t.merged.clear();
    t.renamed.clear();
    t.deep.clear();
    t.longJoliet.clear();
    t.moved = t.madeMoved = nullptr;
    t.movedDirs.clear();
    t.isoDirs.clear();
    t.dirs.clear();
    t.files.clear();
    t.fileLimit = fileLimit;
    t.dirLimit = dirLimit;
    t.dirTable.reserve(static_cast<std::size_t>(std::max(dirLimit, 1)));
    t.fileTable.reserve(static_cast<std::size_t>(std::max(fileLimit, 0)));
    HeaderImage.clear();
    HeaderImage.shrink_to_fit();

    TDEntry& root = t.dirs.emplace_back();
    root.ShortName = "CD_ROOT";
    root.LongName = "CD Root Directory";
    root.Path = "\\";
    root.Level = 1;
    root.Parent = &root;
    t.dirTable.push_back(&root);
    return true;
}

std::int32_t TZelBurner::FileLimit() const {
    return Tables().fileLimit;
}

std::int32_t TZelBurner::DirectoryLimit() const {
    return Tables().dirLimit;
}

int TZelBurner::FileCount() const {
    return static_cast<int>(Tables().fileTable.size());
}

int TZelBurner::DirectoryCount() const {
    return std::max(0, static_cast<int>(Tables().dirTable.size()) - 1);
}

TDEntry* TZelBurner::FindDirectory(const std::string& imagePath) const {
    ImageTables& t = Tables();
    if (t.dirTable.empty())
        return nullptr;
    if (imagePath.empty() || imagePath == "\\")
        return t.dirTable[0];
    // The path as given first; a caller that knows a folder by another case still finds it.
    const std::string path = NormalPath(imagePath);
    if (auto it = t.byPath.find(path); it != t.byPath.end())
        return it->second;
    auto it = t.byCaselessPath.find(AsciiUpper(path));
    return it == t.byCaselessPath.end() ? nullptr : it->second;
}

TDEntry* TZelBurner::SameFolder(const std::string& path) const {
    ImageTables& t = Tables();
    if (auto it = t.byPath.find(path); it != t.byPath.end())
        return it->second;
    // A folder read from a primary tree has lost its case: a name that matches it without case
    // is that folder.
    auto it = t.byCaselessPath.find(AsciiUpper(path));
    return it != t.byCaselessPath.end() && it->second->CaselessName ? it->second : nullptr;
}

void TZelBurner::Skip(const std::string& source, const std::string& destination, TSkipReason reason) {
    // A hostile disc can name the same folders again and again, deep down: the list keeps the
    // first entries, with their paths cut short, and counts the rest.
    ImageTables& t = Tables();
    if (t.skipped.size() >= MaxSkippedListed) {
        ++t.skippedUnlisted;
        return;
    }
    auto cut = [](const std::string& path) {
        return path.size() <= MaxSkippedPathBytes ? path
                                                  : "..." + path.substr(path.size() - MaxSkippedPathBytes);
    };
    t.skipped.push_back({cut(source), cut(destination), reason});
}

std::int64_t TZelBurner::SkippedUnlisted() const {
    return Tables().skippedUnlisted;
}

void TZelBurner::NoteChanged(const std::string& path, const std::string& what) {
    ImageTables& t = Tables();
    if (t.changed.size() >= MaxSkippedListed) {
        ++t.changedUnlisted;
        return;
    }
    const std::string shown =
        path.size() <= MaxSkippedPathBytes ? path : "..." + path.substr(path.size() - MaxSkippedPathBytes);
    t.changed.push_back("changed " + shown + ": " + what);
}

const std::vector<std::string>& TZelBurner::ChangedEntries() const {
    return Tables().changed;
}

std::int64_t TZelBurner::ChangedUnlisted() const {
    return Tables().changedUnlisted;
}

TDEntry* TZelBurner::NewDirectory(TDEntry* parent, const std::string& name) {
    ImageTables& t = Tables();
    if (static_cast<std::int32_t>(t.dirTable.size()) >= t.dirLimit) {
        DebugMessage(">>> " + FormatStr(StrId::MaximumDirectories, t.dirLimit), 3);
        return nullptr;
    }
    if (static_cast<std::int32_t>(t.fileTable.size()) >= t.fileLimit) {
        DebugMessage(FormatStr(StrId::MaximumFiles, t.fileLimit), 3);
        return nullptr;
    }
    // Siblings must differ in the primary tree too, or a reader would find only one of them.
    std::string shortName = DirectoryShortName(name);
    if (parent->ShortNames.count(ShortNameKey(shortName))) {
        int& n = parent->NextTail[shortName];
        std::string candidate;
        do {
            const std::string tail = "~" + std::to_string(++n);
            candidate = shortName.substr(0, 13 - tail.size()) + tail;
        } while (parent->ShortNames.count(candidate));
        shortName = candidate;
    }
    parent->ShortNames.insert(ShortNameKey(shortName));

    TDEntry& d = t.dirs.emplace_back();
    TFEntry& e = t.files.emplace_back();
    d.ShortName = e.ShortName = shortName;
    d.LongName = e.LongName = name;
    d.Parent = parent;
    d.Level = static_cast<std::uint8_t>(std::min(parent->Level + 1, 255));
    d.Path = ChildPath(parent, name);
    d.Self = &e;
    e.Attr = faDirectory;
    e.Date = DosTruncate(NowDateTime());
    e.Directory = &d;
    Append(parent, &e);
    parent->ByName.emplace(name, &e);
    t.dirTable.push_back(&d);
    t.fileTable.push_back(&e);
    t.byPath.emplace(d.Path, &d);
    t.byCaselessPath.emplace(AsciiUpper(d.Path), &d);
    return &d;
}

namespace {
std::string StripOneSlash(std::string name) {
    if (!name.empty() && name.front() == '\\')
        name.erase(name.begin());
    if (!name.empty() && name.back() == '\\')
        name.pop_back();
    return name;
}
} // namespace

TDEntry* TZelBurner::CreateDirectory(const std::string& parentPath, const std::string& name) {
    TDEntry* parent = FindDirectory(parentPath);
    if (!parent) {
        DebugMessage(LoadStr(StrId::InvalidDestinationPath), 4);
        return nullptr;
    }
    const std::string n = NameFromPathComponent(StripOneSlash(name));
    // An empty name would give a nameless directory that no path can reach.
    if (n.empty())
        return nullptr;
    if (TDEntry* same = SameFolder(ChildPath(parent, n))) {
        NoteMerge(same, n);
        return same;
    }
    return NewDirectory(parent, n);
}

// A folder read from a disc's primary tree, whose name has no case, takes a folder of the same
// name in any case; the user learns which went where.
void TZelBurner::NoteMerge(const TDEntry* existing, const std::string& name) {
    if (existing->LongName == name)
        return;
    for (const TRenamedEntry& m : Tables().merged)
        if (m.Name == name && m.Folder == DisplayFolder(existing->Parent))
            return;
    Tables().merged.push_back(
        {DisplayFolder(existing->Parent), name, existing->LongName, RenameMerged, true});
}

TDEntry* TZelBurner::ForceDirectory(const std::string& imagePath) {
    std::string path = imagePath;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    const auto cut = path.rfind('\\');
    const std::string head = cut == std::string::npos ? "" : path.substr(0, cut);
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    if (path.empty() || path == "\\")
        return Tables().dirTable.empty() ? nullptr : Tables().dirTable[0];
    if (TDEntry* found = SameFolder(NormalPath(path))) {
        NoteMerge(found, NameFromPathComponent(last));
        return found;
    }
    if (last.empty())
        return nullptr;
    TDEntry* parent = ForceDirectory(head);
    if (!parent)
        return nullptr;
    return CreateDirectory(parent->Path, last);
}

int TZelBurner::AddFile(const std::string& destination, const std::string& sourceFile, bool keepSourcePath) {
    TDEntry* dir = nullptr;
    std::string target = destination;
    if (keepSourcePath) {
        // The source's own folder, as an image path.
        const auto slash = sourceFile.rfind('/');
        target = slash == std::string::npos ? "" : PathComponent(sourceFile.substr(0, slash));
        std::replace(target.begin(), target.end(), '/', '\\');
        dir = target.empty() ? FindDirectory("\\") : ForceDirectory(target);
    } else {
        dir = FindDirectory(destination);
    }
    if (!dir) {
        DebugMessage(LoadStr(StrId::InvalidDestinationPath), 4);
        Skip(sourceFile, target, TSkipReason::InvalidDestination);
        return 0;
    }
    struct stat st {};
    if (::stat(sourceFile.c_str(), &st) != 0) {
        Skip(sourceFile, dir->Path, TSkipReason::SourceNotFound);
        return -1;
    }
    // A folder or a device cannot be streamed as file data (a pipe would block the burn forever).
    if (!S_ISREG(st.st_mode)) {
        Skip(sourceFile, dir->Path, TSkipReason::NotARegularFile);
        return 1;
    }
    // A file larger than a record's 32-bit length is written in sections; one this large would
    // take more sectors than an image's 32-bit sector numbers reach.
    if (static_cast<std::uint64_t>(st.st_size) >= MaxFileBytes) {
        Skip(sourceFile, dir->Path, TSkipReason::TooLarge);
        return 1;
    }
    // A file this program may not read would end the burn where its data comes, with the session
    // left open and the disc of no use: it is found now, before anything is written, and listed
    // with the files left out. O_NONBLOCK keeps a file swapped for a pipe from blocking the open.
    if (const int fd = ::open(sourceFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
    } else {
        Skip(sourceFile, dir->Path, TSkipReason::UnreadableFile);
        return 1;
    }
    TSearchRec rec;
    const auto slash = sourceFile.rfind('/');
    rec.Name = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
    rec.Attr = faArchive;
    rec.Size = st.st_size;
    rec.Time = DateTimeFromUnix(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec));
    rec.Mode = st.st_mode;
    rec.Uid = st.st_uid;
    rec.Gid = st.st_gid;
    rec.MTime = st.st_mtime;
    rec.ATime = st.st_atime;
    rec.CTime = st.st_ctime;
    rec.Device = st.st_dev;
    rec.Inode = st.st_ino;
    NameNewEntry(dir, rec);
    InsertEntry(dir, rec, sourceFile, 0);
    return 1;
}

int TZelBurner::AddLink(const std::string& destination, const std::string& sourceFile,
                        const std::string& name) {
    TDEntry* dir = FindDirectory(destination);
    if (!dir) {
        Skip(sourceFile, destination, TSkipReason::InvalidDestination);
        return 0;
    }
    struct stat st {};
    if (::lstat(sourceFile.c_str(), &st) != 0) {
        Skip(sourceFile, dir->Path, TSkipReason::SourceNotFound);
        return -1;
    }
    if (!S_ISLNK(st.st_mode)) {
        Skip(sourceFile, dir->Path, TSkipReason::NotARegularFile);
        return 1;
    }
    // A link's size is its target's length; a target that changed since counts as it is now.
    std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
    const ssize_t got = ::readlink(sourceFile.c_str(), target.data(), target.size());
    if (got < 0) {
        Skip(sourceFile, dir->Path, TSkipReason::UnreadableFile);
        return 1;
    }
    target.resize(static_cast<std::size_t>(got));
    if (target.empty() || !LinkTargetFits(target)) {
        Skip(sourceFile, dir->Path, TSkipReason::LinkTooLong);
        return 1;
    }
    TSearchRec rec;
    rec.Name = name;
    rec.Attr = faArchive;
    rec.Time = DateTimeFromUnix(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec));
    rec.Mode = st.st_mode;
    rec.Uid = st.st_uid;
    rec.Gid = st.st_gid;
    rec.MTime = st.st_mtime;
    rec.ATime = st.st_atime;
    rec.CTime = st.st_ctime;
    rec.LinkTarget = std::move(target);
    NameNewEntry(dir, rec);
    InsertEntry(dir, rec, sourceFile, 0);
    return 1;
}

bool TZelBurner::InsertEntry(TDEntry* dir, const TSearchRec& rec, const std::string& sourceFile,
                             std::int32_t tag, std::int32_t importedSector) {
    const bool isDir = (rec.Attr & faDirectory) != 0;
    std::string longName = rec.Name;
    if (!isDir && longName.find('.') == std::string::npos)
        longName += '.';
    std::string shortName = rec.AlternateName.empty() ? AsciiUpper(longName) : rec.AlternateName;
    if (!isDir && shortName.find('.') == std::string::npos)
        shortName += '.';

    // An entry read from a disc has no source file: messages name it by its path in the image.
    const std::string source = sourceFile.empty() ? EntryPath(dir, rec.Name) : sourceFile;
    TDateTime date = rec.Time;
    // A name too long for Joliet is cut when the tree is named; the handler may still refuse it.
    bool skip = false;
    if (OnAddFile) {
        const std::string givenShort = shortName;
        OnAddFile(this, sourceFile, longName, shortName, date, rec.Attr, rec.Size, skip);
        if (shortName != givenShort && dir->ShortNames.count(ShortNameKey(AsciiUpper(shortName)))) {
            const std::string wanted = shortName;
            shortName = MakeAlternateName(
                wanted, [dir](const std::string& c) { return dir->ShortNames.count(ShortNameKey(c)) > 0; });
            if (shortName.empty())
                shortName = wanted;
        }
    }
    if (skip) {
        Skip(source, dir->Path, TSkipReason::SkippedByHandler);
        return false;
    }
    // The exact name as given: a name that differs only by case, or only by the "." a name without
    // an extension gets, is a file of its own, never a replacement.
    const std::string& key = rec.Name;
    TFEntry* e = SameName(dir, key, longName);
    if (e) {
        if (e->Directory) {
            // Overwriting a folder's entry with a file would cut its whole subtree off the disc.
            Skip(source, dir->Path, TSkipReason::FolderOfThatName);
            return false;
        }
        if (!ReplaceFile) {
            Skip(source, dir->Path, TSkipReason::Duplicate);
            return false;
        }
        dir->ShortNames.erase(ShortNameKey(e->ShortName));
        if (e->CaselessName && e->LongName != longName) {
            // The replacement brings the name with its case.
            for (const std::string& old : {e->LongName, e->LongName.substr(0, e->LongName.size() - 1)})
                if (auto it = dir->ByName.find(old); it != dir->ByName.end() && it->second == e) {
                    dir->ByName.erase(it);
                    break;
                }
            dir->ByName.emplace(key, e);
        }
    } else {
        ImageTables& t = Tables();
        if (static_cast<std::int32_t>(t.fileTable.size()) >= t.fileLimit) {
            DebugMessage(FormatStr(StrId::MaximumFiles, t.fileLimit), 3);
            Skip(source, dir->Path, TSkipReason::FileLimit);
            return false;
        }
        e = &t.files.emplace_back();
        t.fileTable.push_back(e);
        Append(dir, e);
        dir->ByName.emplace(key, e);
    }
    if (e->CaselessName && !rec.CaselessName)
        dir->ByCaselessName.erase(AsciiUpper(e->LongName));
    else if (rec.CaselessName)
        dir->ByCaselessName.emplace(AsciiUpper(longName), e);
    e->CaselessName = rec.CaselessName;
    e->ShortName = AsciiUpper(shortName);
    e->LongName = longName;
    e->Mode = rec.Mode;
    e->Uid = rec.Uid;
    e->Gid = rec.Gid;
    e->MTime = rec.MTime;
    e->ATime = rec.ATime;
    e->CTime = rec.CTime;
    e->Links = 1;
    e->LinkTarget = rec.LinkTarget;
    e->Device = rec.Device;
    e->Inode = rec.Inode;
    e->DotOfItsOwn = !isDir && longName == rec.Name && longName.find('.') == longName.size() - 1;
    e->JolietName.clear();
    e->Size = e->RecordedSize = rec.Size;
    e->Sections.clear();
    e->Attr = rec.Attr;
    e->Date = date;
    e->SourceFile = sourceFile;
    e->Tag = tag;
    e->ImportedFlag = importedSector >= 0 ? 1 : 0;
    if (importedSector >= 0)
        e->Extent = e->JolietExtent = importedSector;
    dir->ShortNames.insert(ShortNameKey(e->ShortName));
    return true;
}

// ---- layout of the tree ----

namespace {

// Breadth-first from the root, the children of directory k before those of k + 1, siblings in the
// order of the tree's own identifiers: the order of that tree's path tables. The primary tree's
// children are those it writes: relocated folders under the relocation folder.
std::vector<TDEntry*> PathTableOrder(TDEntry* root, bool joliet) {
    const ImageTables& t = Tables();
    std::vector<TDEntry*> order{root};
    std::vector<TDEntry*> children;
    for (std::size_t i = 0; i < order.size(); ++i) {
        children.clear();
        for (TFEntry* e = order[i]->FirstEntry; e; e = e->Next)
            if (e->Directory && (joliet || !e->Directory->ISOParent))
                children.push_back(e->Directory);
        if (!joliet && order[i] == t.moved)
            children.insert(children.end(), t.movedDirs.begin(), t.movedDirs.end());
        if (!joliet && i == 0 && t.moved && t.moved == t.madeMoved)
            children.push_back(t.moved);
        std::sort(children.begin(), children.end(),
                  [joliet](const TDEntry* a, const TDEntry* b) { return PathTableBefore(*a, *b, joliet); });
        order.insert(order.end(), children.begin(), children.end());
    }
    return order;
}

// An identifier for `name` among `taken`: itself, or cut to make room for a "~N" tail.
std::string UniqueIdentifier(const std::string& name, const std::unordered_set<std::string>& taken) {
    if (!taken.count(ShortNameKey(name)))
        return name;
    for (int n = 1;; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::string candidate = name.substr(0, 13 - std::min<std::size_t>(tail.size(), 13)) + tail;
        if (!taken.count(ShortNameKey(candidate)))
            return candidate;
    }
}

} // namespace

const TDEntry* PrimaryParent(const TDEntry& d) {
    return d.ISOParent ? d.ISOParent : d.Parent;
}

const std::string& PrimaryName(const TDEntry& d) {
    return d.ISOParent ? d.MovedName : d.ShortName;
}

const std::vector<TDEntry*>& TZelBurner::ISODirs() {
    const ImageTables& t = Tables();
    return t.isoDirs.empty() ? t.dirTable : t.isoDirs;
}

const TDEntry* TZelBurner::RelocationFolder() {
    return Tables().moved;
}

std::vector<const TFEntry*> TZelBurner::PrimaryRecords(const TDEntry& dir) {
    const ImageTables& t = Tables();
    std::vector<const TFEntry*> order = RecordOrder(dir, false);
    if (&dir == t.moved) {
        // The user's own entries of a folder of that name, and the relocated folders among them.
        for (const TDEntry* d : t.movedDirs)
            order.push_back(d->Self);
        std::stable_sort(order.begin(), order.end(), [&dir](const TFEntry* a, const TFEntry* b) {
            return PrimaryRecordBefore(PrimaryIdentifier(dir, *a), !a->Directory, PrimaryIdentifier(dir, *b),
                                       !b->Directory);
        });
        return order;
    }
    if (&dir == t.dirTable[0] && t.moved && t.moved == t.madeMoved) {
        const TFEntry* self = t.moved->Self;
        const auto at = std::find_if(order.begin(), order.end(), [self](const TFEntry* e) {
            return PrimaryRecordBefore(self->ShortName, false, e->ShortName, !e->Directory);
        });
        order.insert(at, self);
    }
    return order;
}

TRRRecord TZelBurner::PrimaryRecordKind(const TDEntry& dir, const TFEntry& e) {
    const TDEntry* d = e.Directory;
    if (!d || (!d->ISOParent && d != Tables().madeMoved))
        return TRRRecord::Named;
    return &dir == d->Parent && d->ISOParent ? TRRRecord::Placeholder : TRRRecord::Relocated;
}

std::string TZelBurner::PrimaryIdentifier(const TDEntry& dir, const TFEntry& e) {
    if (!e.Directory)
        return e.ShortName + ";1";
    return &dir == e.Directory->ISOParent ? e.Directory->MovedName : e.ShortName;
}

void TZelBurner::RelocateDeepFolders() {
    ImageTables& t = Tables();
    for (TDEntry* d : t.dirTable) {
        d->ISOParent = nullptr;
        d->MovedName.clear();
    }
    t.movedDirs.clear();
    t.isoDirs.clear();
    TDEntry* root = t.dirTable[0];
    if (!RockRidge) {
        t.moved = nullptr;
        return;
    }
    // Levels in the primary tree, the root 1: a relocated folder is 3, below the relocation folder.
    // Breadth-first, so that each branch is relocated at its top; whatever lies deeper again
    // below a relocated folder is relocated once more, directly into the relocation folder.
    std::unordered_map<const TDEntry*, int> level{{root, 1}};
    std::unordered_map<const TDEntry*, bool> inMoved{{root, false}};
    // For a folder inside a relocated branch, the level of that branch's top in the source tree.
    std::unordered_map<const TDEntry*, int> branchTop{{root, 0}};
    std::vector<TDEntry*> order{root};
    for (std::size_t i = 0; i < order.size(); ++i) {
        TDEntry* x = order[i];
        for (TFEntry* e = x->FirstEntry; e; e = e->Next) {
            TDEntry* c = e->Directory;
            if (!c)
                continue;
            int l = level[x] + 1;
            bool moved = inMoved[x];
            int top = branchTop[x];
            if (l > MaxLevels) {
                t.movedDirs.push_back(c);
                l = 3;
                moved = true;
                top = c->Level;
            }
            level[c] = l;
            inMoved[c] = moved;
            branchTop[c] = top;
            order.push_back(c);
        }
    }
    if (t.movedDirs.empty()) {
        t.moved = nullptr;
        return;
    }
    // Readers know the relocation folder by its name (libarchive takes a folder of the user's of
    // that name for it): the user's folder then holds the relocated folders beside its own
    // entries; readers that follow the entries show only its own.
    const auto own = root->ByName.find(RelocationFolderName);
    if (own != root->ByName.end() && own->second->Directory) {
        t.moved = own->second->Directory;
    } else if (t.madeMoved) {
        t.moved = t.madeMoved;
    } else {
        const std::string name = RelocationFolderName;
        TDEntry& d = t.dirs.emplace_back();
        TFEntry& e = t.files.emplace_back();
        d.ShortName = e.ShortName = UniqueIdentifier(DirectoryShortName(name), root->ShortNames);
        d.LongName = e.LongName = name;
        d.Parent = root;
        d.Level = 2;
        d.Self = &e;
        e.Attr = faDirectory;
        e.Date = DosTruncate(NowDateTime());
        e.Directory = &d;
        t.moved = t.madeMoved = &d;
    }
    std::unordered_set<std::string> taken = t.moved->ShortNames;
    for (TDEntry* d : t.movedDirs) {
        d->ISOParent = t.moved;
        d->MovedName = UniqueIdentifier(d->ShortName, taken);
        taken.insert(ShortNameKey(d->MovedName));
    }
    // Extents: the root, the relocation folder (readers that know it by its name take the first
    // folder of such a name they meet), the relocated branches, then the folders that stay.
    // libarchive reads folders in the order of their extents and joins a relocated folder to its
    // placeholder when it meets the placeholder's folder; a folder relocated from inside another
    // relocated branch is joined only while that branch itself still waits for its placeholder.
    // So the branches come deepest first, each before the folder holding its placeholder, and
    // every folder after its parent in the primary tree.
    t.isoDirs.push_back(root);
    t.isoDirs.push_back(t.moved);
    const std::size_t firstMoved = t.isoDirs.size();
    for (TDEntry* d : t.dirTable)
        if (inMoved[d])
            t.isoDirs.push_back(d);
    std::stable_sort(t.isoDirs.begin() + static_cast<std::ptrdiff_t>(firstMoved), t.isoDirs.end(),
                     [&branchTop](const TDEntry* a, const TDEntry* b) {
                         const int ta = branchTop[a], tb = branchTop[b];
                         return ta != tb ? ta > tb : a->Level < b->Level;
                     });
    for (TDEntry* d : t.dirTable)
        if (!inMoved[d] && d != root && d != t.moved)
            t.isoDirs.push_back(d);
}

void TZelBurner::SortPathTable() {
    ImageTables& t = Tables();
    NameJolietTree();
    RelocateDeepFolders();
    t.isoDirOrder = PathTableOrder(t.dirTable[0], false);
    t.jolietDirOrder = PathTableOrder(t.dirTable[0], true);
    for (std::size_t i = 0; i < t.isoDirOrder.size(); ++i)
        t.isoDirOrder[i]->Number = static_cast<std::int32_t>(i + 1);
    for (std::size_t i = 0; i < t.jolietDirOrder.size(); ++i)
        t.jolietDirOrder[i]->JolietNumber = static_cast<std::int32_t>(i + 1);
}

std::int64_t TZelBurner::DirectoryExtentSize(const TDEntry& dir, bool joliet,
                                             TContinuationAreas* areas) const {
    const bool rr = RockRidge && !joliet;
    std::int64_t used = 0, left = 2048;
    auto add = [&used, &left](std::int64_t len) {
        if (len > left) {
            used += left;
            left = 2048 - len;
        } else {
            left -= len;
        }
        used += len;
    };
    auto withSystemUse = [&](std::int64_t base, const TFEntry* e, TRRRecord kind) {
        if (!rr)
            return base;
        const TSystemUse& su = PrimarySystemUse(dir, e, kind, static_cast<std::size_t>(base));
        if (areas && !su.Continuation.empty()) {
            areas->Take(su.Continuation.size());
            for (const std::vector<std::uint8_t>& more : su.MoreAreas)
                areas->Take(more.size());
        }
        const std::int64_t len = base + static_cast<std::int64_t>(su.InRecord.size());
        return len + len % 2;
    };
    add(withSystemUse(34, nullptr, &dir == dir.Parent ? TRRRecord::RootDot : TRRRecord::Dot));
    add(withSystemUse(34, nullptr, dir.ISOParent && !joliet ? TRRRecord::ParentDotDot : TRRRecord::DotDot));
    if (!joliet) {
        for (const TFEntry* e : PrimaryRecords(dir)) {
            const auto idLen = static_cast<std::int64_t>(PrimaryIdentifier(dir, *e).size());
            // A file in several sections has a record for each, alike but for where they point.
            const std::size_t records = e->Directory ? 1 : SectionCount(*e);
            for (std::size_t i = 0; i < records; ++i)
                add(withSystemUse(33 + idLen + (idLen % 2 == 0 ? 1 : 0), e, PrimaryRecordKind(dir, *e)));
        }
    }
    for (const TFEntry* e : joliet ? RecordOrder(dir, true) : std::vector<const TFEntry*>{}) {
        const bool file = e->Directory == nullptr;
        const std::int64_t idLen =
            2 * (static_cast<std::int64_t>(JolietIdentifier(*e).size()) + (file ? 2 : 0));
        const std::size_t records = file ? SectionCount(*e) : 1;
        for (std::size_t i = 0; i < records; ++i)
            add(33 + idLen + 1);
    }
    return (used + left + 2047) / 2048 * 2048;
}

void TZelBurner::ComputeDirectoryExtents() {
    std::int64_t iso = 0, joliet = 0;
    TContinuationAreas areas;
    for (TDEntry* d : ISODirs()) {
        d->ISOSize = DirectoryExtentSize(*d, false, RockRidge ? &areas : nullptr);
        d->ISOSector = static_cast<std::int32_t>(iso);
        iso += d->ISOSize / 2048;
        if (TFEntry* e = d->Self) {
            e->Size = d->ISOSize;
            e->Extent = d->ISOSector;
        }
    }
    for (TDEntry* d : Tables().dirTable) {
        d->JolietSize = JolietFileSystem ? DirectoryExtentSize(*d, true) : 0;
        d->JolietSector = static_cast<std::int32_t>(joliet);
        joliet += d->JolietSize / 2048;
        if (TFEntry* e = d->Self) {
            e->RecordedSize = d->JolietSize;
            e->JolietExtent = d->JolietSector;
        }
    }
    RRContinuationSectors = static_cast<std::int32_t>(areas.Sectors());
}

void TZelBurner::JoinHardLinks() {
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, TFEntry*>> first;
    for (TFEntry* e : Tables().fileTable) {
        e->DataOf = nullptr;
        if (e->Directory || e->ImportedFlag || e->Inode == 0 || !e->LinkTarget.empty() ||
            e->SourceFile.empty())
            continue;
        auto [it, added] = first[e->Device].emplace(e->Inode, e);
        if (added)
            continue;
        // One file under several names: its data goes onto the disc once, as it was first measured.
        e->DataOf = it->second;
        e->Size = e->RecordedSize = it->second->Size;
    }
}

std::int64_t TZelBurner::AssignFileExtents() {
    std::int64_t next = 0;
    for (TFEntry* e : Tables().fileTable) {
        if (e->Directory || e->ImportedFlag)
            continue;
        if (e->DataOf) {
            e->Extent = e->JolietExtent = e->DataOf->Extent;
            continue;
        }
        if (e->Size == 0) {
            e->Extent = e->JolietExtent = 0;
            continue;
        }
        e->Extent = e->JolietExtent = static_cast<std::int32_t>(next);
        next += (e->Size + 2047) / 2048;
    }
    return next;
}

std::size_t TZelBurner::SectionCount(const TFEntry& e) const {
    if (e.ImportedFlag)
        return std::max<std::size_t>(1, e.Sections.size());
    return e.Size <= SectionBytes ? 1 : static_cast<std::size_t>((e.Size + SectionBytes - 1) / SectionBytes);
}

std::vector<TFileSection> TZelBurner::SectionsOf(const TFEntry& e) const {
    if (e.ImportedFlag && !e.Sections.empty())
        return e.Sections;
    if (e.Size == 0)
        return {TFileSection{}};
    if (e.ImportedFlag)
        return {{static_cast<std::uint32_t>(e.Extent), static_cast<std::uint32_t>(e.Size)}};
    // The data lies in one run: each section starts where the one before it ends.
    std::vector<TFileSection> sections;
    std::int64_t sector = std::int64_t{FirstFileSector} + e.Extent;
    for (std::int64_t left = e.Size; left > 0;) {
        const std::int64_t size = std::min(left, SectionBytes);
        sections.push_back({static_cast<std::uint32_t>(sector), static_cast<std::uint32_t>(size)});
        sector += size / 2048;
        left -= size;
    }
    return sections;
}

} // namespace vemor
