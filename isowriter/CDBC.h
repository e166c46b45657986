#pragma once
// TZelBurner, the data-disc burner: the image tree, the ISO 9660/Joliet/El Torito layout and the
// write pipeline that streams the header, the boot image and the source files to their target.

#include "drive/DateTime.h"
#include "drive/DrvLib.h"
#include "isowriter/Boot.h"
#include "isowriter/ImageTree.h"
#include "isowriter/Import.h"
#include "isowriter/RockRidge.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vemor {

class TBlockQueue;
class TSessionDisc;
class TVerifier;
struct TWrittenImage;

using TAddFileEvent = std::function<void(void* Sender, const std::string& FullPath, std::string& LongFileName,
                                         std::string& ShortFileName, TDateTime& DateTime, std::int32_t Attr,
                                         std::int64_t FileSize, bool& Skip)>;
using TAddDirEvent =
    std::function<void(void* Sender, std::string& LongName, std::string& ShortName, bool& Skip)>;
using TWriteDoneEvent = std::function<void(void* Sender, const std::string& Error)>;
using TNotifyEvent = std::function<void(void* Sender)>;

// A source file whose size on disk no longer matched the image when it was read: the image keeps
// the recorded size (zero-padded or cut) so that the layout holds, and the front end shows it.
struct TChangedFile {
    std::string SourceFile;
    std::int64_t RecordedSize = 0;
    std::int64_t ActualSize = 0;
};

// Where BurnImage sends the blocks: the selected drive, or the image file ISOFileName.
enum class TWriteTarget { Drive, File };

// The drive settings (UnderrunProtection, TestWrite, FinalizeDisc, ReadSpeed, the write speed,
// DoDebug, the buffer sizes) come from TSCSIDevice; UnderrunProtection is on by default here.
// FinalizeDisc and the other settings are read by the writer thread: they are set before a burn
// starts and left alone until OnWriteDone.
class TZelBurner : public TSCSIDevice {
public:
    TZelBurner();
    ~TZelBurner() override;
    TZelBurner(const TZelBurner&) = delete;
    TZelBurner& operator=(const TZelBurner&) = delete;

    // ---- the image tree ----
    bool ClearImage(std::int32_t fileLimit, std::int32_t dirLimit);
    // The limits ClearImage set: entries (files and folders) and folders (the root among them).
    std::int32_t FileLimit() const;
    std::int32_t DirectoryLimit() const;
    int FileCount() const;
    int DirectoryCount() const;
    TDEntry* FindDirectory(const std::string& imagePath) const;
    TDEntry* CreateDirectory(const std::string& parentPath, const std::string& name);
    TDEntry* ForceDirectory(const std::string& imagePath);
    // 1 when the source was found (inserted unless refused), 0 for an invalid destination, -1 when
    // the source is missing. Every file left out is recorded in SkippedFiles with its reason.
    int AddFile(const std::string& destination, const std::string& sourceFile, bool keepSourcePath);
    // Adds the symbolic link `sourceFile` to the directory `destination` as a link named `name`,
    // without following it: Rock Ridge readers see the link, the Joliet tree leaves it out. The
    // results are those of AddFile.
    int AddLink(const std::string& destination, const std::string& sourceFile, const std::string& name);
    // Inserts one searched file into `dir`; importedSector >= 0 marks a file already on the disc.
    // Returns true when an entry was inserted or replaced.
    bool InsertEntry(TDEntry* dir, const TSearchRec& rec, const std::string& sourceFile, std::int32_t tag,
                     std::int32_t importedSector = -1);
    const std::vector<TSkippedFile>& SkippedFiles() const;
    // Files left out beyond the first MaxSkippedListed, counted only.
    std::int64_t SkippedUnlisted() const;
    static constexpr std::size_t MaxSkippedListed = 1000;
    static constexpr std::size_t MaxSkippedPathBytes = 1024;
    // Gives every entry its Joliet name (unique per directory, legal, at most 103 characters);
    // layout runs it first. RenamedEntries then lists every entry the disc shows under another
    // name, and every folder merged into a sibling of the same name without case.
    void NameJolietTree();
    const std::vector<TRenamedEntry>& RenamedEntries() const;
    // After NameJolietTree, for an image without Rock Ridge: the folders of the image MaxLevels + 1
    // levels down (the root level 1), "/"-separated from the top, each the top of a branch that
    // lies deeper than ISO 9660 allows. (With Rock Ridge such folders are relocated instead.)
    const std::vector<std::string>& DeepFolders() const;
    // After NameJolietTree: the entries whose path in the Joliet tree is longer than the 240 bytes
    // Joliet allows, with that length, "/"-separated from the top; an entry below one of them is
    // not listed again. The primary tree relocates deep folders, the Joliet tree keeps them where
    // they are: with Rock Ridge they are read by their Rock Ridge names.
    const std::vector<std::pair<std::string, std::size_t>>& LongJolietPaths() const;
    // Records a source that never reached AddFile (the compilation's scan left it out), so that it
    // is listed with the skipped files.
    void RecordSkipped(const std::string& source, const std::string& destination, TSkipReason reason) {
        Skip(source, destination, reason);
    }
    // Entries of an earlier session whose mode or owner the image changed (the bits a new file
    // would not keep either), each a line "changed PATH: what" (PATH printable as given); beyond
    // MaxSkippedListed they are counted.
    void NoteChanged(const std::string& path, const std::string& what);
    const std::vector<std::string>& ChangedEntries() const;
    std::int64_t ChangedUnlisted() const;

