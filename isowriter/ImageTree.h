#pragma once
// The entries of the data burner's image tree: one TDEntry per directory, one TFEntry per file and
// per subdirectory, kept in process-wide tables (one image per process, as one burn runs at a time).

#include "drive/DateTime.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vemor {

struct TFEntry;

// The most one directory record's 32-bit length gives a file's data, in whole sectors: a larger
// file is written as several sections (multi-extent, ISO 9660 level 3), each this long but the last.
constexpr std::int64_t MaxSectionBytes = 0xFFFFF800;

// Files of this size or more are left out: their sectors alone would pass the 32-bit sector
// numbers of an image.
constexpr std::int64_t MaxFileBytes = std::int64_t{1} << 41;

// One section of a file: its first sector and its length in bytes.
struct TFileSection {
    std::uint32_t Extent = 0;
    std::uint32_t Size = 0;
};

constexpr std::int32_t faHidden = 0x02;
constexpr std::int32_t faDirectory = 0x10;
constexpr std::int32_t faArchive = 0x20;

struct TDEntry {
    std::string ShortName;
    std::string LongName;
    std::int64_t ISOSize = 0;
    std::int64_t JolietSize = 0;
    std::string Path;
    std::string Source;    // the folder it was made from, if any
    bool Imported = false; // a folder of an earlier session, read back by the import
    std::int32_t ISOSector = 0;
    std::int32_t JolietSector = 0;
    std::uint8_t Level = 0;
    std::int32_t Number = 0;
    std::int32_t JolietNumber = 0; // the same in the Joliet path table, which orders by Joliet names
    TDEntry* Parent = nullptr;
    TFEntry* FirstEntry = nullptr;

    // The Joliet identifier, given to every entry when the tree is laid out (NameJolietTree).
    std::u16string JolietName;

    // With Rock Ridge, a folder that would lie deeper than MaxLevels in the primary tree stands in
    // the relocation folder (ISOParent) under the identifier MovedName, given at layout; its parent
    // keeps a placeholder record. Null for every other folder, and in the Joliet tree.
    TDEntry* ISOParent = nullptr;
    std::string MovedName;
    // The name comes from a disc's primary tree and has lost its case: a folder of the same name
    // in another case is this folder.
    bool CaselessName = false;

    // Indexes that keep every insertion O(1): the list's tail, the entries by their exact long
    // name (names that differ only by case are two entries), the primary-tree identifiers in use
    // (ShortNameKey form) and the next "~N" tail of a directory short name.
    TFEntry* LastEntry = nullptr;
    TFEntry* Self = nullptr; // the entry in the parent's list; none for the root
    std::unordered_map<std::string, TFEntry*> ByName;
    // The entries whose names carry no case (CaselessName), by upper-cased long name.
    std::unordered_map<std::string, TFEntry*> ByCaselessName;
    std::unordered_set<std::string> ShortNames;
    std::unordered_map<std::string, int> NextTail;
};

struct TFEntry {
    std::string ShortName;
    std::string LongName;
    std::string SourceFile;
    std::uint8_t ImportedFlag = 0;
    TDateTime Date = 0;
    std::int64_t Size = 0;
    std::int64_t RecordedSize = 0;
    std::int32_t Extent = 0;
    std::int32_t JolietExtent = 0;
    std::int32_t Attr = 0;
    std::int32_t Tag = 0;
    TDEntry* Directory = nullptr;
    TFEntry* Next = nullptr;

