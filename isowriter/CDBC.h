#pragma once
// TZelBurner, the data-disc burner: the image tree, the ISO 9660/Joliet/El Torito layout and the
// write pipeline that streams the header, the boot image and the source files to their target.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive/DateTime.h"
#include "drive/DrvLib.h"
#include "isowriter/ImageTree.h"

namespace vemor {

class TBlockQueue;
class TSessionDisc;

using TAddFileEvent = std::function<void(void* Sender, const std::string& FullPath, std::string& LongFileName,
                                         std::string& ShortFileName, TDateTime& DateTime, std::int32_t Attr,
                                         std::int64_t FileSize, bool& Skip)>;
using TAddDirEvent = std::function<void(void* Sender, std::string& LongName, std::string& ShortName, bool& Skip)>;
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
    int FileCount() const;
    int DirectoryCount() const;
    TDEntry* FindDirectory(const std::string& imagePath) const;
    TDEntry* CreateDirectory(const std::string& parentPath, const std::string& name);
    TDEntry* ForceDirectory(const std::string& imagePath);
    // 1 when the source was found (inserted unless refused), 0 for an invalid destination, -1 when
    // the source is missing. Every file left out is recorded in SkippedFiles with its reason.
    int AddFile(const std::string& destination, const std::string& sourceFile, bool keepSourcePath);
    // Inserts one searched file into `dir`; importedSector >= 0 marks a file already on the disc.
    // Returns true when an entry was inserted or replaced.
    bool InsertEntry(TDEntry* dir, const TSearchRec& rec, const std::string& sourceFile, std::int32_t tag,
                     std::int32_t importedSector = -1);
    const std::vector<TSkippedFile>& SkippedFiles() const;
    // Records a source that never reached AddFile (the compilation's scan left it out), so that it
    // is listed with the skipped files.
    void RecordSkipped(const std::string& source, const std::string& destination, TSkipReason reason) {
        Skip(source, destination, reason);
    }

    // ---- multisession import ----
    // Reads the file tree of an earlier session (255: the last one) into TargetDir (nullptr: the
    // root) as imported entries; true when a tree was found. The second form reads any disc.
    bool ImportSession(std::uint8_t Session, TDEntry* TargetDir);
    bool ImportSession(std::uint8_t Session, TDEntry* TargetDir, TSessionDisc& disc);

    static const std::vector<TDEntry*>& DirTable();
    static const std::vector<TFEntry*>& FileTable();
    static const std::vector<TDEntry*>& ISODirOrder();
    static const std::vector<TDEntry*>& JolietDirOrder();

    // The layout steps of the tree, run by LayoutImage in this order.
    void SortPathTable();
    void ComputeDirectoryExtents();
    std::int64_t AssignFileExtents(); // file area size in sectors
    std::int64_t DirectoryExtentSize(const TDEntry& dir, bool joliet) const;

    // ---- layout and header ----
    bool PrepareImage(bool ForFile);
    std::int32_t TrackSectors() const;
    // The drive's next writable address into StartAddress (false, and StartAddress 0, when the
    // drive cannot tell).
    virtual bool ReadNextWritableAddress();
    // The media code layout goes by when it lays out for a drive: the inserted disc's when a drive
    // is selected, else the last one seen.
    virtual int LayoutMediaType();
    // Where a session on `media` starts: 0 on rewritable DVDs, which are written from their first
    // sector; the next writable address on every other disc. False when the drive cannot tell.
    bool ReadSessionStart(int media);

    std::vector<std::uint8_t> HeaderImage;
    std::int32_t StartAddress = 0;
    std::int32_t PVDSector = 0, BootRecordSector = 0, SVDSector = 0, TerminatorSector = 0;
    std::int32_t ISOPathTableL = 0, ISOPathTableM = 0, JolietPathTableL = 0, JolietPathTableM = 0;
    std::int32_t ISOPathTableSize = 0, JolietPathTableSize = 0;
    std::int32_t FirstISODirSector = 0, FirstJolietDirSector = 0;
    std::int32_t BootCatalogSector = 0, BootImageSector = 0;
    std::int64_t BootImageSize = 0;
    std::int32_t FirstFileSector = 0, EndSector = 0;
    std::int32_t GapSectors = 0; // zero sectors between the boot image (or the header) and the files

    bool Bootable = false;
    std::string BootImage;
    bool JolietFileSystem = true;
    bool ReplaceFile = false;
    bool WritePostGap = true;
    std::string Name;          // the component's name and tag, kept for the application
    std::int32_t Tag = 0;
    bool FinalizeTrack = true; // close the session after writing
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
    // drive mode (OnWriteDone with "NO DEVICE"), or another burn is running (no event).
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
    // Files whose size changed between AddFile and the burn (valid once OnWriteDone was raised).
    std::vector<TChangedFile> ChangedFiles() const;

private:
    friend class TDataWriter;
    friend class TThWrite;
    friend class TISOWrite;
    void LayoutImage(bool ForFile);
    void BuildHeader();
    TDEntry* NewDirectory(TDEntry* parent, const std::string& name);
    void Skip(const std::string& source, const std::string& destination, TSkipReason reason);
    void SetCurrentFile(const std::string& name);
    // SetWriteParameters with FinalizeDisc taken as `finalize` for the call.
    bool SetWriteParametersFinalizing(bool finalize, bool underrunProtection);
    // Claims the process's one burn; false when another is running.
    bool ClaimBurn();
    // Starts the read-ahead `source` and, once it is primed, the writer; the common part of
    // BurnImage and BurnISOFile.
    bool StartBurn(std::unique_ptr<TBlockQueue> source, bool isoFile, TWriteTarget target);
    // The writer's last step: drops the read-ahead, ends the burn and raises OnWriteDone.
    void EndBurn();
    static bool AbortRequested();

    std::int32_t cacheSize_ = 4194304;
    std::atomic<std::int64_t> bytesWritten_{0};
    mutable std::mutex stateLock_;
    std::string currentFile_;
    std::vector<TChangedFile> changedFiles_;
    std::unique_ptr<TBlockQueue> cache_;
    std::thread writer_;
    std::atomic<bool> burning_{false};
};

} // namespace vemor