    // ---- multisession import ----
    // Reads the file tree of an earlier session (255: the last one) into TargetDir (nullptr: the
    // root) as imported entries; true when a tree was found. The second form reads any disc.
    bool ImportSession(std::uint8_t Session, TDEntry* TargetDir);
    bool ImportSession(std::uint8_t Session, TDEntry* TargetDir, TSessionDisc& disc);
    // Asked before every directory sector an import reads; true stops the import, which then
    // returns false with ImportReport.Cancelled set (what it read stays in the image).
    std::function<bool()> ImportCancelled;

    static const std::vector<TDEntry*>& DirTable();
    static const std::vector<TFEntry*>& FileTable();
    static const std::vector<TDEntry*>& ISODirOrder();
    static const std::vector<TDEntry*>& JolietDirOrder();
    // The folders of the primary tree in the order of their extents: with relocated folders, the
    // root, the relocation folder, the folders that stay where they are, then the relocated
    // branches, each after the folder that holds its placeholder (readers that go through the
    // image once need a placeholder before the folder it points at). Otherwise DirTable.
    static const std::vector<TDEntry*>& ISODirs();
    // The folder that holds the relocated folders in the primary tree; null when none is needed.
    static const TDEntry* RelocationFolder();
    // The records of `dir` in the primary tree after "." and "..", in their order.
    static std::vector<const TFEntry*> PrimaryRecords(const TDEntry& dir);
    // What the record of `e` (one of PrimaryRecords) in `dir` is: Named, Placeholder or Relocated.
    static TRRRecord PrimaryRecordKind(const TDEntry& dir, const TFEntry& e);
    // The identifier of that record: the 8.3 name, with ";1" for a file.
    static std::string PrimaryIdentifier(const TDEntry& dir, const TFEntry& e);

    // The layout steps of the tree, run by LayoutImage in this order.
    void SortPathTable();
    // With Rock Ridge, moves every folder deeper than MaxLevels into the relocation folder of the
    // primary tree (run by SortPathTable).
    void RelocateDeepFolders();
    // Finds the names of one source file (same device and inode): each later name gets DataOf.
    void JoinHardLinks();
    void ComputeDirectoryExtents();
    std::int64_t AssignFileExtents(); // file area size in sectors
    // How many bytes each section of a new file holds at most, a whole number of sectors: the
    // largest a record can give (MaxSectionBytes) unless a test asks for smaller sections.
    std::int64_t SectionBytes = MaxSectionBytes;
    // The directory records a file takes in either tree: one per section.
    std::size_t SectionCount(const TFEntry& e) const;
    // The sections of a file with their sectors on the disc, once the layout has placed it.
    std::vector<TFileSection> SectionsOf(const TFEntry& e) const;
    // With `areas`, the continuation areas of the directory's records are taken from it, in the
    // order the header writes them.
    std::int64_t DirectoryExtentSize(const TDEntry& dir, bool joliet,
                                     TContinuationAreas* areas = nullptr) const;

    // ---- layout and header ----
    // False when a boot image was asked for that cannot boot (BootEntry.Error says why): the image
    // is then laid out without boot structures.
    bool PrepareImage(bool ForFile);
    std::int32_t TrackSectors() const;
    // The drive's next writable address into StartAddress (false, and StartAddress 0, when the
    // drive cannot tell).
    virtual bool ReadNextWritableAddress();
    // The media code layout goes by when it lays out for a drive: the inserted disc's when a drive
    // is selected, else the last one seen.
    virtual int LayoutMediaType();
    // Where a session on `media` starts. Sequential discs: the next writable address. Media
    // written in place (DVD+RW, DVD-RAM, restricted-overwrite DVD-RW) have no sessions: a new
    // volume starts at sector 0, and one that carries an imported volume over grows it, starting
    // after the imported volume's end on a 16-sector boundary. False when the drive cannot tell.
    bool ReadSessionStart(int media);
    // True when the image grows the volume of a disc written in place: the writer then rewrites
    // the volume descriptors at sector 16 to describe the grown volume.
    bool GrowsVolume() const { return growing_; }

