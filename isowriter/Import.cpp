// Multisession import: the file tree of a session already on the disc is read back into the image
// tree, so that the new session's directories list the old files at their old sectors.

#include "isowriter/Import.h"

#include "drive/BigEndian.h"
#include "drive/Const.h"
#include "drive/DrvLib.h"
#include "isowriter/CDBC.h"
#include "isowriter/IsoRecords.h"
#include "isowriter/Names.h"
#include "isowriter/RRReader.h"
#include "isowriter/RockRidge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace vemor {

namespace {

// The answer length a TOC reply claims, bounded by what was actually received.
std::size_t TocLength(const std::uint8_t* answer, std::size_t len) {
    if (len < 4)
        return 0;
    const std::size_t claimed = std::size_t{Get16(answer)} + 2;
    return claimed < len ? claimed : len;
}

// A directory listing more than this many sectors would hold more records than the image can take
// files; a larger size on a disc is damage, not data.
constexpr std::uint32_t MaxDirectorySectors = 8192;
// Deeper folders than the image's directory levels can count are left out.
constexpr int MaxDepth = 255;
// The directory sectors an import reads when neither the volume nor the disc says how large the
// session is: far more than the folders of any real session take.
constexpr std::uint64_t FallbackDirectoryBudget = 262144;
// A file of more sections than this is damage: written in sections of 4 GiB, it would be larger
// than any disc, and its records are not kept without end.
constexpr std::size_t MaxSections = 4096;

// The drive as the importer's disc.
class TDriveDisc final : public TSessionDisc {
public:
    explicit TDriveDisc(TSCSIDevice& device) : device_(device) {}
    std::uint8_t LastSession() override { return device_.GetLastSession(); }
    bool ReadTOC(std::uint8_t format, std::uint8_t number, std::uint8_t* buf, std::uint8_t len) override {
        return device_.ReadTOC(format, buf, 0, format == 2, number, len);
    }
    bool ReadSector(std::uint32_t lba, std::uint8_t* buf) override {
        return device_.Read10(lba, 1, buf, 2048);
    }
    // READ CAPACITY gives the last block of the last complete session (of the medium, for a disc
    // written in place), and the TOC the start of that session's lead-out: what lies after them
    // was never recorded. Either answer may be missing or differ on a multisession CD; the later
    // of the two counts, so that a readable session is never taken for an unwritten one.
    std::optional<std::uint32_t> RecordedEnd() override {
        std::optional<std::uint32_t> end;
        std::uint32_t last = 0, blockLength = 0;
        if (device_.ReadCapacity(last, blockLength) && last < 0x7FFFFFFF)
            end = last + 1;
        std::uint8_t toc[12] = {};
        if (device_.ReadTOC(0, toc, 0, false, 0xAA, sizeof toc) && TocLength(toc, sizeof toc) >= 12 &&
            toc[6] == 0xAA && Get32(toc + 8) < 0x7FFFFFFF)
            end = std::max(end.value_or(0), Get32(toc + 8));
        return end;
    }

private:
    TSCSIDevice& device_;
};

std::uint32_t SectorsOf(std::uint32_t bytes) {
    return bytes / 2048 + (bytes % 2048 ? 1 : 0);
}

// Grouped by thousands, as a count in a message reads best: 65,535.
std::string Count(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

} // namespace

std::unique_ptr<TSessionDisc> DriveSessionDisc(TSCSIDevice& device) {
    return std::make_unique<TDriveDisc>(device);
}

std::optional<std::int32_t> LastSessionStart(const std::uint8_t* answer, std::size_t len) {
    if (TocLength(answer, len) < 12)
        return std::nullopt;
    return static_cast<std::int32_t>(Get32(answer + 8));
}

std::optional<std::int32_t> SessionStartFromFullToc(const std::uint8_t* answer, std::size_t len,
                                                    std::uint8_t session) {
    const std::size_t end = TocLength(answer, len);
    // Descriptors of 11 bytes: session, ADR/control, TNO, POINT, MIN, SEC, FRAME, ZERO, PMIN,
    // PSEC, PFRAME. In ADR 1 descriptors, POINT A0h holds the session's first track in PMIN and a
    // track's own POINT its start.
    int firstTrack = -1;
    for (std::size_t at = 4; at + 11 <= end; at += 11)
        if (answer[at] == session && (answer[at + 1] >> 4) == 1 && answer[at + 3] == 0xA0)
            firstTrack = answer[at + 8];
    if (firstTrack < 1 || firstTrack > 99)
        return std::nullopt;
    for (std::size_t at = 4; at + 11 <= end; at += 11)
        if (answer[at] == session && (answer[at + 1] >> 4) == 1 && answer[at + 3] == firstTrack)
            return answer[at + 8] * 4500 + answer[at + 9] * 75 + answer[at + 10] - 150;
    return std::nullopt;
}

std::optional<std::int32_t> FirstTrackStart(const std::uint8_t* answer, std::size_t len) {
    if (TocLength(answer, len) < 12)
        return std::nullopt;
    return static_cast<std::int32_t>(Get32(answer + 8));
}

std::optional<std::int32_t> FindSessionStart(TSessionDisc& disc, std::uint8_t session,
                                             std::uint8_t lastSession) {
    std::array<std::uint8_t, 255> answer{};
    if (session == lastSession && disc.ReadTOC(1, 0, answer.data(), 12) && answer[3] == lastSession)
        if (auto start = LastSessionStart(answer.data(), 12))
            return start;
    answer.fill(0);
    if (disc.ReadTOC(2, 1, answer.data(), 255))
        if (auto start = SessionStartFromFullToc(answer.data(), answer.size(), session))
            return start;
    answer.fill(0);
    if (disc.ReadTOC(0, session, answer.data(), 254))
        return FirstTrackStart(answer.data(), 254);
    return std::nullopt;
}

namespace {

// One walk through an old directory tree, depth first as the records come. Entries whose sectors
// lie past the disc's recorded end are left out and named; once the image is full the walk goes on
// counting, so that the report says how many entries the session holds. The folders read may take
// no more sectors than the report's DirectoryBudget: a crafted disc whose records point at large
// "folders" all over it would otherwise be read for hours.
class TTreeImport {
public:
    // Records an entry left out: its path, the folder it was in (null while only counting), and why.
    using SkipFn = std::function<void(const std::string& path, const TDEntry* dir, TSkipReason reason)>;

