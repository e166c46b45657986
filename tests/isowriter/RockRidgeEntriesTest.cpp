// The System Use entries of one directory record: what the record holds stays within 255 bytes,
// the rest goes to continuation areas, and the pieces of a name join up to the name.

#include "isowriter/RockRidge.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vemor;

namespace {

// One System Use entry as Entries splits it: the two signature letters, and the bytes after the
// length and version bytes.
struct Entry {
    std::string sig;
    std::vector<std::uint8_t> data; // from byte 4 on
};

// Splits a System Use area into its entries; a length that runs past the area fails the test.
std::vector<Entry> Entries(const std::vector<std::uint8_t>& area) {
    std::vector<Entry> out;
    std::size_t at = 0;
    while (at + 4 <= area.size()) {
        // Byte 2 is the entry's whole length, header included. A PX entry of 44 bytes therefore
        // gives 40 bytes of data.
        const std::size_t len = area[at + 2];
        EXPECT_GE(len, 4u);
        EXPECT_LE(at + len, area.size());
        // Stopping on a bad length keeps a zero length from looping forever and keeps reads inside
        // the area.
        if (len < 4 || at + len > area.size())
            break;
        EXPECT_EQ(area[at + 3], 1) << "version";
        out.push_back({std::string(area.begin() + at, area.begin() + at + 2),
                       {area.begin() + at + 4, area.begin() + at + len}});
        at += len;
    }
    // Every byte of the area must belong to an entry. Padding or a cut-off entry leaves `at` short
    // of the size.
    EXPECT_EQ(at, area.size());
    return out;
}

// A both-endian field holds the value little-endian in its first 4 bytes and big-endian in the
// next 4. For 77 that is 4D 00 00 00 00 00 00 4D. Both halves must agree.
std::uint32_t Both32At(const std::vector<std::uint8_t>& d, std::size_t at) {
    // The top byte is widened to 32 bits before shifting. A byte of 0x80 or more shifted 24 places
    // as an int would overflow.
    const std::uint32_t le =
        d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
    const std::uint32_t be =
        d[at + 7] | d[at + 6] << 8 | d[at + 5] << 16 | static_cast<std::uint32_t>(d[at + 4]) << 24;
    EXPECT_EQ(le, be);
    return le;
}

TEST(RockRidgeEntries, RecordsStayWithin255BytesAndNamesJoinAcrossTheContinuation) {
    const TRRAttr attr = RRAttrFromStat(S_IFREG | 0640, 12, 34, 1000000000, 1000000001, 1000000002, true);
    const struct {
        std::size_t nameLength;
        // A base of 34 is the 33-byte fixed part plus a one-byte identifier. At base 48, a name of
        // 131 bytes still fits the record and 132 does not.
        std::size_t base; // fixed part and identifier of the record
        TRRRecord kind;
        bool continued;
    } cases[] = {
        {0, 34, TRRRecord::Dot, false},     {0, 34, TRRRecord::DotDot, false},
        {0, 34, TRRRecord::RootDot, true},  {1, 48, TRRRecord::Named, false},
        {131, 48, TRRRecord::Named, false}, {132, 48, TRRRecord::Named, true},
        {180, 40, TRRRecord::Named, true},  {250, 48, TRRRecord::Named, true},
        {255, 48, TRRRecord::Named, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameLength) + " at " + std::to_string(c.base));
        std::string name;
        for (std::size_t i = 0; i < c.nameLength; ++i)
            name += static_cast<char>('a' + i % 26);
        TSystemUse su = RecordSystemUse(attr, name, c.kind, c.base);
        // A record of odd length gets a pad byte, hence the added `% 2`. For example, base 48 with
        // a 205-byte area gives 48 + 205 + 1 = 254, the most allowed.
        EXPECT_LE(c.base + su.InRecord.size() + su.InRecord.size() % 2, 254u);
        EXPECT_EQ(!su.Continuation.empty(), c.continued);
        if (c.continued)
            PlaceContinuation(su, 77, 1500);
        std::string joined, sigs;
        bool open = false; // the last name piece said the name goes on
        for (const auto* area : {&su.InRecord, &su.Continuation})
            for (const Entry& e : Entries(*area)) {
                sigs += e.sig + " ";
                if (e.sig == "NM") {
                    // A second name piece may only follow a piece whose continue flag was set.
                    EXPECT_TRUE(joined.empty() || open);
                    // Bit 0 of the NM flags byte says the name goes on in a later NM entry. The
                    // name bytes follow the flags byte.
                    open = e.data[0] & 1;
                    joined.append(e.data.begin() + 1, e.data.end());
                } else if (e.sig == "CE") {
                    EXPECT_EQ(Both32At(e.data, 0), 77u);
                    EXPECT_EQ(Both32At(e.data, 8), 1500u);
                    // The CE length must cover the whole continuation area.
                    EXPECT_EQ(Both32At(e.data, 16), su.Continuation.size());
                } else if (e.sig == "PX") {
                    // PX fields are 8 bytes each: mode at 0, uid at 16, gid at 24.
                    EXPECT_EQ(Both32At(e.data, 0), S_IFREG | 0640u);
                    EXPECT_EQ(Both32At(e.data, 16), 12u);
                    EXPECT_EQ(Both32At(e.data, 24), 34u);
                } else if (e.sig == "TF") {
                    // TF holds a flags byte and three 7-byte stamps. 0x0E sets bits 1 to 3,
                    // selecting modify, access and attributes times.
                    EXPECT_EQ(e.data.size(), 1u + 3 * 7);
                    EXPECT_EQ(e.data[0], 0x0E);
                }
            }
        EXPECT_FALSE(open);
        EXPECT_EQ(joined, name);
        const bool root = c.kind == TRRRecord::RootDot;
        // rfind with position 0 tests a prefix. The root "." starts with SP, and every other
        // record starts with PX then TF.
        EXPECT_EQ(sigs.rfind(root ? "SP PX TF " : "PX TF ", 0), 0u) << sigs;
        EXPECT_EQ(sigs.find("ER ") != std::string::npos, root) << sigs;
        EXPECT_EQ(sigs.find("CE ") != std::string::npos, c.continued) << sigs;
    }
}

