#pragma once
// A small reader of ISO 9660 images for tests, written from the standard and not from the writer:
// the directory records of each tree in the order they are stored, and the path tables.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vemor::test {

struct IsoRecord {
    std::string id; // identifier bytes as stored (UCS-2 big-endian in the Joliet tree)
    bool isDir = false;
    std::uint32_t extent = 0, size = 0;
};

struct IsoPathRecord {
    std::string id;
    std::uint32_t extent = 0;
    std::uint16_t parent = 0;
};

class IsoImage {
public:
    explicit IsoImage(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::uint8_t* Sector(std::uint32_t n) const {
        return reinterpret_cast<const std::uint8_t*>(bytes_.data()) + std::size_t{n} * 2048;
    }
    std::uint32_t Sectors() const { return static_cast<std::uint32_t>(bytes_.size() / 2048); }

    // The volume descriptor of the primary (joliet false) or the Joliet tree; nullptr when absent.
    const std::uint8_t* Descriptor(bool joliet) const {
        for (std::uint32_t n = 16; n < Sectors(); ++n) {
            const std::uint8_t* d = Sector(n);
            if (d[0] == 255)
                break;
            if (!joliet && d[0] == 1)
                return d;
            if (joliet && d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F)
                return d;
        }
        return nullptr;
    }

    // The records of one directory extent, "." and ".." left out.
    std::vector<IsoRecord> Records(std::uint32_t extent, std::uint32_t size) const {
        std::vector<IsoRecord> out;
        int seen = 0;
        for (std::uint32_t s = 0; s < (size + 2047) / 2048; ++s) {
            const std::uint8_t* sec = Sector(extent + s);
            for (std::size_t at = 0; at < 2048 && sec[at] != 0; at += sec[at]) {
                const std::uint8_t* r = sec + at;
                if (seen++ < 2)
                    continue;
                out.push_back({std::string(reinterpret_cast<const char*>(r + 33), r[32]), (r[25] & 2) != 0,
                               Le32(r + 2), Le32(r + 10)});
            }
        }
        return out;
    }

    // Every directory of a tree by its path of stored identifiers ("" for the root, "/"-joined).
    std::map<std::string, IsoRecord> Directories(bool joliet) const {
        std::map<std::string, IsoRecord> out;
        const std::uint8_t* root = Descriptor(joliet) + 156;
        Walk("", {"", true, Le32(root + 2), Le32(root + 10)}, out);
        return out;
    }

    std::vector<IsoPathRecord> PathTable(bool joliet, bool bigEndian) const {
        const std::uint8_t* d = Descriptor(joliet);
        const std::uint32_t size = Le32(d + 132);
        const std::uint32_t at = bigEndian ? Be32(d + 148) : Le32(d + 140);
        const std::uint8_t* p = Sector(at);
        std::vector<IsoPathRecord> out;
        for (std::uint32_t i = 0; i < size;) {
            const std::uint8_t len = p[i];
            IsoPathRecord r;
            r.extent = bigEndian ? Be32(p + i + 2) : Le32(p + i + 2);
            r.parent = bigEndian ? static_cast<std::uint16_t>(p[i + 6] << 8 | p[i + 7])
                                 : static_cast<std::uint16_t>(p[i + 7] << 8 | p[i + 6]);
            r.id.assign(reinterpret_cast<const char*>(p + i + 8), len);
            out.push_back(r);
            i += 8 + len + (len % 2);
        }
        return out;
    }

    static std::uint32_t Le32(const std::uint8_t* p) {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    }
    static std::uint32_t Be32(const std::uint8_t* p) {
        return p[3] | (p[2] << 8) | (p[1] << 16) | (std::uint32_t{p[0]} << 24);
    }

private:
    void Walk(const std::string& path, const IsoRecord& dir, std::map<std::string, IsoRecord>& out) const {
        out[path] = dir;
        for (const IsoRecord& r : Records(dir.extent, dir.size))
            if (r.isDir)
                Walk(path.empty() ? r.id : path + "/" + r.id, r, out);
    }

    std::string bytes_;
};

} // namespace vemor::test