    TTreeImport(TZelBurner& burner, TSessionDisc& disc, TDirKind kind, TImportReport& report, SkipFn skip)
        : burner_(burner), disc_(disc), kind_(kind), report_(report), skip_(std::move(skip)),
          budget_(report.DirectoryBudget) {}

    // Whether the primary tree whose root starts at `rootExtent` carries Rock Ridge entries; when
    // it does, the walk reads them with every record from then on. Damaged entries of the root
    // leave the tree to be read without them, with a message.
    bool UseRockRidge(std::uint32_t rootExtent) {
        // The sector is kept for the walk, which reads it first when the tree is this one.
        if (budget_ == 0 || !disc_.ReadSector(rootExtent, rootSector_.data()))
            return false;
        rootLba_ = rootExtent;
        const std::vector<std::uint8_t> su = DotSystemUse(rootSector_.data());
        const TSuspUse use = DetectRockRidge(su.data(), su.size(), ContinuationReader(), Bounds());
        if (!use.Damage.empty())
            burner_.DebugMessage(">>> the Rock Ridge entries of the session's root are damaged (" +
                                     use.Damage + "): names, modes and times are read without them",
                                 3);
        if (!use.RockRidge)
            return false;
        kind_ = TDirKind::ISO;
        rockRidge_ = report_.RockRidge = true;
        suspSkip_ = use.Skip;
        return true;
    }

    // Reads the directory at `extent` into `target`; a null target only counts its entries. `path`
    // names the directory in messages: the names of the session's own tree, "\"-separated.
    void Read(std::uint32_t extent, std::uint32_t size, TDEntry* target, const std::string& path, int depth) {
        visited_.insert(extent);
        reading_.push_back(extent);
        brokenRuns_.emplace_back();
        struct Done {
            std::vector<std::uint32_t>& reading;
            std::vector<std::unordered_set<std::string>>& broken;
            ~Done() {
                reading.pop_back();
                broken.pop_back();
            }
        } done{reading_, brokenRuns_};
        const std::uint32_t sectors = std::min(SectorsOf(size), MaxDirectorySectors);
        if (sectors > budget_) {
            ++report_.Unread;
            skip_(path, target, TSkipReason::FolderOverBudget);
            return;
        }
        budget_ -= sectors;
        if (target)
            Reference(extent, sectors);
        std::array<std::uint8_t, 2048> sector{};
        for (std::uint32_t i = 0; i < sectors && !Stopped(); ++i) {
            // A directory sector the drive cannot read leaves the rest of that folder out; going on
            // would list records of a stale buffer.
            if (rootLba_ == extent + i)
                sector = rootSector_;
            else if (!disc_.ReadSector(extent + i, sector.data())) {
                EndSections();
                if (target)
                    skip_(path, target, TSkipReason::UnreadableFolder);
                return;
            }
            for (TDirRecord& r : ParseDirectorySector(sector.data(), kind_))
                if (!rockRidge_ || (WithRockRidge(r, path) && !RelocationFolder(r)))
                    Take(r, target, path, depth);
            rootLba_.reset();
        }
        // The folder ends: a file whose last section was not among its records is cut.
        EndSections();
    }

private:
    // The record's path in messages, "/"-separated as LongPath gives the folder, with the name as
    // it was given, without the ";1" of the disc. A name that would pass for no name or for more
    // than one step (empty, or holding a "/") stands in quotes. The list of entries left out
    // quotes the whole path when it would not print as it stands (SkippedText); so do the
    // messages here.
    static std::string PathIn(const std::string& dir, const TDirRecord& r) {
        std::string name = r.Name;
        if (name.empty() || name.find('/') != std::string::npos) {
            name = "\"";
            for (const char c : r.Name)
                name += c == '"' || c == '\\' ? std::string{'\\', c} : std::string{c};
            name += '"';
        }
        return (dir == "/" ? dir : dir + "/") + name;
    }

    TContinuationBounds Bounds() const {
        TContinuationBounds b;
        b.End = report_.RecordedEnd;
        if (!b.End && report_.VolumeSize > 0)
            b.End = report_.VolumeSize;
        return b;
    }

    // Continuation areas are read from the same budget as the folders: they belong to the
    // session's directories. The last sector read is kept, as the areas of a folder's records
    // mostly share one.
    TSectorRead ContinuationReader() {
        return [this](std::uint32_t lba, std::uint8_t* buf) {
            if (cachedLba_ != lba) {
                cachedLba_.reset();
                if (budget_ == 0 || !disc_.ReadSector(lba, cached_.data()))
                    return false;
                --budget_;
                cachedLba_ = lba;
                Reference(lba, 1);
            }
            std::memcpy(buf, cached_.data(), cached_.size());
            return true;
        };
    }