// A link's target as a reader rebuilds it from the SL entries: `slashBetweenEntries` is the
// reading that puts a "/" between two entries when the first ends with a whole name (the Linux
// kernel's); the other joins them as they are.
std::string LinkTarget(const std::vector<Entry>& entries, bool slashBetweenEntries) {
    std::string out;
    bool separate = false; // a "/" before the next name
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::vector<std::uint8_t>& d = entries[i].data;
        EXPECT_EQ(entries[i].sig, "SL");
        // Bit 0 of an SL entry's flags says the link goes on in the next SL entry. Only the last
        // entry may clear it.
        EXPECT_EQ(d.at(0), i + 1 < entries.size() ? 1 : 0) << "entry " << i;
        // The other reading starts each entry fresh, so a "/" owed from the previous entry is
        // dropped.
        if (!slashBetweenEntries)
            separate = false;
        bool continued = false;
        // Each component is a flags byte, a length byte and that many content bytes, so the next
        // one starts 2 + length further on.
        for (std::size_t at = 1; at + 2 <= d.size(); at += 2 + d[at + 1]) {
            const std::uint8_t flags = d[at];
            if (separate)
                out += '/';
            // Flag 8 is the root, 2 is ".", 4 is "..". For "/usr", the root component adds "/" and
            // leaves `separate` false, so "usr" follows without a second slash.
            if (flags & 8)
                out += '/';
            else if (flags & 2)
                out += '.';
            else if (flags & 4)
                out += "..";
            else
                out.append(d.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           d.begin() + static_cast<std::ptrdiff_t>(at + 2 + d[at + 1]));
            continued = (flags & 1) != 0;
            // A "/" is owed before the next component unless this one was the root or continues
            // into the next component.
            separate = !(flags & 8) && !continued;
        }
        // Every entry but the last ends inside a name, so that both readings agree.
        if (i + 1 < entries.size()) {
            EXPECT_TRUE(continued) << "entry " << i;
        }
    }
    return out;
}

