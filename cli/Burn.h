#pragma once
// The data burn of vemor-cli, shared by the commands that burn a data image: the drive and write
// options, and the burn itself with the write window's stages and figures as text.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vemor {
class TZelBurner;
}

namespace vemor::cli {

struct BurnOptions {
    std::string drive, label, speed = "max", boot;
    bool import = false, replace = false, finalize = false, erase = false, test = false, verify = false;
    bool bootNoEmulation = false;
    std::uint16_t bootLoadSize = 0;
    std::vector<std::string> paths;
};

// --boot, --boot-no-emulation and --boot-load-size.
void AddBootOptions(CLI::App& sub, std::string& boot, bool& noEmulation, std::uint16_t& loadSize);

// --drive, --speed, --finalize, --erase, --test and --verify.
void AddDriveOptions(CLI::App& sub, BurnOptions& o);
// The drive options and those of a data disc: --label, --boot, --import and --replace.
void AddDataBurnOptions(CLI::App& sub, BurnOptions& o);

// Puts the disc's contents into the burner's image (cleared, or holding the imported session);
// false, after saying why on stderr, ends the command without writing.
using TFillImage = std::function<bool(TZelBurner&)>;

// Selects the drive, fills the image, erases first when asked, checks the free space and burns,
// following the write on the terminal. Messages are headed by `command`. Returns the exit status.
int BurnData(const BurnOptions& o, const std::string& command, const TFillImage& fill);

} // namespace vemor::cli
