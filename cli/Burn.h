#pragma once
// The data burn of vemor-cli, shared by the commands that burn a data image: the drive and write
// options, and the burn itself with the write window's stages and figures as text.

#include "job/BurnJob.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vemor {
class TZelBurner;
struct TScanRules;
} // namespace vemor

namespace vemor::cli {

struct BurnOptions {
    std::string drive, label, speed = "max", boot;
    bool import = false, replace = false, finalize = false, erase = false, test = false, verify = false;
    bool bootNoEmulation = false;
    bool dao = false;
    bool noRockRidge = false, keepOwners = false;
    std::string links = "follow";
    std::uint16_t bootLoadSize = 0;
    std::vector<std::string> paths;
};

// --boot, --boot-no-emulation and --boot-load-size.
void AddBootOptions(CLI::App& sub, std::string& boot, bool& noEmulation, std::uint16_t& loadSize);

// --no-rock-ridge, --keep-owners and --links: how names, modes, owners, times and symbolic links
// go onto a data disc.
void AddRockRidgeOptions(CLI::App& sub, bool& noRockRidge, bool& keepOwners, std::string& links);
// Those options as the burn job takes them; "" when they go together, else why not.
std::string TreeOptions(bool noRockRidge, bool keepOwners, const std::string& links, TDataTreeOptions& tree);
// How the scan of the folders follows links for --links (follow-all follows every one).
TScanRules ScanRules(const std::string& links);
// Gives the data burner the options, as a burn job does.
void ApplyTreeOptions(TZelBurner& zel, const TDataTreeOptions& tree);

// --drive, --speed, --finalize, --erase, --test and --verify.
void AddDriveOptions(CLI::App& sub, BurnOptions& o);
// The drive options and those of a data disc: --label, --boot, --import, --replace, --dao and the
// Rock Ridge options.
void AddDataBurnOptions(CLI::App& sub, BurnOptions& o);

// Selects the drive, sets the burner up from the options and runs the burn job `job` (a data or a
// photo disc, its fill or albums set by the caller), following it on the terminal. Messages of
// the command itself are headed by `command`. Returns the exit status.
int BurnData(const BurnOptions& o, const std::string& command, TBurnJobSettings job);

} // namespace vemor::cli