TEST(RockRidgeEntries, LinkTargetsReadTheSameToEveryReader) {
    auto repeat = [](const std::string& part, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? "/" : "") + part;
        return s;
    };
    const std::string cases[] = {
        "a.txt",
        "/",
        "/usr/share/doc",
        "../up/./there",
        "..",
        std::string(255, 'n'),
        "/" + std::string(255, 'n'),
        repeat(std::string(200, 'x'), 5),
        repeat("ab", 200),
        repeat("..", 100) + "/" + std::string(248, 'q') + "/.",
        "/" + repeat(std::string(246, 'e'), 4),
        repeat(std::string(247, 'f'), 4),
        repeat(std::string(123, 'g'), 8),
    };
    for (const std::string& target : cases) {
        SCOPED_TRACE(target.substr(0, 40) + " (" + std::to_string(target.size()) + " bytes)");
        // SymbolicLinkEntries returns an area of SL entries only, so every entry Entries finds
        // must be SL.
        const std::vector<Entry> entries = Entries(SymbolicLinkEntries(target));
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(LinkTarget(entries, true), target);
        EXPECT_EQ(LinkTarget(entries, false), target);
        // SymbolicLinkBytes must predict the area's size without building it.
        EXPECT_EQ(SymbolicLinkBytes(target), SymbolicLinkEntries(target).size());
    }
    // In a record with a long name, the link goes on in the continuation area.
    const TRRAttr attr = RRAttrFromStat(S_IFLNK | 0777, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(attr.Mode, S_IFLNK | 0777u);
    const std::string target = repeat(std::string(100, 't'), 4);
    // The 200-byte name takes up the record, so the link's SL entries must go to the continuation
    // area.
    const TSystemUse su = RecordSystemUse(attr, std::string(200, 'L'), TRRRecord::Named, 48, target);
    EXPECT_LE(48 + su.InRecord.size(), 254u);
    std::vector<Entry> links;
    for (const Entry& e : Entries(su.Continuation))
        if (e.sig == "SL")
            links.push_back(e);
    EXPECT_EQ(LinkTarget(links, true), target);
}

// By default write bits are dropped and read bits given to all. Execute goes to all when the owner
// had it: 0700 becomes 0555 and 0604 becomes 0444. Owners become 0.
TEST(RockRidgeEntries, ModesAreMadeReadableUnlessOwnersAreKept) {
    const struct {
        mode_t source;
        mode_t byDefault;
    } cases[] = {
        {S_IFDIR | 0700, S_IFDIR | 0555}, {S_IFDIR | 0755, S_IFDIR | 0555}, {S_IFREG | 0600, S_IFREG | 0444},
        {S_IFREG | 0644, S_IFREG | 0444}, {S_IFREG | 0700, S_IFREG | 0555}, {S_IFREG | 0604, S_IFREG | 0444},
        {S_IFREG | 0701, S_IFREG | 0555},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const TRRAttr plain = RRAttrFromStat(c.source, 1000, 100, 1, 2, 3, false);
        EXPECT_EQ(plain.Mode, c.byDefault);
        EXPECT_EQ(plain.Uid, 0u);
        EXPECT_EQ(plain.Gid, 0u);
        const TRRAttr kept = RRAttrFromStat(c.source, 1000, 100, 1, 2, 3, true);
        EXPECT_EQ(kept.Mode, c.source);
        EXPECT_EQ(kept.Uid, 1000u);
        EXPECT_EQ(kept.Gid, 100u);
        EXPECT_EQ(kept.Modified, 1);
        EXPECT_EQ(kept.Accessed, 2);
        EXPECT_EQ(kept.Changed, 3);
    }
}

