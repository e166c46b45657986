// The user's private folders: the work folder of prepared audio and the temporary folder, the files
// made in them and the locks kept there; deleted without following links.

#include "audio/WorkFolder.h"

#include "AudioTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

// lstat gives a link's own mode, not its target's; the mask keeps the permission bits together
// with the set-id and sticky bits. On failure st stays zeroed and the result is 0.
mode_t Mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(WorkFolder, IsPrivateOnDiskUnderTheCacheFolder) {
    TempDir dir;
    // Points at a folder that is never made, so the check at the end shows that the work folder
    // did not use it.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").c_str()); // never used for decoded audio
    {
        ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
        const TFolderResult work = WorkFolder();
        ASSERT_TRUE(work.Ok()) << work.error;
        // The returned path ends in a slash, and the missing cache folder was created together
        // with the work folder.
        EXPECT_EQ(work.path, dir / "cache/Vemor/") << "the cache folder is made when missing";
        EXPECT_EQ(Mode(dir / "cache/Vemor"), 0700u);
    }
    // With XDG_CACHE_HOME unset, the work folder falls back to .cache under HOME.
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv home("HOME", dir.path().c_str());
    const TFolderResult work = WorkFolder();
    ASSERT_TRUE(work.Ok()) << work.error;
    EXPECT_EQ(work.path, dir / ".cache/Vemor/");
    EXPECT_FALSE(std::filesystem::exists(dir / "run"));
}

TEST(WorkFolder, RefusesALinkAFolderOthersMayWriteIntoOrOneOfAnotherUser) {
    TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", dir.path().c_str());
    const std::string work = dir / "Vemor";
    ::mkdir((dir / "elsewhere").c_str(), 0700);
    // A link to a private folder of the same user is still refused.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), work.c_str()), 0);
    TFolderResult result = WorkFolder();
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.error.find("symbolic link"), std::string::npos) << result.error;

    // Others could have planted files or links in it: refused, not tightened and used.
    ::unlink(work.c_str());
    ::mkdir(work.c_str(), 0700);
    ::chmod(work.c_str(), 0777);
    // Mode 0777 is refused, and the folder's mode is not changed.
    result = WorkFolder();
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.error.find("open to other users"), std::string::npos) << result.error;
    EXPECT_EQ(Mode(work), 0777u) << "left as it was found";
    // Others could only look: closed to them and used.
    ::chmod(work.c_str(), 0755);
    // Read and search rights for others are accepted; the folder is closed to 0700 and used.
    result = WorkFolder();
    EXPECT_TRUE(result.Ok()) << result.error;
    EXPECT_EQ(Mode(work), 0700u);

    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    // Gives the folder a user and group other than the test's own.
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    result = WorkFolder();
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.error.find("another user"), std::string::npos) << result.error;
}

TEST(TemporaryFolder, IsTheRuntimeFolderWhenPrivateElseOneOfTheSystemTemp) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    // The fallback lies under TMPDIR and is named after the effective user id.
    const std::string fallback = dir / ("vemor-" + std::to_string(::geteuid()));
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
        ::chmod(dir.path().c_str(), 0700);
        // A runtime folder of mode 0700 is used as it stands.
        EXPECT_EQ(TemporaryFolder().path, dir.path() + "/");
    }
    ::mkdir((dir / "open").c_str(), 0777);
    ::chmod((dir / "open").c_str(), 0777);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "open").c_str());
    const TFolderResult temp = TemporaryFolder();
    ASSERT_TRUE(temp.Ok()) << temp.error;
    EXPECT_EQ(temp.path, fallback + "/") << "a runtime folder open to others is passed over";
    EXPECT_EQ(Mode(fallback), 0700u);
}

TEST(PrivateFiles, AreCreatedNewAndNeverThroughALink) {
    TempDir dir;
    WriteBytes(dir / "victim", {7});
    ::symlink((dir / "victim").c_str(), (dir / "planted").c_str());
    WriteBytes(dir / "old", {1, 2});
    std::string error;
    // A link, an existing file and a new path: each must end up holding just "x" with mode 0600,
    // so the existing file is replaced and the link is not written through.
    for (const char* name : {"planted", "old", "new"}) {
        SCOPED_TRACE(name);
        const int fd = CreatePrivateFile(dir / name, error);
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        EXPECT_EQ(ReadBytes(dir / name), std::vector<std::uint8_t>{'x'});
        EXPECT_EQ(Mode(dir / name), 0600u);
    }
    EXPECT_EQ(ReadBytes(dir / "victim"), std::vector<std::uint8_t>{7}) << "the link's target is untouched";
    ::mkdir((dir / "folder").c_str(), 0700);
    // A folder at the path gives a negative descriptor and an error that names it.
    EXPECT_LT(CreatePrivateFile(dir / "folder", error), 0);
    EXPECT_NE(error.find("is a folder"), std::string::npos);
}

TEST(FolderLock, KeepsASecondRunOutUntilTheFirstEnds) {
    TempDir dir;
    std::string error;
    bool busy = false;
    auto first = TFolderLock::Take(dir.path(), "vemor-test.lock", error, &busy);
    ASSERT_TRUE(first) << error;
    // The second take of the same name fails and reports through busy that the lock is held.
    EXPECT_FALSE(TFolderLock::Take(dir.path(), "vemor-test.lock", error, &busy));
    EXPECT_TRUE(busy);
    EXPECT_TRUE(TFolderLock::Take(dir.path(), "vemor-other.lock", error)) << "another name is another lock";
    first.reset();
    // Releasing the first holder frees the name, and busy is cleared on success.
    EXPECT_TRUE(TFolderLock::Take(dir.path(), "vemor-test.lock", error, &busy)) << error;
    EXPECT_FALSE(busy);
    ::symlink((dir / "victim").c_str(), (dir / "linked.lock").c_str());
    EXPECT_FALSE(TFolderLock::Take(dir.path(), "linked.lock", error));
    EXPECT_FALSE(std::filesystem::exists(dir / "victim")) << "nothing made through the link";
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
    // The root folder is refused.
    EXPECT_FALSE(RemoveFolder("/", error));
}

} // namespace