    // Takes the record's Rock Ridge entries into it; false for a record that stands for nothing of
    // its own (a relocated folder, listed where it belongs by a placeholder). `dir` is the path of
    // the folder being read.
    bool WithRockRidge(TDirRecord& r, const std::string& dir) {
        r.RockRidge =
            ReadRockRidge(r.SystemUse.data(), r.SystemUse.size(), suspSkip_, ContinuationReader(), Bounds());
        TRREntry& rr = r.RockRidge;
        r.HasRockRidge = true;
        if (!rr.Damage.empty())
            return true;
        if (rr.Relocated) {
            // Relocated folders stand in the relocation folder (or, as some writers put them, in
            // the root); one anywhere else is no relocation a reader could follow. Each is kept
            // until the walk ends: one that no placeholder led to is read where it stands.
            if (reading_.size() == 1 || (reading_.size() == 2 && relocationFolders_.count(reading_[1]))) {
                if (!rr.Damage.empty() || !r.IsDirectory() || relocated_.size() >= MaxUnreachedRelocated)
                    return false;
                TDirRecord kept = r;
                if (rr.Name)
                    kept.Name = *rr.Name;
                // Some writers mark the relocation folder itself relocated: it is no folder of the
                // user's, and only the folders in it are kept.
                if (reading_.size() == 1 && (kept.Name == "rr_moved" || kept.Name == ".rr_moved")) {
                    kept.RockRidge.Relocated = false;
                    RelocationFolder(kept);
                    return false;
                }
                kept.RockRidge.Relocated = false;
                relocated_.push_back(std::move(kept));
                return false;
            }
            rr.Damage = "an RE entry outside the relocation folder";
            return true;
        }
        if (rr.Name) {
            r.Name = *rr.Name;
            r.RawName = QuotedName(*rr.Name);
            r.NameTooLong = false;
        }
        if (reading_.size() == 1 && r.IsDirectory() && (r.Name == "rr_moved" || r.Name == ".rr_moved"))
            relocationFolders_.insert(r.Extent);
        if (rr.ChildLink)
            FollowChildLink(r, *rr.ChildLink, dir);
        return true;
    }

    // The relocation folder of a session whose writer did not mark it relocated: a folder of the
    // root with the name readers know for it that holds relocated folders and nothing else. It
    // stands for nothing of its own either.
    bool RelocationFolder(const TDirRecord& r) {
        if (reading_.size() != 1 || !r.IsDirectory() || !r.RockRidge.Damage.empty() ||
            r.RockRidge.ChildLink || (r.Name != "rr_moved" && r.Name != ".rr_moved"))
            return false;
        const std::uint32_t sectors = std::min(SectorsOf(r.Size), MaxDirectorySectors);
        if (sectors > budget_ || PastEnd(r.Extent, r.Size) || visited_.count(r.Extent))
            return false;
        std::array<std::uint8_t, 2048> sector{};
        std::vector<TDirRecord> held;
        for (std::uint32_t i = 0; i < sectors; ++i) {
            if (!disc_.ReadSector(r.Extent + i, sector.data()))
                return false;
            --budget_;
            for (TDirRecord& c : ParseDirectorySector(sector.data(), kind_)) {
                c.RockRidge = ReadRockRidge(c.SystemUse.data(), c.SystemUse.size(), suspSkip_,
                                            ContinuationReader(), Bounds());
                if (!c.RockRidge.Relocated)
                    return false;
                c.HasRockRidge = true;
                held.push_back(std::move(c));
            }
        }
        // Its folders are kept, as the root's marked ones are, for those no placeholder leads to.
        for (TDirRecord& c : held)
            if (c.RockRidge.Damage.empty() && c.IsDirectory() && relocated_.size() < MaxUnreachedRelocated) {
                if (c.RockRidge.Name)
                    c.Name = *c.RockRidge.Name;
                c.RockRidge.Relocated = false;
                relocated_.push_back(std::move(c));
            }
        return !held.empty();
    }

    // A placeholder for a folder relocated out of a deep tree: the folder's own "." record says
    // how large it is. One that points at no folder is damage, and so is one whose folder's "."
    // is a placeholder again (readers follow one relocation, not a chain of them). One that points
    // back at the folder it is in, or at one above it, is a loop: the folder is not read twice.
    void FollowChildLink(TDirRecord& r, std::uint32_t extent, const std::string& dir) {
        if (std::find(reading_.begin(), reading_.end(), extent) != reading_.end())
            burner_.DebugMessage(">>> " + QuotedName(PathIn(dir, r)) +
                                     ": a CL entry pointing back at the folder it is in or one above it "
                                     "(a relocation loop)",
                                 3);
        std::array<std::uint8_t, 2048> sector{};
        const std::optional<std::uint32_t> end = Bounds().End;
        if (budget_ == 0 || (end && extent >= *end) || !disc_.ReadSector(extent, sector.data())) {
            r.RockRidge.Damage = "a CL entry pointing at a sector that cannot be read";
            return;
        }
        --budget_;
        const auto dot = iso::RecordAt<iso::DirectoryRecord>(sector.data());
        if (dot.Length < 34 || dot.IdLength != 1 || sector[33] != 0 || dot.Extent.Get() != extent) {
            r.RockRidge.Damage = "a CL entry pointing at no folder";
            return;
        }
        const std::vector<std::uint8_t> su = DotSystemUse(sector.data());
        if (ReadRockRidge(su.data(), su.size(), suspSkip_, ContinuationReader(), Bounds()).ChildLink) {
            r.RockRidge.Damage =
                "a CL entry pointing at a folder that is itself a placeholder (a relocation chain)";
            return;
        }
        r.Extent = extent;
        r.Size = dot.DataLength.Get();
        r.Flags |= 0x02;
    }

public:
    // After the walk of the tree at `rootExtent` into `target`: the folders marked relocated that
    // no placeholder led to are read into `target` under their own names, as they stand in the
    // session. Leaving them out would lose them without a word.
    void TakeUnreached(std::uint32_t rootExtent, TDEntry* target, const std::string& path, int depth) {
        reading_.push_back(rootExtent);
        brokenRuns_.emplace_back();
        for (const TDirRecord& r : std::vector<TDirRecord>(std::move(relocated_)))
            if (!visited_.count(r.Extent) && !Stopped())
                Take(r, target, path, depth);
        brokenRuns_.pop_back();
        reading_.pop_back();
    }