    // Where the volume of the session ImportSession read ends (0: nothing imported): its volume
    // space size, or the end of the last sector it references when that lies further.
    std::int32_t ImportedVolumeEnd = 0;
    // What the last ImportSession met besides the entries it took.
    TImportReport ImportReport;

    std::vector<std::uint8_t> HeaderImage;
    std::int32_t StartAddress = 0;
    std::int32_t PVDSector = 0, BootRecordSector = 0, SVDSector = 0, TerminatorSector = 0;
    std::int32_t ISOPathTableL = 0, ISOPathTableM = 0, JolietPathTableL = 0, JolietPathTableM = 0;
    std::int32_t ISOPathTableSize = 0, JolietPathTableSize = 0;
    std::int32_t FirstISODirSector = 0, FirstJolietDirSector = 0;
    // The continuation areas of the primary tree's records, behind its directories (0 sectors
    // without Rock Ridge or when every record holds its own entries).
    std::int32_t RRContinuationSector = 0, RRContinuationSectors = 0;
    std::int32_t BootCatalogSector = 0, BootImageSector = 0;
    std::int64_t BootImageSize = 0;
    std::int32_t FirstFileSector = 0, EndSector = 0;
    std::int32_t GapSectors = 0; // zero sectors between the boot image (or the header) and the files

    bool Bootable = false;
    std::string BootImage;
    // How the boot image is presented and, without emulation, how many 512-byte sectors the BIOS
    // loads (0: the usual 4). Layout decides the catalog entry into BootEntry.
    TBootEmulation BootEmulation = TBootEmulation::Auto;
    std::uint16_t BootLoadSectors = 0;
    TBootEntry BootEntry;
    bool JolietFileSystem = true;
    // Names, modes, owners and times for Linux readers in the primary tree's System Use fields;
    // KeepOwners writes owners and modes exactly, else owner 0 and modes readable by everyone.
    bool RockRidge = true;
    bool KeepOwners = false;
    // What the compilation's symbolic links become: followed (a copy of what they point to, as
    // the Joliet tree's readers need) or stored as links, which only Rock Ridge can hold.
    TLinkMode Links = TLinkMode::Follow;
    bool StoresLinks() const { return RockRidge && Links == TLinkMode::Store; }
    bool ReplaceFile = false;
    bool WritePostGap = true;
    std::string Name; // the component's name and tag, kept for the application
    std::int32_t Tag = 0;
    bool FinalizeTrack = true; // close the session after writing
    bool DiscAtOnce = false;   // DVD-R/RW: disc at once even where incremental recording is offered
    bool PerformOPC = false;   // optimum power calibration before writing
    std::string IdVolume, IdSystem, IdVolumeSet, IdPublisher, IdPreparer, IdApplication;
    std::string FileCopyright, FileAbstract, FileBibliographic;
    TDateTime DateCreation = 0, DateModification = 0, DateEffective = 0, DateExpiration = 0;
    std::string ISOFileName;

    std::int32_t CacheSize() const { return cacheSize_; }
    void SetCacheSize(std::int32_t value);
    std::string Version() const { return "1.1.8"; }
    void SetVersion(const std::string&) {}

    TAddFileEvent OnAddFile;
    TAddDirEvent OnAddDir; // declared for callers that assign it; directories raise no event
    // Raised exactly once for every BurnImage/BurnISOFile call that was not turned away because a
    // burn is running, with an empty text on success. When the call reports a started burn it
    // comes later, on the writer thread; when it reports none it has already been raised, on the
    // caller's thread and before the return, with the reason, which LastError holds as well. The
    // audio burner keeps the same rule.
    TWriteDoneEvent OnWriteDone;
    TNotifyEvent OnFinalizingTrack;

