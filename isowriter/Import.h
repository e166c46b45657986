#pragma once
// Multisession import: what the importer asks of a disc, where a session starts, and the readers of
// ISO 9660 and Joliet directories. The readers work on sector buffers only, so that tests and the
// fuzz target can feed them without a drive.

#include "drive/DateTime.h"
#include "isowriter/RRReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemor {

class TSCSIDevice;

// The disc as the importer sees it. The burner's drive answers through its device commands; tests
// answer from sector images.
class TSessionDisc {
public:
    virtual ~TSessionDisc() = default;
    // Number of the last complete session; 0 for a blank disc or when it cannot be read.
    virtual std::uint8_t LastSession() = 0;
    // READ TOC/PMA/ATIP with addresses as logical block numbers (the full TOC, format 2, always
    // gives MSF); the answer goes into `buf`.
    virtual bool ReadTOC(std::uint8_t format, std::uint8_t number, std::uint8_t* buf, std::uint8_t len) = 0;
    // One 2048-byte sector.
    virtual bool ReadSector(std::uint32_t lba, std::uint8_t* buf) = 0;
    // One past the last sector the disc holds readable: the end of its last complete session on
    // a disc written in sessions, the end of the medium on one written in place. Nothing when the
    // disc does not say.
    virtual std::optional<std::uint32_t> RecordedEnd() { return std::nullopt; }
};

// What an import met besides the entries it took into the image.
struct TImportReport {
    std::int64_t Files = 0, Folders = 0; // every entry the session's tree lists, taken or not
    std::int64_t OverLimit = 0;          // entries not taken: the image holds no more files or folders
    std::int64_t PastEnd = 0;            // entries left out: their sectors lie past RecordedEnd
    // Folders left unread because the folders read before them already took DirectoryBudget
    // sectors: no session's directories are larger than the session, so the rest is damage, and
    // reading it could take hours.
    std::int64_t Unread = 0;
    std::uint64_t DirectoryBudget = 0; // sectors of directories the import may read
    bool Cancelled = false;            // the import was stopped by ImportCancelled
    bool RockRidge = false;            // the names and attributes came from Rock Ridge entries
    std::optional<std::uint32_t> RecordedEnd;
    std::uint32_t VolumeSize = 0; // the volume space size the session's descriptor gives
    // One past the last sector the old volume references: its descriptors, path tables,
    // directories and the files taken. A volume grown in place starts after it, whatever the
    // size field says, so that no old file is overwritten.
    std::uint32_t ReferencedEnd = 0;
};

// Why a burn must not go on with what an import found ("" when it may): a session holding more
// entries than a new one can list would lose the rest, and a disc written in place whose volume
// points past the medium is damaged and would be grown over. `fileLimit` and `dirLimit` are the
// image's (the root counts as one of `dirLimit`).
std::string ImportRefusal(const TImportReport& report, bool overwritable, std::int32_t fileLimit,
                          std::int32_t dirLimit);
// The note for entries left out because their sectors lie past the disc's end ("" for none).
std::string ImportPastEndText(const TImportReport& report);
// The note for folders left unread because the session's folders outgrew it ("" for none).
std::string ImportUnreadText(const TImportReport& report);

// The disc in a selected drive, read through the device's commands.
std::unique_ptr<TSessionDisc> DriveSessionDisc(TSCSIDevice& device);

// ---- where a session starts ----

// From the session information (format 1): the start of the last session's first track.
std::optional<std::int32_t> LastSessionStart(const std::uint8_t* answer, std::size_t len);
// From the full TOC (format 2): the start of the first track of `session`.
std::optional<std::int32_t> SessionStartFromFullToc(const std::uint8_t* answer, std::size_t len,
                                                    std::uint8_t session);
// From a track TOC (format 0): the start of its first track descriptor.
std::optional<std::int32_t> FirstTrackStart(const std::uint8_t* answer, std::size_t len);
// The first sector of `session` on `disc`; nothing when the TOC cannot be read. A session may
// hold several tracks, so the session information decides, not the session number taken as a
// track number; that rule stays only as the last resort of drives without the full TOC.
std::optional<std::int32_t> FindSessionStart(TSessionDisc& disc, std::uint8_t session,
                                             std::uint8_t lastSession);

// ---- volume descriptors ----

enum class TDirKind { ISO, Joliet };

struct TRootLocation {
    std::uint32_t Extent = 0;
    std::uint32_t Size = 0;
};

// The root directory of the descriptor in `sector` when it is the kind asked for: type 1 for the
// primary tree, type 2 with a Joliet escape sequence for Joliet.
std::optional<TRootLocation> RootOfDescriptor(const std::uint8_t* sector, TDirKind kind);
// The volume space size of a volume descriptor, in sectors.
std::uint32_t VolumeSpaceSize(const std::uint8_t* sector);
// True for a volume descriptor set terminator.
bool IsTerminator(const std::uint8_t* sector);

// ---- directory records ----

struct TDirRecord {
    std::string Name;    // UTF-8, cut at the first ";"
    std::string RawName; // the identifier as printable text, for messages
    std::uint32_t Extent = 0;
    std::uint32_t Size = 0;
    std::uint8_t Flags = 0;
    TDateTime Date = 0;
    bool NameTooLong = false;
    std::vector<std::uint8_t> SystemUse; // of a primary-tree record: what follows the identifier
    // What its Rock Ridge entries say, when the session has them (the import fills it in).
    bool HasRockRidge = false;
    TRREntry RockRidge;

    bool IsDirectory() const { return (Flags & 0x02) != 0; }
    bool IsHidden() const { return (Flags & 0x01) != 0; }
    // The record is followed by further extents of the same file.
    bool IsMultiExtent() const { return (Flags & 0x80) != 0; }
};

// The records of one directory sector, "." and ".." left out. Each record is stepped over by its
// own length, so system-use data (Rock Ridge, XA) after the identifier is passed by; a malformed
// record ends the sector.
std::vector<TDirRecord> ParseDirectorySector(const std::uint8_t* sector, TDirKind kind);

// The System Use field of the "." record that starts a directory sector (empty when the sector
// does not start with one).
std::vector<std::uint8_t> DotSystemUse(const std::uint8_t* sector);

// Whether a name read from a disc can name an entry of the image: not empty, not "." or "..",
// without "/" or control characters. A "\" is a character of the name, as in a new file's.
bool UsableImportedName(const std::string& name);

} // namespace vemor