    // After the walk: the session's other tree (of `kind`, at `root`), read for the files that
    // only one of the two trees lists, which another writer's options to hide a file from one
    // tree leave. A file only the other tree lists comes in (with a note when the tree walked
    // first is the primary one, as the new session lists it in both); a file only the tree walked
    // first lists is left out of the new session's Joliet tree when that other tree is Joliet.
    // Files are told apart by their data's sector: names differ between the trees.
    void Supplement(TDirKind kind, const TRootLocation& root, TDEntry* target, const std::string& path,
                    int depth) {
        const TDirKind first = kind_;
        kind_ = kind;
        rockRidge_ = false;
        TOtherWalk walk;
        walk.Budget = report_.DirectoryBudget;
        OtherFolder(walk, root.Extent, root.Size, target, nullptr, "", path, depth);
        kind_ = first;
        if (kind != TDirKind::Joliet || !walk.Complete || report_.Cancelled)
            return;
        for (const auto& [extent, taken] : takenFiles_)
            if (!walk.Listed.count(extent))
                taken.Entry->HiddenFromJoliet = true;
    }

private:
    struct TakenFile {
        TDEntry* Folder;
        TFEntry* Entry;
    };
    // Files taken by their data's first sector, for Supplement; a crafted disc cannot make the
    // map larger than the image's files.
    static constexpr std::size_t MaxTakenFiles = 1u << 20;
    std::unordered_map<std::uint32_t, TakenFile> takenFiles_;
    // The data sectors of every file record the first walk met, taken or left out: a file left
    // out there is not taken from the other tree either.
    std::unordered_set<std::uint32_t> mainExtents_;

    struct TOtherWalk {
        std::uint64_t Budget = 0;
        std::unordered_set<std::uint32_t> Seen;   // folders read
        std::unordered_set<std::uint32_t> Listed; // data sectors of files taken that it lists too
        bool Complete = true;                     // every folder of the tree was read
    };

    // One folder of the other tree: `mapped` is the image folder that stands for it (null when
    // none is known yet), `parent` the one of the folder above it.
    void OtherFolder(TOtherWalk& walk, std::uint32_t extent, std::uint32_t size, TDEntry* mapped,
                     TDEntry* parent, const std::string& name, const std::string& path, int depth) {
        const std::uint32_t sectors = std::min(SectorsOf(size), MaxDirectorySectors);
        if (depth >= MaxDepth || walk.Seen.count(extent) || sectors > walk.Budget || Stopped() ||
            PastEnd(extent, size)) {
            walk.Complete = walk.Complete && walk.Seen.count(extent);
            return;
        }
        walk.Seen.insert(extent);
        walk.Budget -= sectors;
        std::vector<TDirRecord> records;
        std::array<std::uint8_t, 2048> sector{};
        for (std::uint32_t i = 0; i < sectors; ++i) {
            if (!disc_.ReadSector(extent + i, sector.data())) {
                walk.Complete = false;
                break;
            }
            for (TDirRecord& r : ParseDirectorySector(sector.data(), kind_))
                records.push_back(std::move(r));
        }
        // Files first: one both trees list tells which image folder this one is.
        std::vector<const TDirRecord*> missing;
        std::unordered_set<std::string> sectioned; // files in sections: not taken from this tree
        for (const TDirRecord& r : records) {
            if (r.IsDirectory() || r.Size == 0 || r.Extent == 0)
                continue;
            if (const auto it = takenFiles_.find(r.Extent); it != takenFiles_.end()) {
                walk.Listed.insert(r.Extent);
                if (!mapped)
                    mapped = it->second.Folder;
            } else if (r.IsMultiExtent()) {
                sectioned.insert(r.Name);
            } else if (!mainExtents_.count(r.Extent) && !sectioned.count(r.Name) &&
                       UsableImportedName(r.Name) && !r.NameTooLong) {
                missing.push_back(&r);
            }
        }
        if (!missing.empty() && !mapped && parent && UsableImportedName(name) && !ImageFull(true))
            mapped = burner_.CreateDirectory(parent->Path, name);
        for (const TDirRecord* r : missing) {
            const std::string at = PathIn(path, *r);
            if (!mapped) {
                skip_(at, parent, TSkipReason::UnreadableFolder);
                continue;
            }
            if (mapped->ByName.count(r->Name) || mapped->ByName.count(r->Name + "."))
                continue;
            TakeFile(*r, mapped, at);
            const auto it = mapped->ByName.find(r->Name);
            if (it == mapped->ByName.end())
                continue;
            walk.Listed.insert(r->Extent);
            if (kind_ == TDirKind::ISO)
                it->second->HiddenFromJoliet = true;
            else
                burner_.NoteChanged(at, "only the disc's Joliet tree listed it; the new session lists it in "
                                        "both trees");
        }
        // Then the folders, each matched by its name without case when its own files do not tell.
        std::unordered_map<std::string, TDEntry*> folders;
        if (mapped)
            for (const TFEntry* e = mapped->FirstEntry; e; e = e->Next)
                if (e->Directory)
                    folders.emplace(AsciiUpper(e->LongName), e->Directory);
        for (const TDirRecord& r : records) {
            if (!r.IsDirectory())
                continue;
            const auto it = folders.find(AsciiUpper(r.Name));
            OtherFolder(walk, r.Extent, r.Size, it != folders.end() ? it->second : nullptr, mapped, r.Name,
                        PathIn(path, r), depth + 1);
        }
    }

