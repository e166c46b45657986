// Boot images made by vemor-cli mkiso, booted in an emulated PC: each boot mode runs a boot sector
// of our own that prints a line on the serial port and switches the emulator off.

#include "TestFiles.h"
#include "isowriter/IsoRecords.h"
#include "tests/Tools.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemor;
using test::Installed;
using test::Output;
using test::Q;
using test::Shell;

namespace {

// 16-bit code that does not care where it was loaded (0000:7C00 or 07C0:0000): it finds its text
// by a call, writes it to COM1 once the transmitter is empty, and writes to the emulator's exit
// port.
//   call next / next: pop si / add si, text-next / push cs / pop ds
//   loop: lodsb / test al,al / jz done / mov ah,al / mov dx,3FDh
//   wait: in al,dx / test al,20h / jz wait / mov al,ah / mov dx,3F8h / out dx,al / jmp loop
//   done: mov al,1 / out 0F4h,al / halt: hlt / jmp halt
//   text: the line, CR LF, 0
std::string BootSector(const std::string& line) {
    const unsigned char code[] = {0xE8, 0x00, 0x00, 0x5E, 0x83, 0xC6, 0x24, 0x0E, 0x1F, 0xAC,
                                  0x84, 0xC0, 0x74, 0x12, 0x88, 0xC4, 0xBA, 0xFD, 0x03, 0xEC,
                                  0xA8, 0x20, 0x74, 0xFB, 0x88, 0xE0, 0xBA, 0xF8, 0x03, 0xEE,
                                  0xEB, 0xE9, 0xB0, 0x01, 0xE6, 0xF4, 0xF4, 0xEB, 0xFD};
    static_assert(sizeof code == 39); // the text starts at 39 = 3 + 0x24
    std::string sector(reinterpret_cast<const char*>(code), sizeof code);
    sector += line + "\r\n";
    sector += '\0';
    sector.resize(512, '\0');
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    return sector;
}

class BootTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        cli = bin ? std::string(bin) + "/vemor-cli" : "";
        ASSERT_EQ(::access(cli.c_str(), X_OK), 0)
            << "vemor-cli is not built, although this suite comes with it";
        ASSERT_TRUE(Installed("qemu-system-x86_64"));
        tmp.write("files/readme.txt", "a disc that boots");
    }

    // mkiso with the boot image `image` and the options `options`; its exit status and stderr.
    Output Mkiso(const std::string& image, const std::string& options) {
        const std::string boot = tmp.write("boot.img", image);
        const std::string err = tmp / "stderr.txt";
        const Output o = Shell("(" + Q(cli) + " mkiso -o " + Q(iso) + " --boot " + Q(boot) + " " + options +
                               " " + Q(tmp / "files") + " >/dev/null 2>" + Q(err) + ")");
        return {o.status, test::ReadFile(err)};
    }

    // The default entry of the boot catalog: media type, system type and sector count.
    struct Entry {
        int media, system, count;
    };
    Entry CatalogEntry() {
        const std::string disc = test::ReadFile(iso);
        const auto* br = reinterpret_cast<const unsigned char*>(disc.data()) + 17 * 2048;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(br + 7), sizeof iso::BootSystemIdentifier),
                  std::string(iso::BootSystemIdentifier, sizeof iso::BootSystemIdentifier))
            << "the boot record's system identifier";
        const std::uint32_t catalog =
            br[71] | br[72] << 8 | br[73] << 16 | static_cast<std::uint32_t>(br[74]) << 24;
        const auto* e =
            reinterpret_cast<const unsigned char*>(disc.data()) + std::size_t{catalog} * 2048 + 32;
        return {e[1], e[4], e[6] | e[7] << 8};
    }

    // Boots the image from the CD drive; what the serial port printed. The boot sector ends the
    // emulator through its exit port, the timeout only guards against a boot that hangs.
    std::string Boot() {
        const Output o = Shell("timeout 60 qemu-system-x86_64 -machine pc -m 32 -display none -nodefaults "
                               "-serial stdio -no-reboot -boot d -cdrom " +
                               Q(iso) + " -device isa-debug-exit,iobase=0xf4,iosize=0x04 2>&1");
        EXPECT_TRUE(WIFEXITED(o.status)) << o.text;
        EXPECT_EQ(WEXITSTATUS(o.status), 3) << "not ended by the boot sector:\n" << o.text;
        return o.text;
    }

    std::string cli;
    test::TempDir tmp;
    const std::string iso = tmp / "boot.iso";
};

TEST_F(BootTest, EachBootModeBootsAndAFloppyNoBiosEmulatesIsRefused) {
    std::string hardDisk = BootSector("VEMOR BOOT hard disk");
    hardDisk.resize(2 * 1024 * 1024, '\0');
    const unsigned char partition[16] = {0x80, 0, 2, 0, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x0F, 0, 0};
    std::copy(partition, partition + 16, hardDisk.begin() + 446);
    std::string floppy = BootSector("VEMOR BOOT floppy 1.44 MB");
    floppy.resize(1474560, '\0');
    std::string loader = BootSector("VEMOR BOOT no emulation");
    loader.resize(2048, '\0');
    const struct {
        const char* mode;
        std::string image, options;
        Entry entry;
    } modes[] = {
        {"floppy", floppy, "", {2, 0, 1}},
        {"hard disk", hardDisk, "", {4, 0x0C, 1}},
        {"no emulation", loader, "--boot-no-emulation --boot-load-size 4", {0, 0, 4}},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        const Output made = Mkiso(m.image, m.options);
        ASSERT_EQ(made.status, 0) << made.text;
        const Entry e = CatalogEntry();
        EXPECT_EQ(e.media, m.entry.media);
        EXPECT_EQ(e.system, m.entry.system);
        EXPECT_EQ(e.count, m.entry.count);
        EXPECT_NE(Boot().find(std::string("VEMOR BOOT ") + m.mode), std::string::npos);
    }

    // A 720 KB floppy would be declared a hard disk and fail to read its disk: it is refused,
    // and no image is left behind.
    ::unlink(iso.c_str());
    std::string small = BootSector("VEMOR BOOT 720 KB");
    small.resize(737280, '\0');
    const Output refused = Mkiso(small, "");
    EXPECT_EQ(WEXITSTATUS(refused.status), 1);
    EXPECT_NE(refused.text.find("(737280 bytes) is neither a floppy of 1.2, 1.44 or 2.88 MB"),
              std::string::npos)
        << refused.text;
    EXPECT_NE(::access(iso.c_str(), F_OK), 0);
}

} // namespace
