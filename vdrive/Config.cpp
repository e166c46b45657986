/*
 * Finds the folder the virtual recorders live in, reads its drives.json into DriveConfig records
 * and writes such records back. Every key but a drive's name falls back to the default in
 * DriveConfig, and DriveFromJson and DriveToJson use the same key names. LoadConfig does not
 * throw: any parse or validation failure becomes an empty drive list with the reason in error,
 * while a missing file gives the single built-in drive.
 */
#include "vdrive/Config.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vemor::vdrive {

using nlohmann::json;

std::filesystem::path ConfigFolder() {
    // An empty variable counts as unset. With neither VEMOR_VDRIVE_DIR nor XDG_DATA_HOME set and
    // HOME=/home/u, the result is /home/u/.local/share/Vemor/VirtualRecorder; without HOME either,
    // the system temporary folder takes the place of the data folder.
    if (const char* dir = std::getenv("VEMOR_VDRIVE_DIR"); dir && *dir)
        return dir;
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = std::filesystem::path(home) / ".local/share";
    else
        data = std::filesystem::temp_directory_path();
    return data / "Vemor" / "VirtualRecorder";
}

namespace {

// A drive name becomes a folder name: no separators, no dot names.
bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

DriveConfig DriveFromJson(const json& j) {
    DriveConfig d;
    // at() throws when "name" is missing, so it is the only required key; each value() below keeps
    // the current default when its key is absent.
    d.name = j.at("name").get<std::string>();
    if (!ValidName(d.name))
        throw std::runtime_error("invalid drive name \"" + d.name + "\"");
    d.vendor = j.value("vendor", d.vendor);
    d.product = j.value("product", d.product);
    d.revision = j.value("revision", d.revision);
    d.blankMinimalMs = j.value("blank_minimal_ms", d.blankMinimalMs);
    d.blankFullMs = j.value("blank_full_ms", d.blankFullMs);
    d.formatMs = j.value("format_ms", d.formatMs);
    d.certifyMs = j.value("certify_ms", d.certifyMs);
    d.immedBusyMs = j.value("immed_busy_ms", d.immedBusyMs);
    d.bufferKBs = j.value("buffer_kbs", d.bufferKBs);
    d.cdText = j.value("cd_text", d.cdText);
    if (j.contains("faults")) {
        const auto& f = j.at("faults");
        d.faults.busy = f.value("busy", 0);
        d.faults.notReady = f.value("not_ready", 0);
        if (f.contains("fail_write")) {
            const auto& w = f.at("fail_write");
            d.faults.failWriteLba = w.at("lba").get<std::int32_t>();
            if (w.contains("sense")) {
                auto s = w.at("sense").get<std::vector<int>>();
                // The sense must have exactly three numbers. The key keeps only its low four bits
                // (19 becomes 3), and the ASC and ASCQ are cut to one byte by the cast.
                if (s.size() != 3)
                    throw std::runtime_error("fail_write.sense needs key, ASC and ASCQ");
                d.faults.failKey = static_cast<std::uint8_t>(s[0] & 0x0F);
                d.faults.failAsc = static_cast<std::uint8_t>(s[1]);
                d.faults.failAscq = static_cast<std::uint8_t>(s[2]);
            }
        }
        if (f.contains("busy_write")) {
            d.faults.busyWriteLba = f.at("busy_write").at("lba").get<std::int32_t>();
            // An lba given without a count means one command, although FaultConfig's own default
            // count is 0.
            d.faults.busyWriteCount = f.at("busy_write").value("count", 1);
        }
        d.faults.refuseCueSheet = f.value("refuse_cue_sheet", false);
        d.faults.writeSpeedKBs = f.value("write_speed", 0u);
        d.faults.removeMediumAfter = f.value("remove_medium_after", 0);
        if (f.contains("corrupt_lba"))
            d.faults.corruptLba = f.at("corrupt_lba").get<std::int32_t>();
        d.faults.bufferFullWrites = f.value("buffer_full_writes", 0);
        if (f.contains("hold_write")) {
            d.faults.holdWriteLba = f.at("hold_write").at("lba").get<std::int32_t>();
            d.faults.holdReleaseFile = f.at("hold_write").value("release", std::string());
        }
        if (f.contains("hold_read")) {
            d.faults.holdReadLba = f.at("hold_read").at("lba").get<std::int32_t>();
            // Both holds share one release file: hold_read without "release" keeps the file
            // hold_write set, and with one it replaces it.
            d.faults.holdReleaseFile = f.at("hold_read").value("release", d.faults.holdReleaseFile);
        }
    }
    return d;
}

json DriveToJson(const DriveConfig& d) {
    json j{{"name", d.name},
           {"vendor", d.vendor},
           {"product", d.product},
           {"revision", d.revision},
           {"blank_minimal_ms", d.blankMinimalMs},
           {"blank_full_ms", d.blankFullMs},
           {"format_ms", d.formatMs},
           {"certify_ms", d.certifyMs},
           {"immed_busy_ms", d.immedBusyMs},
           {"buffer_kbs", d.bufferKBs},
           {"cd_text", d.cdText}};
    json f{{"busy", d.faults.busy},
           {"not_ready", d.faults.notReady},
           {"refuse_cue_sheet", d.faults.refuseCueSheet},
           {"write_speed", d.faults.writeSpeedKBs},
           {"remove_medium_after", d.faults.removeMediumAfter},
           {"buffer_full_writes", d.faults.bufferFullWrites}};
    // Optional faults are written only when set, so a reloaded file leaves them unset; the
    // counters and flags above are always written, zeros included.
    if (d.faults.failWriteLba)
        f["fail_write"] = {{"lba", *d.faults.failWriteLba},
                           {"sense", {d.faults.failKey, d.faults.failAsc, d.faults.failAscq}}};
    if (d.faults.busyWriteLba)
        f["busy_write"] = {{"lba", *d.faults.busyWriteLba}, {"count", d.faults.busyWriteCount}};
    if (d.faults.corruptLba)
        f["corrupt_lba"] = *d.faults.corruptLba;
    if (d.faults.holdWriteLba)
        f["hold_write"] = {{"lba", *d.faults.holdWriteLba}, {"release", d.faults.holdReleaseFile}};
    if (d.faults.holdReadLba)
        f["hold_read"] = {{"lba", *d.faults.holdReadLba}, {"release", d.faults.holdReleaseFile}};
    j["faults"] = f;
    return j;
}

} // namespace