    // Relocated folders kept for TakeUnreached: a crafted root can mark every record relocated.
    static constexpr std::size_t MaxUnreachedRelocated = 65536;

    bool Stopped() {
        if (!report_.Cancelled && burner_.ImportCancelled && burner_.ImportCancelled())
            report_.Cancelled = true;
        return report_.Cancelled;
    }

    void Reference(std::uint32_t extent, std::uint32_t sectors) {
        const std::uint64_t end = std::uint64_t{extent} + sectors;
        report_.ReferencedEnd = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(report_.ReferencedEnd, std::min<std::uint64_t>(end, INT32_MAX)));
    }

    bool PastEnd(std::uint32_t extent, std::uint32_t bytes) const {
        return report_.RecordedEnd && std::uint64_t{extent} + SectorsOf(bytes) > *report_.RecordedEnd;
    }

    static bool FileNamed(const TDEntry* dir, const std::string& name) {
        const auto it = dir->ByName.find(name);
        return it != dir->ByName.end() && !it->second->Directory;
    }

    bool ImageFull(bool folder) const {
        return burner_.FileCount() >= burner_.FileLimit() ||
               (folder && burner_.DirectoryCount() + 1 >= burner_.DirectoryLimit());
    }

    // A file larger than a record can describe comes in sections: consecutive records of one
    // name, all but the last flagged that another follows. They become one file, or none: taking
    // only some of them would give a cut file.
    struct TSectionRun {
        TDirRecord First;
        TDEntry* Target = nullptr; // null while only counting
        std::string Path;
        std::vector<TFileSection> Sections;
        bool TooMany = false;
    };

    void StartSections(const TDirRecord& r, TDEntry* target, const std::string& path) {
        // Every member given: clang cannot use the default initializers of a class nested in the
        // one whose member function this is.
        run_ = TSectionRun{r, target, path, {{r.Extent, r.Size}}, false};
    }

    void AddSection(const TDirRecord& r) {
        if (mainExtents_.size() < MaxTakenFiles)
            mainExtents_.insert(r.Extent);
        if (run_->Sections.size() < MaxSections)
            run_->Sections.push_back({r.Extent, r.Size});
        else
            run_->TooMany = true;
        if (r.IsMultiExtent())
            return;
        TSectionRun run = std::move(*run_);
        run_.reset();
        if (!run.Target)
            return;
        if (run.TooMany) {
            burner_.DebugMessage(">>> " + QuotedName(run.Path) + ": more than " +
                                     std::to_string(MaxSections) + " sections",
                                 3);
            skip_(run.Path, run.Target, TSkipReason::BrokenSections);
            return;
        }
        TakeFile(run.First, run.Target, run.Path, run.Sections);
    }

    // Records of another name, a folder or the folder's end came before the last section.
    void EndSections() {
        if (!run_)
            return;
        brokenRuns_.back().insert(run_->First.Name);
        if (run_->Target) {
            burner_.DebugMessage(">>> " + QuotedName(run_->Path) + ": its sections end without the last one",
                                 3);
            skip_(run_->Path, run_->Target, TSkipReason::BrokenSections);
        }
        run_.reset();
    }

    void Take(const TDirRecord& r, TDEntry* target, const std::string& dir, int depth) {
        if (run_) {
            if (!r.IsDirectory() && r.Name == run_->First.Name) {
                AddSection(r);
                return;
            }
            EndSections();
        }
        // The later sections of a file left out as cut: taken on their own they would be a file
        // of its last sections under its name.
        if (!r.IsDirectory() && brokenRuns_.back().count(r.Name))
            return;
        if (!r.IsDirectory() && mainExtents_.size() < MaxTakenFiles)
            mainExtents_.insert(r.Extent);
        ++(r.IsDirectory() ? report_.Folders : report_.Files);
        const std::string path = PathIn(dir, r);
        if (!target) {
            ++report_.OverLimit;
            if (r.IsMultiExtent() && !r.IsDirectory())
                StartSections(r, nullptr, path);
            if (r.IsDirectory() && depth < MaxDepth && !visited_.count(r.Extent))
                Count(r, path, depth);
            return;
        }
        if (!r.RockRidge.Damage.empty()) {
            burner_.DebugMessage(">>> " + QuotedName(path) + ": " + r.RockRidge.Damage, 3);
            skip_(path, target, TSkipReason::DamagedRockRidge);
            return;
        }
        if (r.NameTooLong) {
            burner_.DebugMessage(
                std::string(LoadStr(StrId::ErrorImportingSessionNameLength)) + "\n" + r.RawName, 4);
            skip_(path, target, TSkipReason::NameTooLong);
            return;
        }
        if (!UsableImportedName(r.Name)) {
            skip_(path, target, TSkipReason::UnusableName);
            return;
        }
        // A device, FIFO or socket another writer recorded: a new session holds none of them (the
        // scan leaves them out of a compilation), and as a file it would be an empty one.
        if (!r.IsDirectory() && r.RockRidge.Mode && SpecialType(*r.RockRidge.Mode)) {
            skip_(path, target, TSkipReason::SpecialFile);
            return;
        }
        if (r.IsDirectory())
            TakeDirectory(r, target, path, depth);
        else if (r.IsMultiExtent())
            StartSections(r, target, path);
        else
            TakeFile(r, target, path);
    }