    // ---- the burn ----
    // Starts a prepared burn: true when the writer runs. False when it did not start: the
    // read-ahead failed (OnWriteDone has been raised with why), no drive is selected for the
    // drive mode (OnWriteDone with "NO DEVICE"), the disc cannot take the session (OnWriteDone
    // with why: closed, last session left open, a test write without simulation), or another
    // burn is running (no event).
    bool BurnImage(TWriteTarget target = TWriteTarget::Drive);
    // Burns an image file sector for sector onto the blank disc: 1 when the writer runs, else 0
    // (OnWriteDone raised as for BurnImage).
    int BurnISOFile(const std::string& FileName);
    void AbortWrite();
    int BufferFill() const;
    std::int64_t BytesWritten() const { return bytesWritten_.load(); }
    std::string CurrentFile() const;
    // True from the start of a burn until just before its OnWriteDone.
    bool Burning() const { return burning_.load(); }
    // Waits for the writer thread of the last burn to end (OnWriteDone has been raised by then).
    // A handler of OnWriteDone may call it; it does not wait for its own thread.
    void WaitForBurn();
    // Files whose size changed between AddFile and the burn (valid once OnWriteDone was raised);
    // a burn to a drive then ends with FILE ... CHANGED ITS SIZE DURING THE BURN.
    std::vector<TChangedFile> ChangedFiles() const;

    // ---- verification (Verify.cpp) ----
    // Reads what the last burn wrote to the drive back on a thread of its own and compares it with
    // what was meant to be written. False, with LastError, when that burn failed, was a test write
    // or went to a file, or while a burn or a verification runs. OnVerifyDone then reports an empty
    // text when every sector matched, else the first differing sector and the file it belongs to.
    // A handler of OnVerifyDone does not start the next verification.
    bool VerifyBurn();
    void AbortVerify();
    bool Verifying() const;
    void WaitForVerify();
    std::int64_t BytesVerified() const;
    std::int64_t BytesToVerify() const;
    std::string VerifyResult() const;
    TWriteDoneEvent OnVerifyDone;

private:
    friend class TDataWriter;
    friend class TThWrite;
    friend class TISOWrite;
    bool LayoutImage(bool ForFile); // false when the boot image was refused
    void BuildHeader();
    // Looks at every source once for what Rock Ridge records of it.
    void GatherRockRidge();
    // The System Use entries of one record of `dir` in the primary tree whose fixed part and
    // identifier take `baseLength` bytes: of entry `e`, or with none of "." or "..".
    // Made once per layout and kept until the header is written.
    const TSystemUse& PrimarySystemUse(const TDEntry& dir, const TFEntry* e, TRRRecord kind,
                                       std::size_t baseLength) const;
    TDEntry* NewDirectory(TDEntry* parent, const std::string& name);
    void NoteMerge(const TDEntry* existing, const std::string& name);
    // The folder at `path` (led by "\", without a trailing one): the one of that exact path, or one
    // whose name has lost its case and matches it without case.
    TDEntry* SameFolder(const std::string& path) const;
    void Skip(const std::string& source, const std::string& destination, TSkipReason reason);
    void SetCurrentFile(const std::string& name);
    // SetWriteParameters with FinalizeDisc taken as `finalize` for the call.
    bool SetWriteParametersFinalizing(bool finalize, bool underrunProtection);
    // Claims the process's one burn; false when another is running.
    bool ClaimBurn();
    // Starts the read-ahead `source` and, once it is primed, the writer; the common part of
    // BurnImage and BurnISOFile.
    bool StartBurn(std::unique_ptr<TBlockQueue> source, bool isoFile, TWriteTarget target);
    // The writer's last step: drops the read-ahead, ends the burn and raises OnWriteDone. With
    // `changedIsError`, a source that changed size while it was read fails the burn.
    void EndBurn(bool changedIsError);
    static bool AbortRequested();
    // Why a burn to the drive cannot start ("" when it can): no drive, or a test write on a
    // medium that has no simulation; for a data session also a disc that is closed or whose last
    // session was left open.
    std::string DriveRefusal(bool dataSession);
    // What a burn that starts now writes, kept for VerifyBurn.
    void RememberImageBurn(bool toDrive);
    void RememberFileBurn(const std::string& fileName, std::int64_t size);

    std::int32_t cacheSize_ = 4194304;
    std::unordered_map<const void*, TRRAttr> rrAttrs_; // by TDEntry of a folder, TFEntry of a file
    bool growing_ = false;
    // The volume descriptors of a growing image, from PVDSector to TerminatorSector, kept for the
    // writer's last step; the header itself is handed to the read-ahead.
    std::vector<std::uint8_t> grownDescriptors_;
    std::atomic<std::int64_t> bytesWritten_{0};
    mutable std::mutex stateLock_;
    std::string currentFile_;
    std::vector<TChangedFile> changedFiles_;
    std::unique_ptr<TBlockQueue> cache_;
    std::thread writer_;
    std::atomic<bool> burning_{false};
    std::unique_ptr<TWrittenImage> written_;
    std::unique_ptr<TVerifier> verifier_; // declared last: its thread uses the drive to the end
};

} // namespace vemor