// Traced: 300, 700 and 1000 fill sector 0 to 2000, so 49 moves to sector 1. 1 and 255 follow at 49
// and 50, and 2048 moves to sector 2. 10 then goes to sector 3, making 4 sectors.
TEST(RockRidgeEntries, ContinuationAreasNeverCrossASector) {
    TContinuationAreas areas;
    EXPECT_EQ(areas.Sectors(), 0u);
    std::size_t inSector = 0;
    std::uint32_t sector = 0;
    for (std::size_t length : {300u, 700u, 1000u, 49u, 1u, 255u, 2048u, 10u}) {
        const TContinuationAreas::Place p = areas.Take(length);
        EXPECT_LE(p.Offset + length, 2048u) << length;
        if (p.Sector != sector) {
            EXPECT_EQ(p.Sector, sector + 1);
            // A move to the next sector is only right when the area would not fit in what is left.
            EXPECT_GT(inSector + length, 2048u) << "moved on although it fitted";
            sector = p.Sector;
            inSector = 0;
        }
        EXPECT_EQ(p.Offset, inSector);
        inSector += length;
    }
    EXPECT_EQ(areas.Sectors(), sector + 1);
}

// A link target up to the system's longest path goes on over chained continuation areas: each
// within one sector, each but the last ending in a CE entry that points where PlaceAreas put the
// next, and the SL entries of them all give the target back.
TEST(RockRidgeEntries, LongLinkTargetsChainTheirContinuationAreas) {
    auto repeat = [](const std::string& part, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? "/" : "") + part;
        return s;
    };
    const TRRAttr attr = RRAttrFromStat(S_IFLNK | 0777, 0, 0, 0, 0, 0, false);
    const struct {
        const char* name;
        std::string target;
        bool chained; // more than one area
    } cases[] = {
        {"one area", repeat(std::string(100, 'o'), 15), false},
        {"names", repeat(std::string(200, 'p'), 20) + "/" + std::string(75, 'q'), true},
        {"dot-dots", repeat("..", 1365), true},
        {"one name cut", std::string(MaxLinkTargetBytes, 'r'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.target.size(), MaxLinkTargetBytes);
        EXPECT_TRUE(LinkTargetFits(c.target));
        TSystemUse su = RecordSystemUse(attr, std::string(200, 'L'), TRRRecord::Named, 48, c.target);
        EXPECT_LE(48 + su.InRecord.size(), 254u);
        EXPECT_EQ(!su.MoreAreas.empty(), c.chained);
        TContinuationAreas areas;
        // Taking 1000 bytes first means the first area does not start at offset 0, so the places
        // must account for the space already used.
        areas.Take(1000); // someone else's area first
        const auto places = PlaceAreas(su, areas, 500);
        // Each place is a sector and an offset: one for the continuation area and one for each
        // further area, in order.
        ASSERT_EQ(places.size(), 1 + su.MoreAreas.size());
        std::vector<std::vector<std::uint8_t>> all{su.Continuation};
        all.insert(all.end(), su.MoreAreas.begin(), su.MoreAreas.end());
        std::vector<Entry> links;
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_LE(places[i].second + all[i].size(), 2048u) << i;
            const std::vector<Entry> entries = Entries(all[i]);
            for (std::size_t k = 0; k < entries.size(); ++k) {
                const Entry& e = entries[k];
                if (e.sig == "SL")
                    links.push_back(e);
                if (e.sig != "CE")
                    continue;
                // A CE entry must come last in its area, pointing to the next area in the chain.
                EXPECT_EQ(k + 1, entries.size()) << "a CE entry ends its area";
                ASSERT_LT(i + 1, all.size());
                EXPECT_EQ(Both32At(e.data, 0), places[i + 1].first);
                EXPECT_EQ(Both32At(e.data, 8), places[i + 1].second);
                EXPECT_EQ(Both32At(e.data, 16), all[i + 1].size());
            }
        }
        EXPECT_EQ(LinkTarget(links, true), c.target);
        EXPECT_EQ(LinkTarget(links, false), c.target);
    }
    // One byte over MaxLinkTargetBytes must be refused.
    EXPECT_FALSE(LinkTargetFits(std::string(MaxLinkTargetBytes + 1, 's')));
}

} // namespace