    // A folder the image has no room for: its entries are counted, not taken.
    void Count(const TDirRecord& r, const std::string& path, int depth) {
        Read(r.Extent, r.Size, nullptr, path, depth + 1);
    }

    void TakeDirectory(const TDirRecord& r, TDEntry* target, const std::string& path, int depth) {
        // A folder listed a second time (a loop back to a parent, or two names for one extent)
        // would be read forever or twice.
        if (depth >= MaxDepth || visited_.count(r.Extent)) {
            skip_(path, target, TSkipReason::UnreadableFolder);
            return;
        }
        if (PastEnd(r.Extent, r.Size)) {
            ++report_.PastEnd;
            skip_(path, target, TSkipReason::PastRecordedEnd);
            return;
        }
        // A file of that name is there already: a folder beside it would give the directory two
        // records of one name. A file without an extension may be listed by its name with the
        // image's "." as well.
        if (FileNamed(target, r.Name) || FileNamed(target, r.Name + ".")) {
            skip_(path, target, TSkipReason::Duplicate);
            return;
        }
        TDEntry* dir =
            ImageFull(true) ? nullptr : burner_.CreateDirectory(target->Path, PathComponent(r.Name));
        if (!dir) {
            ++report_.OverLimit;
            Count(r, path, depth);
            return;
        }
        dir->Imported = true;
        if (dir->FirstEntry == nullptr) {
            // Made now: the folder keeps the name's case, or its lack of one, and its date.
            dir->CaselessName = kind_ == TDirKind::ISO && !r.RockRidge.Name;
            if (r.Date)
                dir->Self->Date = r.Date;
        }
        if (r.HasRockRidge) {
            GiveAttributes(*dir->Self, r);
            FollowModeRules(*dir->Self, path);
        }
        Read(r.Extent, r.Size, dir, path, depth + 1);
    }

    // The mode, owner and times an entry had in the session, which the new session keeps: the
    // permission bits as recorded, the type as the record is (a folder, a link or a file). An
    // entry with times and no mode gets the mode the image gives entries without a source.
    static void GiveAttributes(TFEntry& e, const TDirRecord& r) {
        const TRREntry& rr = r.RockRidge;
        if (!rr.Mode && !rr.Modified)
            return;
        const bool link = !r.IsDirectory() && rr.LinkTarget.has_value();
        const std::uint32_t type = r.IsDirectory() ? S_IFDIR : link ? S_IFLNK : S_IFREG;
        e.Mode = type | (rr.Mode ? *rr.Mode & 07777u : r.IsDirectory() ? 0555u : 0444u);
        e.Uid = rr.Uid.value_or(0);
        e.Gid = rr.Gid.value_or(0);
        e.Links = rr.Links.value_or(1);
        e.MTime = rr.Modified.value_or(static_cast<std::int64_t>(UnixFromDateTime(r.Date)));
        e.ATime = rr.Accessed.value_or(e.MTime);
        e.CTime = rr.Changed.value_or(e.MTime);
        if (link)
            e.LinkTarget = *rr.LinkTarget;
    }

    static bool SpecialType(std::uint32_t mode) {
        return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
    }

    // An imported entry is held to the rules of a new one: without KeepOwners owner 0 and readable
    // by everyone (folders and executables 0555, other files 0444), with it as the disc has it.
    // Either way no owner the system cannot have. What a reader would otherwise have seen, a
    // setuid program of another disc's making for one, is listed.
    void FollowModeRules(TFEntry& e, const std::string& path) {
        if (e.Mode == 0)
            return;
        if (burner_.KeepOwners) {
            for (std::uint32_t* id : {&e.Uid, &e.Gid})
                if (*id == NoId) {
                    burner_.NoteChanged(
                        path, std::string(id == &e.Uid ? "owner" : "group") + " " + std::to_string(NoId) +
                                  " (no " + (id == &e.Uid ? "user" : "group") + " has it) written as 0");
                    *id = 0;
                }
            return;
        }
        if (const std::uint32_t special = e.Mode & 07000; special != 0 && !S_ISLNK(e.Mode)) {
            std::string bits;
            for (const auto& [bit, name] :
                 {std::pair{04000u, "setuid"}, {02000u, "setgid"}, {01000u, "sticky"}})
                if (special & bit)
                    bits += (bits.empty() ? "" : ", ") + std::string(name);
            burner_.NoteChanged(path, "mode " + OctalMode(e.Mode) + " with the " + bits +
                                          (std::popcount(special) == 1 ? " bit" : " bits") + " written as " +
                                          OctalMode(RationalMode(e.Mode)) +
                                          ", owner 0 (--keep-owners keeps them)");
        }
        e.Mode = RationalMode(e.Mode);
        e.Uid = e.Gid = 0;
    }

    static std::uint32_t RationalMode(std::uint32_t mode) {
        return RRAttrFromStat(mode, 0, 0, 0, 0, 0, false).Mode;
    }

    static std::string OctalMode(std::uint32_t mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", mode & 07777u);
        return text;
    }

    // The id chown takes for "leave it": no file has it.
    static constexpr std::uint32_t NoId = 0xFFFFFFFFu;

