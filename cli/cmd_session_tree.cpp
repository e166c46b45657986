// vemor-cli session-tree: reads the file tree of a session on a disc (or in an image file) the way
// a multisession burn imports it, and lists every entry with the sector it keeps.

#include "Command.h"
#include "Drive.h"
#include "drive/ASPI.h"
#include "drive/DrvLib.h"
#include "isowriter/CDBC.h"
#include "isowriter/Import.h"
#include "isowriter/Names.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor::cli {
namespace {

std::atomic<bool> interrupted{false};

// An image file as a disc of one session that starts at `start` (the file's first sector is
// sector 0 of the disc); the disc holds as many sectors as the file.
class TImageFileDisc final : public TSessionDisc {
public:
    TImageFileDisc(std::FILE* file, std::int32_t start, std::uint32_t sectors)
        : file_(file), start_(start), sectors_(sectors) {}
    std::optional<std::uint32_t> RecordedEnd() override { return sectors_; }
    std::uint8_t LastSession() override { return 1; }
    bool ReadTOC(std::uint8_t format, std::uint8_t, std::uint8_t* buf, std::uint8_t len) override {
        if (format != 0 && format != 1)
            return false;
        std::uint8_t answer[12] = {0, 10, 1, 1, 0, 0x14, 1, 0};
        for (int i = 0; i < 4; ++i)
            answer[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(start_) >> (24 - 8 * i));
        std::fill(buf, buf + len, 0);
        std::copy(answer, answer + std::min<std::size_t>(len, sizeof answer), buf);
        return true;
    }
    bool ReadSector(std::uint32_t lba, std::uint8_t* buf) override {
        return lba < sectors_ && std::fseek(file_, static_cast<long>(lba) * 2048, SEEK_SET) == 0 &&
               std::fread(buf, 1, 2048, file_) == 2048;
    }

private:
    std::FILE* file_;
    std::int32_t start_;
    std::uint32_t sectors_;
};

// An image file opened for reading: a regular file or a block device. Anything else (a FIFO, a
// terminal) could block the read forever and is refused; the open itself does not wait for a
// FIFO's writer.
std::FILE* OpenImage(const std::string& name, std::uint32_t& sectors) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", QuotedName(name).c_str());
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        std::fprintf(stderr, "vemor-cli session-tree: %s is not an image file (a FIFO, device or folder)\n",
                     QuotedName(name).c_str());
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    const off_t size = S_ISREG(st.st_mode) ? st.st_size : ::lseek(fd, 0, SEEK_END);
    sectors = size > 0 ? static_cast<std::uint32_t>(std::min<off_t>(size / 2048, UINT32_MAX)) : 0;
    return file;
}

// Each entry with its path in the session's own names; a file without an extension shows as it
// is named, not with the "." it carries in the image.
void List(const TDEntry* dir, const std::string& prefix) {
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        const std::string path = prefix + DisplayName(*e);
        if (e->Directory) {
            std::printf("dir\t-\t-\t%s\n", QuotedName(path + "\\").c_str());
            List(e->Directory, path + "\\");
        } else {
            std::printf("%s\t%d\t%lld\t%s\n", e->ImportedFlag ? "old" : "empty",
                        e->ImportedFlag ? e->Extent : 0, static_cast<long long>(e->Size),
                        QuotedName(path).c_str());
        }
    }
}

struct Options {
    std::string drive, image;
    int session = 255;
    std::int32_t start = 0;
};

CommandRegistration sessionTree(
    "session-tree", "list the files of a disc's session as a multisession burn imports them",
    [](CLI::App& sub) -> CommandRunner {
        auto o = std::make_shared<Options>();
        AddDriveOption(sub, o->drive);
        sub.add_option("--image", o->image, "read an image file instead of a drive");
        sub.add_option("--start", o->start, "with --image: the sector where the session starts")
            ->check(CLI::NonNegativeNumber);
        sub.add_option("--session", o->session, "session number; default: the last")
            ->check(CLI::Range(1, 255));
        return [o] {
            TZelBurner zel;
            zel.OnDebugMessage = [](void*, const std::string& msg, std::uint8_t) {
                std::fprintf(stderr, "%s\n", msg.c_str());
            };
            std::unique_ptr<TSessionDisc> disc;
            std::unique_ptr<TSCSIDevice> device;
            std::FILE* file = nullptr;
            if (!o->image.empty()) {
                std::uint32_t sectors = 0;
                if (!(file = OpenImage(o->image, sectors)))
                    return 1;
                disc = std::make_unique<TImageFileDisc>(file, o->start, sectors);
            } else {
                device = std::make_unique<TSCSIDevice>();
                if (!OpenDrive(*device, o->drive))
                    return 1;
                disc = DriveSessionDisc(*device);
            }
            if (const int last = disc->LastSession(); o->session != 255 && o->session > last) {
                if (file)
                    std::fclose(file);
                std::fprintf(stderr, "vemor-cli session-tree: there is no session %d: the disc holds %d\n",
                             o->session, last);
                return 1;
            }
            // Ctrl-C stops a long read of a damaged disc between two of its directory sectors.
            interrupted.store(false);
            zel.ImportCancelled = [] { return interrupted.load(); };
            auto previous = std::signal(SIGINT, [](int) { interrupted.store(true); });
            const bool found = zel.ImportSession(static_cast<std::uint8_t>(o->session), nullptr, *disc);
            std::signal(SIGINT, previous);
            if (file)
                std::fclose(file);
            if (zel.ImportReport.Cancelled) {
                std::fprintf(stderr, "vemor-cli session-tree: interrupted; nothing listed\n");
                return 130;
            }
            if (!found) {
                std::fprintf(stderr, "no session tree found\n");
                return 1;
            }
            std::printf("kind\tsector\tsize\tpath\n");
            List(TZelBurner::DirTable()[0], "\\");
            for (const TSkippedFile& s : zel.SkippedFiles())
                std::fprintf(stderr, "%s\n", SkippedText(s).c_str());
            if (zel.SkippedUnlisted() > 0)
                std::fprintf(stderr, "skipped %lld more entries, not listed\n",
                             static_cast<long long>(zel.SkippedUnlisted()));
            if (const std::string limit =
                    ImportRefusal(zel.ImportReport, false, zel.FileLimit(), zel.DirectoryLimit());
                !limit.empty())
                std::fprintf(stderr, "%s\n", limit.c_str());
            for (const std::string& note :
                 {ImportPastEndText(zel.ImportReport), ImportUnreadText(zel.ImportReport)})
                if (!note.empty())
                    std::fprintf(stderr, "%s\n", note.c_str());
            return 0;
        };
    });

} // namespace
} // namespace vemor::cli
