// Multisession import on the virtual recorder: sessions burned one after the other, each carrying
// the earlier files over at their old sectors, read back by xorriso and isoinfo; and a disc whose
// first session holds two tracks, made with genisoimage's own multisession options.

#include "BurnFixture.h"
#include "tests/Tools.h"

#include <regex>
#include <sstream>

using namespace vemor;
using namespace vemor::test;

namespace {

// Every file entry of the image tree by its path of long names, with its sector and flag.
struct Listed {
    std::int32_t extent;
    std::int64_t size;
    bool imported;
};

void Walk(const TDEntry* dir, const std::string& prefix, std::map<std::string, Listed>& out) {
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        if (e->Directory)
            Walk(e->Directory, prefix + e->LongName + "/", out);
        else
            out[prefix + e->LongName] = {e->Extent, e->Size, e->ImportedFlag != 0};
    }
}

std::map<std::string, Listed> Tree() {
    std::map<std::string, Listed> out;
    Walk(TZelBurner::DirTable()[0], "", out);
    return out;
}

// The Joliet files isoinfo lists for the session at `start`, with the sector of each.
std::map<std::string, std::int32_t> IsoinfoExtents(const std::string& image, std::int32_t start) {
    const Output o = Shell("isoinfo -J -l -T " + std::to_string(start) + " -i " + Q(image));
    EXPECT_EQ(o.status, 0) << o.text;
    std::map<std::string, std::int32_t> out;
    std::string dir;
    const std::regex heading(R"(^Directory listing of (.*)$)");
    const std::regex file(R"(^-\S+\s+.*\[\s*(\d+) 00\]\s+(.*?)(;1)?\s*$)");
    std::istringstream in(o.text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            dir = m[1].str().substr(1);
        else if (std::regex_match(line, m, file))
            out[dir + m[2].str()] = std::stoi(m[1].str());
    }
    return out;
}

} // namespace

class ImportBurn : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* tool : {"xorriso", "isoinfo", "genisoimage", "bsdtar"})
            ASSERT_TRUE(Installed(tool));
    }
    void ThreeSessions(vd::MediumKind kind);
};

// Three sessions on one disc, each after the first importing the last; every session lists all
// files burned so far at the sectors they have on the disc.
void ImportBurn::ThreeSessions(vd::MediumKind kind) {
    Open(kind);
    Add("first/a.txt", "session one");
    Add("first/photo one.jpg", Random(150000, 1));
    Add("top.bin", Random(5000, 2));
    ASSERT_EQ(Burn(), std::vector<std::string>{""});

    std::map<std::string, Listed> before; // every file burned so far, at its sector on the disc
    for (const auto& [path, e] : Tree())
        before[path] = {e.extent + (e.imported ? 0 : zel->FirstFileSector), e.size, true};
    const std::map<std::string, std::string> contents1 = expected;

    const struct {
        std::vector<std::pair<std::string, std::string>> files;
    } laterSessions[] = {
        {{{"second/b.bin", Random(300000, 3)}, {"first/added later.txt", "into an old folder"}}},
        {{{"third/c.txt", "session three"}}},
    };
    std::vector<std::int32_t> starts = {0};
    for (const auto& session : laterSessions) {
        Attach();
        ASSERT_TRUE(zel->ImportSession(255, nullptr));
        // The imported tree: every file burned before, at the sector it has on the disc.
        std::map<std::string, Listed> imported = Tree();
        for (const auto& [path, old] : before) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(imported.count(path));
            EXPECT_TRUE(imported[path].imported);
            EXPECT_EQ(imported[path].extent, old.extent);
            EXPECT_EQ(imported[path].size, old.size);
        }
        EXPECT_EQ(imported.size(), before.size());
        for (const auto& [rel, content] : session.files)
            Add(rel, content);
        ASSERT_EQ(Burn(), std::vector<std::string>{""});
        starts.push_back(zel->StartAddress);
        for (const auto& [path, e] : Tree())
            if (!e.imported)
                before[path] = {e.extent + zel->FirstFileSector, e.size, true};
    }
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(disc.tracks.at(i).start, starts[i]);

    // Added to `expected` as each session went: the third session shows all of them.
    const std::string image = Exported();
    const std::string out = dir.mkdir("extracted");
    const Output x = Shell("xorriso -indev " + Q(image) + " -load sbsector " + std::to_string(starts[2]) +
                           " -osirrox on -extract / " + Q(out));
    ASSERT_EQ(x.status, 0) << x.text;
    EXPECT_EQ(FilesBelow(out), expected);

    // isoinfo reads the last session's Joliet tree: every file at the sector the import found.
    const auto listed = IsoinfoExtents(image, starts[2]);
    ASSERT_EQ(listed.size(), before.size());
    for (const auto& [path, e] : before)
        EXPECT_EQ(listed.count(path) ? listed.at(path) : -1, e.extent) << path;

    // libarchive, which reads a disc the way the kernel mounts it (the last session's volume
    // descriptors in place of the first's, every extent absolute), gets the whole tree: it skips
    // extents beyond the volume space size.
    {
        const std::string view = dir / "last-session.iso";
        fs::copy_file(image, view);
        const Output dd =
            Shell("dd if=" + Q(image) + " of=" + Q(view) + " bs=2048 skip=" + std::to_string(starts[2] + 16) +
                  " seek=16 count=3 conv=notrunc status=none");
        ASSERT_EQ(dd.status, 0) << dd.text;
        const std::string tarOut = dir.mkdir("bsdtar");
        const Output tar = Shell("bsdtar -xf " + Q(view) + " -C " + Q(tarOut));
        ASSERT_EQ(tar.status, 0) << tar.text;
        EXPECT_EQ(FilesBelow(tarOut), expected);
    }

    // The first session on its own still holds only its files, unchanged.
    const std::string out1 = dir.mkdir("session1");
    ASSERT_EQ(
        Shell("xorriso -indev " + Q(image) + " -load sbsector 0 -osirrox on -extract / " + Q(out1)).status,
        0);
    EXPECT_EQ(FilesBelow(out1), contents1);

    // The shell sees the same tree: each file with its sector.
    Close();
    const Output cli = Shell(Q(bin + "/vemor-cli") + " session-tree --drive V");
    ASSERT_EQ(cli.status, 0) << cli.text;
    for (const auto& [path, e] : before) {
        std::string imagePath = "\\" + path;
        std::replace(imagePath.begin(), imagePath.end(), '/', '\\');
        const std::string line =
            "old\t" + std::to_string(e.extent) + "\t" + std::to_string(e.size) + "\t" + imagePath;
        EXPECT_NE(cli.text.find(line), std::string::npos) << line << "\n" << cli.text;
    }
}