    // `sections`: the file's sections when it has several, `r` the record of the first.
    void TakeFile(const TDirRecord& r, TDEntry* target, const std::string& path,
                  std::vector<TFileSection> sections = {}) {
        if (sections.empty())
            sections.push_back({r.Extent, r.Size});
        std::int64_t size = 0;
        bool placed = true;
        for (const TFileSection& s : sections) {
            size += s.Size;
            placed = placed && (s.Size == 0 || (s.Extent != 0 && s.Extent <= 0x7FFFFFFF));
        }
        // A file without an extent (or with one no disc can have) has no data on the disc: it
        // becomes a new empty file. Its size goes too, or the layout would reserve sectors that
        // nothing fills. Sections of which some have no place are damage.
        const bool onDisc = placed && size != 0;
        if (!placed && sections.size() > 1) {
            skip_(path, target, TSkipReason::BrokenSections);
            return;
        }
        // Sectors never recorded (a burn that ended early) would be listed and read back as
        // errors: the file is left out and named instead.
        if (onDisc && std::any_of(sections.begin(), sections.end(),
                                  [this](const TFileSection& s) { return PastEnd(s.Extent, s.Size); })) {
            ++report_.PastEnd;
            skip_(path, target, TSkipReason::PastRecordedEnd);
            return;
        }
        if (ImageFull(false)) {
            ++report_.OverLimit;
            return;
        }
        if (r.RockRidge.LinkTarget && !LinkTargetFits(*r.RockRidge.LinkTarget)) {
            skip_(path, target, TSkipReason::LongLinkTarget);
            return;
        }
        TSearchRec rec;
        rec.Name = r.Name;
        rec.Attr = r.IsHidden() ? faHidden : 0;
        rec.Time = r.Date;
        // Primary-tree names hold no lower case, Rock Ridge names are the names as they were given.
        rec.CaselessName = kind_ == TDirKind::ISO && !r.RockRidge.Name;
        if (!target->ByName.count(r.Name) && !target->ByName.count(r.Name + "."))
            rec.AlternateName = MakeAlternateName(r.Name, [target](const std::string& c) {
                return target->ShortNames.count(ShortNameKey(c)) > 0;
            });
        rec.Size = onDisc ? size : 0;
        if (!burner_.InsertEntry(target, rec, "", 0, onDisc ? static_cast<std::int32_t>(r.Extent) : -1))
            return;
        if (onDisc)
            for (const TFileSection& s : sections)
                Reference(s.Extent, SectorsOf(s.Size));
        if (const auto it = target->ByName.find(r.Name); it != target->ByName.end()) {
            if (onDisc && takenFiles_.size() < MaxTakenFiles)
                takenFiles_.emplace(r.Extent, TakenFile{target, it->second});
            // Carried into the new session as the disc has them, however they were cut.
            if (onDisc && sections.size() > 1)
                it->second->Sections = std::move(sections);
            if (r.HasRockRidge) {
                GiveAttributes(*it->second, r);
                FollowModeRules(*it->second, path);
            }
        }
    }

    TZelBurner& burner_;
    TSessionDisc& disc_;
    TDirKind kind_;
    TImportReport& report_;
    SkipFn skip_;
    std::uint64_t budget_;
    std::unordered_set<std::uint32_t> visited_;
    std::optional<TSectionRun> run_;
    // The extents of the folders being read, the session's root first, and of the root's folders
    // that readers take for the relocation folder by their name.
    std::vector<std::uint32_t> reading_;
    // Per folder being read, the names of files whose sections broke off: records of them that
    // follow belong to the file left out.
    std::vector<std::unordered_set<std::string>> brokenRuns_;
    // The folders of the root and of the relocation folder marked relocated, in the order met.
    std::vector<TDirRecord> relocated_;
    std::unordered_set<std::uint32_t> relocationFolders_;
    bool rockRidge_ = false;
    std::uint8_t suspSkip_ = 0;
    std::optional<std::uint32_t> rootLba_;
    std::array<std::uint8_t, 2048> rootSector_{};
    std::optional<std::uint32_t> cachedLba_;
    std::array<std::uint8_t, 2048> cached_{};
};

// The path tables a volume descriptor points at: type L at 140 and 144, type M at 148 and 152,
// all of the size at 132.
void ReferencePathTables(const std::uint8_t* descriptor, TImportReport& report) {
    const std::uint32_t sectors = SectorsOf(iso::GetLE32(descriptor + 132));
    const std::uint32_t tables[] = {iso::GetLE32(descriptor + 140), iso::GetLE32(descriptor + 144),
                                    Get32(descriptor + 148), Get32(descriptor + 152)};
    for (const std::uint32_t at : tables) {
        // A table past the recorded end is not on the disc to be overwritten.
        const std::uint64_t end = std::uint64_t{at} + sectors;
        if (at != 0 && end <= INT32_MAX && (!report.RecordedEnd || end <= *report.RecordedEnd))
            report.ReferencedEnd = std::max(report.ReferencedEnd, static_cast<std::uint32_t>(end));
    }
}

// How many directory sectors an import of the session at `start` may read: no more than the
// session holds, by its volume's size and by what the disc holds.
std::uint64_t DirectoryBudget(const TImportReport& report, std::uint32_t start) {
    std::uint64_t budget = FallbackDirectoryBudget;
    if (report.VolumeSize > start)
        budget = std::min<std::uint64_t>(budget, report.VolumeSize - start);
    if (report.RecordedEnd && *report.RecordedEnd > start)
        budget = std::min<std::uint64_t>(budget, *report.RecordedEnd - start);
    return budget;
}

int DepthOf(const TDEntry* dir) {
    int depth = 0;
    for (; dir->Parent != dir && depth < MaxDepth; dir = dir->Parent)
        ++depth;
    return depth;
}

} // namespace

bool TZelBurner::ImportSession(std::uint8_t Session, TDEntry* TargetDir) {
    TDriveDisc disc(*this);
    return ImportSession(Session, TargetDir, disc);
}