VDriveConfig LoadConfig(const std::filesystem::path& folder) {
    VDriveConfig cfg;
    cfg.folder = folder;
    auto file = folder / "drives.json";
    std::error_code ec;
    // A failing exists() check also reports false, so that case too gives the built-in drive and
    // leaves fromFile false.
    if (!std::filesystem::exists(file, ec)) {
        cfg.drives.push_back(DriveConfig{});
        return cfg;
    }
    cfg.fromFile = true;
    try {
        std::ifstream in(file);
        json j = json::parse(in);
        for (const auto& d : j.at("drives"))
            cfg.drives.push_back(DriveFromJson(d));
        // Names must be unique because each one names the drive's folder.
        for (std::size_t a = 0; a < cfg.drives.size(); ++a)
            for (std::size_t b = a + 1; b < cfg.drives.size(); ++b)
                if (cfg.drives[a].name == cfg.drives[b].name)
                    throw std::runtime_error("drive \"" + cfg.drives[a].name + "\" is listed twice");
    } catch (const std::exception& e) {
        // Drives parsed before the failure are dropped as well, so a bad file yields no drives at
        // all, with the file path and reason in error.
        cfg.drives.clear();
        cfg.error = file.string() + ": " + e.what();
    }
    return cfg;
}

bool SaveConfig(const std::filesystem::path& folder, const std::vector<DriveConfig>& drives,
                std::string& error) {
    std::error_code ec;
    // The error code is not looked at here; a folder that cannot be made shows up as the failed
    // write checked below.
    std::filesystem::create_directories(folder, ec);
    json j;
    j["drives"] = json::array();
    for (const auto& d : drives)
        j["drives"].push_back(DriveToJson(d));
    // trunc replaces the whole file, and dump(2) indents by two spaces.
    std::ofstream out(folder / "drives.json", std::ios::trunc);
    out << j.dump(2) << '\n';
    // The stream state covers both a failed open and a failed write.
    if (!out) {
        error = "cannot write " + (folder / "drives.json").string();
        return false;
    }
    return true;
}

} // namespace vemor::vdrive
