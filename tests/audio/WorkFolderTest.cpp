// The work folder of prepared audio: private to the user, and deleted without following links.

#include "audio/WorkFolder.h"

#include "AudioTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

mode_t Mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(WorkFolder, IsPrivateUnderTheRuntimeFolderOrTheSystemTemp) {
    TempDir dir;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
        const TFolderResult work = WorkFolder();
        ASSERT_TRUE(work.Ok()) << work.error;
        EXPECT_EQ(work.path, dir / "Vemor/");
        EXPECT_EQ(Mode(dir / "Vemor"), 0700u);
    }
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const std::string temp = dir / ("vemor-" + std::to_string(::geteuid()));
    ::mkdir(temp.c_str(), 0755); // left open by someone: closed again before use
    const TFolderResult work = WorkFolder();
    ASSERT_TRUE(work.Ok()) << work.error;
    EXPECT_EQ(work.path, temp + "/Vemor/");
    EXPECT_EQ(Mode(temp), 0700u);
    EXPECT_EQ(Mode(temp + "/Vemor"), 0700u);
}

TEST(WorkFolder, RefusesALinkOrAFolderOfAnotherUser) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const std::string temp = dir / ("vemor-" + std::to_string(::geteuid()));
    ::mkdir((dir / "elsewhere").c_str(), 0700);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), temp.c_str()), 0);
    TFolderResult work = WorkFolder();
    EXPECT_FALSE(work.Ok());
    EXPECT_NE(work.error.find("symbolic link"), std::string::npos) << work.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/Vemor")) << "nothing was made through the link";

    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    ::unlink(temp.c_str());
    ::mkdir(temp.c_str(), 0700);
    ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
    work = WorkFolder();
    EXPECT_FALSE(work.Ok());
    EXPECT_NE(work.error.find("another user"), std::string::npos) << work.error;
}

TEST(RemoveFolder, RemovesEverythingButWhatLinksPointTo) {
    TempDir dir;
    const std::string work = dir / "Vemor";
    std::filesystem::create_directories(work + "/sub/deeper");
    WriteBytes(work + "/a.wav", {1, 2, 3});
    WriteBytes(work + "/sub/deeper/b.wav", {4});
    ::chmod((work + "/a.wav").c_str(), 0400);
    ::chmod((work + "/sub/deeper").c_str(), 0500); // a folder its owner cannot write into
    std::filesystem::create_directories(dir / "outside");
    WriteBytes(dir / "outside/keep.wav", {9});
    ::symlink((dir / "outside").c_str(), (work + "/link").c_str());
    ::symlink((dir / "outside/keep.wav").c_str(), (work + "/sub/filelink").c_str());

    std::string error;
    EXPECT_TRUE(RemoveFolder(work + "/", error)) << error;
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_EQ(ReadBytes(dir / "outside/keep.wav"), std::vector<std::uint8_t>{9});
    EXPECT_TRUE(RemoveFolder(work, error)) << "a folder that is gone already is no failure";
    EXPECT_FALSE(RemoveFolder("/", error));
}

} // namespace