TEST_F(ImportBurn, ThreeSessionsOnOneCdr) {
    ThreeSessions(vd::MediumKind::CDR);
}

TEST_F(ImportBurn, ThreeSessionsOnOneDvdPlusR) {
    ThreeSessions(vd::MediumKind::DVDPlusR);
}

// Session 1 holds two data tracks; session 2, made by genisoimage on top of session 1, starts with
// track 3. Taking the session number for a track number would read track 2.
TEST_F(ImportBurn, ASessionAfterASessionOfTwoTracks) {
    const std::string src1 = dir.mkdir("one"), src2 = dir.mkdir("two"), decoy = dir.mkdir("decoy");
    const std::string oldData = Random(40000, 7), newData = Random(9000, 8);
    dir.write("one/Old folder/old file.bin", oldData);
    dir.write("two/new file.bin", newData);
    dir.write("decoy/track two only.txt", "not a session start");
    const std::string s1 = dir / "s1.iso", t2 = dir / "t2.iso", s2 = dir / "s2.iso";
    ASSERT_EQ(Shell("xorriso -as mkisofs -J -R -o " + Q(s1) + " " + Q(src1)).status, 0);
    const std::string one = ReadFile(s1);

    vd::Medium m = vd::Medium::Blank(vd::MediumKind::CDR, 0);
    auto track = [&m](int number, int session, std::int32_t start, std::size_t bytes) {
        vd::TrackRec t;
        t.number = number;
        t.session = session;
        t.start = start;
        t.recorded = static_cast<std::int32_t>(bytes / 2048);
        t.closed = true;
        m.tracks.push_back(t);
        return t.End();
    };
    const std::int32_t t1End = track(1, 1, 0, one.size());
    const std::int32_t t2Start = t1End + 150;
    // Track 2 holds a tree of its own, laid out for where it sits.
    ASSERT_EQ(
        Shell("genisoimage -J -R -C 0," + std::to_string(t2Start) + " -o " + Q(t2) + " " + Q(decoy)).status,
        0);
    const std::string twoAt = ReadFile(t2);
    const std::int32_t session1End = track(2, 1, t2Start, twoAt.size());
    m.sessions.push_back({1, true, session1End});
    const std::int32_t s2Start = session1End + 11400;
    ASSERT_EQ(Shell("genisoimage -J -R -C 0," + std::to_string(s2Start) + " -M " + Q(s1) + " -o " + Q(s2) +
                    " " + Q(src2))
                  .status,
              0);
    const std::string three = ReadFile(s2);
    m.sessions.push_back({2, true, track(3, 2, s2Start, three.size())});

    Place(m, vd::DriveConfig{});
    vd::DiscStore store(dir / "vd/vdrive0");
    // One 2048-byte block into each sector's slot, as the recorder keeps data written to a CD.
    auto put = [&](std::int32_t lba, const std::string& bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        for (std::size_t at = 0; at < bytes.size(); at += 2048, ++lba)
            ASSERT_TRUE(
                store.WriteSectors(m, lba, data + at, std::min<std::size_t>(2048, bytes.size() - at)));
    };
    put(0, one);
    put(t2Start, twoAt);
    put(s2Start, three);

    Attach();
    ASSERT_TRUE(zel->ImportSession(255, nullptr));
    const auto tree = Tree();
    ASSERT_EQ(tree.size(), 2u) << "the merged tree of session 2";
    ASSERT_TRUE(tree.count("Old folder/old file.bin"));
    ASSERT_TRUE(tree.count("new file.bin"));
    // Each file's sector holds its bytes.
    const std::string image = Exported();
    const std::string disc = ReadFile(image);
    for (const auto& [path, content] :
         {std::pair<std::string, std::string>{"Old folder/old file.bin", oldData},
          {"new file.bin", newData}}) {
        const Listed& e = tree.at(path);
        EXPECT_TRUE(e.imported) << path;
        EXPECT_TRUE(disc.substr(static_cast<std::size_t>(e.extent) * 2048, content.size()) == content)
            << path;
    }
    EXPECT_LT(tree.at("Old folder/old file.bin").extent, t1End) << "the old file stays in track 1";
}