bool TZelBurner::ImportSession(std::uint8_t Session, TDEntry* TargetDir, TSessionDisc& disc) {
    const std::uint8_t last = disc.LastSession();
    if (last == 0)
        return false;
    const std::uint8_t session = Session == 255 || Session > last ? last : Session;
    DebugMessage(">>> " + FormatStr(StrId::ImportingSession, static_cast<int>(session)), 1);

    const std::optional<std::int32_t> found = FindSessionStart(disc, session, last);
    if (!found) {
        DebugMessage(
            ">>> " + std::string(LoadStr(StrId::ErrorImportingSession)) + " # " + std::to_string(session), 4);
        return false;
    }
    const std::uint32_t start = *found < 0 ? 0 : static_cast<std::uint32_t>(*found);
    TDEntry* target = TargetDir ? TargetDir : DirTable()[0];
    ImportReport = {};
    ImportReport.RecordedEnd = disc.RecordedEnd();

    // The volume descriptors up to the terminator: the primary one gives the volume's size, and
    // with the Joliet one the roots of both trees and the path tables, which the old volume
    // references as well.
    std::optional<TRootLocation> roots[2]; // Joliet, primary
    std::array<std::uint8_t, 2048> sector{};
    for (std::uint32_t lba = start + 16; lba <= start + 36; ++lba) {
        if (!disc.ReadSector(lba, sector.data()))
            continue;
        ImportReport.ReferencedEnd = std::max(ImportReport.ReferencedEnd, lba + 1);
        if (IsTerminator(sector.data()))
            break;
        const auto iso = RootOfDescriptor(sector.data(), TDirKind::ISO);
        const auto joliet = RootOfDescriptor(sector.data(), TDirKind::Joliet);
        if (iso && !roots[1]) {
            roots[1] = iso;
            ImportReport.VolumeSize = VolumeSpaceSize(sector.data());
        }
        if (joliet && !roots[0])
            roots[0] = joliet;
        if (iso || joliet)
            ReferencePathTables(sector.data(), ImportReport);
    }
    if (!roots[0] && !roots[1]) {
        DebugMessage(">>> " + FormatStr(StrId::ErrorImportingSessionNotFound, static_cast<int>(session)), 4);
        return false;
    }
    auto skip = [this](const std::string& path, const TDEntry* dir, TSkipReason reason) {
        Skip(path, dir ? dir->Path : std::string(), reason);
    };
    ImportReport.DirectoryBudget = DirectoryBudget(ImportReport, start);
    // Rock Ridge names are the full names, with the modes, owners, times and links of the
    // primary tree; the Joliet tree's are cut and mapped from them. A session without them gives
    // the long names of its Joliet tree, and one without that its primary tree. The new session's
    // Joliet names are made from the names taken, so that both trees agree again.
    TTreeImport tree(*this, disc, roots[0] ? TDirKind::Joliet : TDirKind::ISO, ImportReport, skip);
    const TRootLocation root = roots[1] && tree.UseRockRidge(roots[1]->Extent) ? *roots[1]
                               : roots[0]                                      ? *roots[0]
                                                                               : *roots[1];
    tree.Read(root.Extent, root.Size, target, LongPath(target), DepthOf(target));
    tree.TakeUnreached(root.Extent, target, LongPath(target), DepthOf(target));
    if (roots[0] && roots[1]) {
        const bool jolietFirst = root.Extent == roots[0]->Extent;
        tree.Supplement(jolietFirst ? TDirKind::ISO : TDirKind::Joliet, jolietFirst ? *roots[1] : *roots[0],
                        target, LongPath(target), DepthOf(target));
    }
    ImportedVolumeEnd = static_cast<std::int32_t>(
        std::min<std::uint32_t>(std::max(ImportReport.VolumeSize, ImportReport.ReferencedEnd), INT32_MAX));
    return !ImportReport.Cancelled;
}

std::string ImportRefusal(const TImportReport& report, bool overwritable, std::int32_t fileLimit,
                          std::int32_t dirLimit) {
    if (report.OverLimit > 0)
        return "the disc's last session lists " + Count(report.Files + report.Folders) +
               " files and folders; a new session lists at most " + Count(fileLimit) + ", " +
               Count(dirLimit - 1) + " of them folders: it would leave " + Count(report.OverLimit) +
               " of them out, and the disc would no longer show them";
    // Without the folders left unread the end of the old volume is not known: growing it could
    // write over files they list.
    if (overwritable && report.Unread > 0)
        return "the disc's volume lists more folders than it holds sectors (" + Count(report.Unread) +
               " of them left unread): it is damaged and is not grown; erase it, or burn without importing "
               "its files";
    if (overwritable && report.PastEnd > 0)
        return "the disc's volume lists " + Count(report.PastEnd) +
               " files or folders past the end of the disc (sector " +
               Count(report.RecordedEnd ? *report.RecordedEnd : 0) +
               "): it is damaged and is not grown; erase it, or burn without importing its files";
    return {};
}

std::string ImportPastEndText(const TImportReport& report) {
    if (report.PastEnd == 0)
        return {};
    return "left out " + Count(report.PastEnd) +
           " files or folders of the last session: their sectors lie past the end of what the disc holds "
           "(a burn that never finished), so no reader could read them";
}

std::string ImportUnreadText(const TImportReport& report) {
    if (report.Unread == 0)
        return {};
    return "left out " + Count(report.Unread) +
           " folders of the last session unread: the folders read before " + "them already took " +
           Count(static_cast<std::int64_t>(report.DirectoryBudget)) +
           " sectors, as many as the session holds (a damaged disc)";
}

} // namespace vemor