    // As in TDEntry: the Joliet identifier (without ";1"), given at layout.
    std::u16string JolietName;
    // A name read from a primary tree, which holds upper case only: the name the user gave the
    // file is not known, so a new name that differs only by case is the same file.
    bool CaselessName = false;
    // The "." that ends the long name is the file's own ("T." beside a file "T", whose long name
    // is "T." too): the full name on the disc keeps it.
    bool DotOfItsOwn = false;
    // The source's mode, owner and times as AddFile found them (Mode 0: no source was looked at).
    std::uint32_t Mode = 0, Uid = 0, Gid = 0;
    std::int64_t MTime = 0, ATime = 0, CTime = 0;
    // The link count of an entry of an earlier session with Rock Ridge attributes (Mode not 0,
    // no source); the new session writes it as it was.
    std::uint32_t Links = 1;
    // A symbolic link stored as one, given or of an earlier session: what it points to (then Size
    // is 0 and the entry has no data).
    std::string LinkTarget;
    // The source's device and inode (Inode 0: not known): names of one file share its data.
    std::uint64_t Device = 0, Inode = 0;
    // Another name of the same source file (a hard link), set at layout: its extent is this one's.
    const TFEntry* DataOf = nullptr;
    // A file of an earlier session written in several sections: the sections as the disc lists
    // them, which the new session lists again as they are (empty for a file of one extent).
    std::vector<TFileSection> Sections;
    // A file of an earlier session that its Joliet tree did not list (another writer's way of
    // hiding it there): the new session's Joliet tree leaves it out as well.
    bool HiddenFromJoliet = false;
};

// What a directory search tells about one file: the record InsertEntry works from.
struct TSearchRec {
    std::string Name;
    std::string AlternateName; // 8.3 name, empty when Name already is one
    std::int32_t Attr = 0;
    std::int64_t Size = 0;
    TDateTime Time = 0;
    bool CaselessName = false;                // the name comes from a primary tree and has lost its case
    std::uint32_t Mode = 0, Uid = 0, Gid = 0; // of the source, when one was looked at
    std::int64_t MTime = 0, ATime = 0, CTime = 0;
    std::string LinkTarget; // a symbolic link stored as one
    std::uint64_t Device = 0, Inode = 0;
};

// Why AddFile left a file out of the image.
enum class TSkipReason {
    InvalidDestination,
    SourceNotFound,
    NotARegularFile,
    TooLarge,
    NameTooLong,
    Duplicate,
    FolderOfThatName,
    SkippedByHandler,
    FileLimit,
    UnusableName,     // a name read from an earlier session that cannot name an image entry
    UnreadableFolder, // a folder of an earlier session listed twice, too deep or not readable
    // Left out by the scan of the compilation's source folders:
    UnreadableSource, // a source folder that cannot be read
    SpecialFile,      // a FIFO, device file or socket
    DanglingLink,     // a symbolic link to nothing
    LinkLoop,         // a link to a folder it is inside
    LinkOutside,      // a link to a place outside the folders added, not followed
    LinkRepeat,       // a link to a folder the image holds already
    SystemArea,       // an entry in /proc, /sys or /dev
    ImageFull,        // where the scan stopped: the compilation held as much as an image can
    UnreadableFile,   // a source file this program may not open for reading
    PastRecordedEnd,  // an entry of an earlier session whose sectors lie past what the disc holds
    FolderOverBudget, // a folder of an earlier session left unread: the session's folders already
                      // took more sectors than the whole session holds
    FolderLimit,      // a folder beyond the image's folder limit
    Replaced,         // a file given twice: the later one of that name took its place
    DamagedRockRidge, // an entry of an earlier session whose Rock Ridge entries break their rules
    LongLinkTarget,   // a symbolic link of an earlier session whose target a new session cannot hold
    LinkTooLong,      // a symbolic link to store whose target is longer than MaxLinkTargetBytes
    BrokenSections,   // a file of an earlier session in several sections that end without a last
                      // one, are too many, or lie where a file cannot be
};

const char* SkipReasonText(TSkipReason reason);

struct TSkippedFile {
    std::string SourceFile;
    std::string Destination; // image path of the directory it was meant for
    TSkipReason Reason;
};
// A folder of the image in messages: its long names from the top, "/"-separated ("/" for the root),
// as the disc shows them.
std::string LongPath(const TDEntry* dir);
// The path of an entry named `name` in `dir` in messages, for entries that have no source file (the
// ones an import reads from a disc). A name holds no "/"; a "\" is a character of it. Lists quote
// the whole path when it would not print as it stands (QuotedName).
std::string EntryPath(const TDEntry* dir, const std::string& name);
// One line of the list of entries left out: `skipped /src/a.txt: file not found`, the path quoted
// when it would not print as it stands (QuotedName).
std::string SkippedText(const TSkippedFile& s);

