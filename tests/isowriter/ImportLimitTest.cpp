// A disc whose last session lists more entries than a new session can: made by genisoimage from
// 65,540 empty files (hard links of two, so that making them costs little), placed on a closed
// CD-R and on a DVD+RW. Importing it would keep the first 65,535 and drop the rest from what the
// disc shows; the burn is refused before anything is written, with the count.

#include "BurnFixture.h"
#include "tests/Tools.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

constexpr int Entries = 65540;

class ImportLimit : public BurnFixture {};

TEST_F(ImportLimit, ASessionOfMoreEntriesThanANewOneListsIsRefused) {
    ASSERT_TRUE(Installed("genisoimage"));
    const std::string many = dir.mkdir("many");
    const std::string sources[] = {dir.write("many/f0", ""), dir.write("many/g0", "")};
    for (int i = 1; i < Entries / 2; ++i)
        for (const std::string& source : sources)
            ASSERT_EQ(
                ::link(source.c_str(), (source.substr(0, source.size() - 1) + std::to_string(i)).c_str()), 0);
    const std::string image = dir / "many.iso";
    const Output made = Shell("genisoimage -quiet -J -o " + Q(image) + " " + Q(many));
    ASSERT_EQ(made.status, 0) << made.text;
    const std::string bytes = ReadFile(image);
    const auto sectors = static_cast<std::int32_t>(bytes.size() / 2048);
    const std::string added = dir.write("new/added.txt", "added\n");

    for (const vd::MediumKind kind : {vd::MediumKind::CDR, vd::MediumKind::DVDPlusRW}) {
        SCOPED_TRACE(vd::InfoOf(kind).name);
        vd::Medium m = vd::Medium::Blank(kind, 0);
        if (kind == vd::MediumKind::DVDPlusRW) {
            m.formatted = true;
            m.randomExtent = sectors;
        } else {
            vd::TrackRec t;
            t.number = t.session = 1;
            t.recorded = sectors;
            t.closed = true;
            m.tracks.push_back(t);
            m.sessions.push_back({1, true, t.End()});
        }
        Place(m, vd::DriveConfig{});
        const vd::DiscStore store(dir / "vd/vdrive0");
        for (std::int32_t lba = 0; lba < sectors; ++lba)
            ASSERT_TRUE(store.WriteSectors(
                m, lba, reinterpret_cast<const std::uint8_t*>(bytes.data()) + lba * 2048L, 2048));
        const std::string before = ReadFile(Exported());

        const Output run =
            Shell("timeout -s KILL 120 " + Q(bin + "/vemor-cli") + " burn --import " + Q(added));
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.text;
        EXPECT_NE(
            run.text.find("the disc's last session lists 65,540 files and folders; a new session lists at "
                          "most 65,535, 8,190 of them folders: it would leave 5 of them out"),
            std::string::npos)
            << run.text.substr(0, 4000);
        EXPECT_NE(run.text.find("nothing was written"), std::string::npos) << run.text.substr(0, 4000);
        EXPECT_TRUE(ReadFile(Exported()) == before) << "the disc is as it was";
    }
}

} // namespace