// Longest Joliet identifier written, in UTF-16 units, without the ";1" of a file: the most that
// common readers accept and well inside the 255-byte directory record.
constexpr std::size_t JolietMaxName = 103;

// Why the disc shows an entry under another name than its own (several may apply).
enum TRenameReason : unsigned {
    RenameMapped = 1, // characters Joliet cannot hold became "_"
    RenameCut = 2,    // cut to JolietMaxName characters
    RenameUnique = 4, // a "~N" tail keeps it apart from a sibling of the same Joliet name
    RenameMerged = 8, // a folder whose name differs only by case went into the folder named first
    RenameCase = 16,  // a "~N" tail keeps it apart from a sibling whose name differs only by case
};

// The levels of folders ISO 9660 allows, the root the first of them.
constexpr std::uint8_t MaxLevels = 8;
// One line for the list: `too deep /a/b/c/d/e/f/g/h/i: ...`, for the top folder of a branch that
// lies deeper than MaxLevels (its folders are written where they are all the same).
std::string DeepFolderText(const std::string& folder);
// The longest path Joliet allows, in bytes of UCS-2 from the root, separators included.
constexpr std::size_t JolietMaxPathBytes = 240;
// One line for the list: `Joliet path too long /a/b/...: 724 bytes ...`, for an entry whose path in
// the Joliet tree is longer than JolietMaxPathBytes; `rockRidge` when the image has Rock Ridge.
std::string LongJolietPathText(const std::string& path, std::size_t bytes, bool rockRidge);

// One entry of the list of changed names that front ends show before writing.
struct TRenamedEntry {
    std::string Folder;   // the image folder, as "/"-separated names ("" for the root)
    std::string Name;     // the entry's own name
    std::string DiscName; // the name readers of the Joliet tree show
    unsigned Reasons = 0;
    bool IsFolder = false;
};

// The entry's name as the user gave it: a file's source name, or (a file of an earlier session) its
// long name without the "." that a name without an extension carries in the image.
std::string DisplayName(const TFEntry& e);
// One line for the list: `renamed /docs/a?.txt -> /docs/a_.txt (characters Joliet cannot hold)`;
// paths that would not print as they stand are quoted (QuotedName).
std::string RenamedText(const TRenamedEntry& r);

// The Joliet identifier of an entry: the one layout gave it, or before layout its name mapped to
// Joliet characters.
std::u16string JolietIdentifier(const TFEntry& e);
std::u16string JolietIdentifier(const TDEntry& d);

// Gives every entry of `dir` its Joliet identifier and adds the changed ones to `renamed`;
// `folder` is the directory's image path as the list shows it.
void NameJolietEntries(TDEntry& dir, const std::string& folder, std::vector<TRenamedEntry>& renamed);

// The order of the directory records of a directory in either tree: by identifier, name part
// first and then extension, the shorter padded with blanks (ECMA-119 9.3). The Joliet tree has
// no records of symbolic links stored as links.
std::vector<const TFEntry*> RecordOrder(const TDEntry& dir, bool joliet);
// The parent of a folder in the primary tree as written, and the identifier it has there.
const TDEntry* PrimaryParent(const TDEntry& d);
const std::string& PrimaryName(const TDEntry& d);
// The name of the root folder that holds the relocated folders, which readers know.
constexpr const char* RelocationFolderName = "rr_moved";

// The order of two records of the primary tree by their identifiers (`aFile`: a file's, which
// has an extension).
bool PrimaryRecordBefore(const std::string& a, bool aFile, const std::string& b, bool bFile);
// The order of sibling directories in the path tables of either tree.
bool PathTableBefore(const TDEntry& a, const TDEntry& b, bool joliet);

} // namespace vemor
