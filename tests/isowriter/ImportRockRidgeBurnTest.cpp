// Rock Ridge across sessions, on the virtual recorder through vemor-cli: a second session that
// imports the first shows every entry of the first with the name, mode, owner and times it had
// there; and a disc that another program wrote with Rock Ridge, continued by Vemor, keeps that
// program's names, modes and links. xorriso reads each session on its own.

#include "BurnFixture.h"
#include "tests/Tools.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

// What xorriso says about one entry of a session: mode, owner, group, link target, and (from its
// extraction) the modification time. Extraction leaves access times to the system, which may
// change them as it writes the files; an import of the session reads those.
struct Shown {
    std::string mode;
    unsigned uid = 0, gid = 0;
    std::string link;
    std::time_t modified = 0;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.mode << " " << s.uid << ":" << s.gid << " -> '" << s.link << "' m" << s.modified;
}

class ImportRockRidgeBurn : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        for (const char* tool : {"xorriso", "isoinfo"})
            ASSERT_TRUE(Installed(tool));
    }

    void TearDown() override {
        Shell("chmod -R u+rwx " + Q(dir.path()));
        BurnFixture::TearDown();
    }

    // vemor-cli with `args`; its exit status, with what it printed on failure.
    int Cli(const std::string& args) {
        const Output o = Shell(Q(bin + "/vemor-cli") + " " + args + " </dev/null");
        last = o.text;
        return WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
    }

    // Every entry of the session at `start` of the disc: its listing, and the times its extraction
    // gives each file (xorriso sets them from the entries' TF).
    std::map<std::string, Shown> Session(std::int64_t start, const std::string& as) {
        const std::string image = Exported();
        const std::string load = "xorriso -indev " + Q(image) + " -load sbsector " + std::to_string(start);
        const Output list = Shell(load + " -find / -exec lsdl 2>/dev/null");
        EXPECT_EQ(list.status, 0) << list.text;
        std::map<std::string, Shown> out;
        const std::regex line(R"(^(\S{10})\s+\d+\s+(\d+)\s+(\d+)\s+\d+ .*? '/(.+?)'(?: -> '(.*)')?$)");
        std::istringstream in(list.text);
        std::smatch m;
        for (std::string l; std::getline(in, l);)
            if (std::regex_match(l, m, line))
                out[m[4].str()] = {m[1].str(), static_cast<unsigned>(std::stoul(m[2].str())),
                                   static_cast<unsigned>(std::stoul(m[3].str())), m[5].str()};
        const std::string to = dir / as;
        const Output x = Shell(load + " -osirrox on -extract / " + Q(to) + " 2>&1");
        EXPECT_EQ(x.status, 0) << x.text;
        for (auto& [path, s] : out) {
            struct stat st {};
            if (::lstat((to + "/" + path).c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
                s.modified = st.st_mtime;
            }
        }
        return out;
    }

    std::string last;
};

// Folders get their times from the order of extraction, not from the disc.
std::map<std::string, Shown> WithoutFolderTimes(std::map<std::string, Shown> seen) {
    for (auto& [path, s] : seen)
        if (s.mode[0] == 'd')
            s.modified = 0;
    return seen;
}

// The modification, access and attribute-change times of every entry below `dir` by its path.
void Times(const TDEntry* dir, const std::string& prefix,
           std::map<std::string, std::array<std::int64_t, 3>>& out) {
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        const std::string name = DisplayName(*e);
        out[prefix + name] = {e->MTime, e->ATime, e->CTime};
        if (e->Directory)
            Times(e->Directory, prefix + name + "/", out);
    }
}

// Every folder and file below `root` by its path: a file with its content, a folder with "/".
std::map<std::string, std::string> TreeBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "/" : ReadFile(e.path().string());
    }
    return out;
}

std::string ModeText(mode_t mode) {
    std::string s = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        s += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return s;
}

} // namespace

// Session one keeps owners and modes (--keep-owners); session two imports it with that option and
// adds a file. Every entry of session one shows in session two as it was: mode, owner (other than
// the writer's own when the test may give such), times to the second, the 200-character name.
TEST_F(ImportRockRidgeBurn, ASecondSessionKeepsEveryAttributeOfTheFirst) {
    Place(vd::MediumKind::CDR);
    const std::string longName = std::string(196, 'L') + ".txt";
    const struct {
        std::string path;
        mode_t mode;
        const char* content; // null: a folder
    } entries[] = {
        {"tree", 0755, nullptr},
        {"tree/run.sh", 0755, "#!/bin/sh\n"},
        {"tree/notes.txt", 0644, "notes"},
        {"tree/secret.key", 0600, "key"},
        {"tree/private", 0700, nullptr},
        {"tree/private/inside.txt", 0644, "inside"},
        {"tree/" + longName, 0644, "long"},
    };
    for (const auto& e : entries)
        e.content ? dir.write(e.path, e.content) : dir.mkdir(e.path);
    const bool root = ::geteuid() == 0;
    std::map<std::string, Shown> want;
    for (int i = static_cast<int>(std::size(entries)) - 1; i >= 0; --i) {
        const std::string p = dir / entries[i].path;
        ASSERT_EQ(::chmod(p.c_str(), entries[i].mode), 0);
        if (root) {
            ASSERT_EQ(::lchown(p.c_str(), 1000 + static_cast<uid_t>(i), 2000 + static_cast<gid_t>(i)), 0);
        }
        const timespec times[2] = {{1600000000 + 3607 * i, 0}, {1500000000 + 86400 * i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        want[entries[i].path] = {ModeText(st.st_mode), st.st_uid, st.st_gid, "",
                                 entries[i].content ? st.st_mtime : 0};
    }

    // Status 3: the long name is listed as renamed in the Joliet tree.
    ASSERT_EQ(Cli("burn --keep-owners " + Q(dir / "tree")), 3) << last;
    const std::string added = dir.write("new/added.txt", "added\n");
    // The rename was listed when the name went onto the disc; the next session does not list it.
    ASSERT_EQ(Cli("burn --import --keep-owners " + Q(added)), 0) << last;
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);

    const auto first = WithoutFolderTimes(Session(disc.tracks.at(0).start, "one"));
    EXPECT_EQ(first, want) << "session one shows the sources";
    auto second = WithoutFolderTimes(Session(disc.tracks.at(1).start, "two"));
    ASSERT_TRUE(second.count("added.txt"));
    struct stat source {};
    ASSERT_EQ(::stat(added.c_str(), &source), 0);
    EXPECT_EQ(second["added.txt"].mode, ModeText(source.st_mode)) << "a new file with --keep-owners";
    second.erase("added.txt");
    EXPECT_EQ(second, want) << "session two shows session one's entries as they were";

    // isoinfo -R of the second session shows the same modes and names.
    const Output info =
        Shell("isoinfo -R -l -T " + std::to_string(disc.tracks.at(1).start) + " -i " + Q(dir / "export.iso"));
    EXPECT_NE(info.text.find("drwx------"), std::string::npos) << "the folder kept private";
    EXPECT_NE(info.text.find("-rw-------"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find(longName), std::string::npos) << info.text;

    // Access and attribute-change times, which extraction does not show: an import of each session
    // reads the same. (The burn itself read the sources, so their access times moved then.)
    auto times = [this](std::uint8_t session) {
        Attach();
        EXPECT_TRUE(zel->ImportSession(session, nullptr));
        std::map<std::string, std::array<std::int64_t, 3>> out;
        Times(TZelBurner::DirTable()[0], "", out);
        return out;
    };
    const auto one = times(1);
    auto two = times(2);
    EXPECT_EQ(two.erase("added.txt"), 1u);
    EXPECT_EQ(one.size(), std::size(entries));
    EXPECT_EQ(two, one);
}

// A disc that another program wrote with Rock Ridge (a DVD+RW, written in place) continued by
// Vemor with --keep-owners: the grown volume keeps that program's names, modes, owners and links,
// and adds the new file beside them.
TEST_F(ImportRockRidgeBurn, ADiscOfAnotherWriterKeepsItsRockRidge) {
    const std::string longName = std::string(180, 'x') + " with spaces.dat";
    dir.write("old/" + longName, "long");
    dir.write("old/bin/tool", "#!/bin/sh\n");
    dir.write("old/docs/readme.txt", "read me");
    ASSERT_EQ(::chmod((dir / "old/bin/tool").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((dir / "old/docs").c_str(), 0711), 0);
    ASSERT_EQ(::symlink("../docs/readme.txt", (dir / "old/bin/readme link").c_str()), 0);
    ASSERT_EQ(::symlink("/usr/share/doc", (dir / "old/docs/system docs").c_str()), 0);
    const std::string image = dir / "old.iso";
    const Output made = Shell("xorriso -as mkisofs -R -J -o " + Q(image) + " " + Q(dir / "old") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.text;

    PlaceOnDvdPlusRw(image);
    const auto before = WithoutFolderTimes(Session(0, "before"));
    ASSERT_TRUE(before.count("bin/readme link")) << "xorriso wrote the link as a link";

    const std::string added = dir.write("new/added.txt", "added\n");
    // The long name on the disc is cut in the Joliet tree, as the other program had it: a name of
    // the disc, which the user did not choose now, is no rename to ask about.
    ASSERT_EQ(Cli("burn --import --keep-owners " + Q(added)), 0) << last;
    auto after = WithoutFolderTimes(Session(0, "after"));
    ASSERT_TRUE(after.count("added.txt")) << last;
    after.erase("added.txt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(after["bin/readme link"].link, "../docs/readme.txt");
    EXPECT_EQ(after["docs/system docs"].link, "/usr/share/doc");
    EXPECT_EQ(after["docs"].mode, "drwx--x--x");
    EXPECT_EQ(ReadFile(dir / "after/bin/tool"), "#!/bin/sh\n");
}

// A tree deeper than ISO 9660's eight levels, its deep folders relocated: burned and verified, then
// continued by a second session that imports it, it shows as it was in both sessions. The same for
// a disc xorriso wrote with its deep folders relocated, continued by Vemor.
TEST_F(ImportRockRidgeBurn, RelocatedFoldersStayInPlaceAcrossSessions) {
    const char* sources = std::getenv("VEMOR_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string tree = dir.mkdir("deep-src");
    const Output made =
        Shell("sh " + Q(std::string(sources) + "/tests/isowriter/make-deep-tree") + " " + Q(tree));
    ASSERT_EQ(made.status, 0) << made.text;
    std::map<std::string, std::string> want{{"deep", "/"}, {"rr_moved", "/"}};
    for (const char* top : {"deep", "rr_moved"})
        for (const auto& [path, content] : TreeBelow(tree + "/" + top))
            want[std::string(top) + "/" + path] = content;
    const std::string added = dir.write("new/added.txt", "added\n");
    auto withAdded = want;
    withAdded["added.txt"] = "added\n";

    {
        SCOPED_TRACE("written by Vemor");
        Place(vd::MediumKind::CDR);
        ASSERT_EQ(Cli("burn --verify " + Q(tree + "/deep") + " " + Q(tree + "/rr_moved")), 0) << last;
        EXPECT_EQ(last.find("too deep"), std::string::npos) << last;
        ASSERT_EQ(Cli("burn --import --verify " + Q(added)), 0) << last;
        const vd::Medium disc = Disc();
        ASSERT_EQ(disc.sessions.size(), 2u);
        Session(disc.tracks.at(0).start, "vemor-one");
        EXPECT_EQ(TreeBelow(dir / "vemor-one"), want);
        Session(disc.tracks.at(1).start, "vemor-two");
        EXPECT_EQ(TreeBelow(dir / "vemor-two"), withAdded);
    }
    {
        SCOPED_TRACE("written by xorriso");
        const std::string image = dir / "xorriso-deep.iso";
        const Output x =
            Shell("xorriso -compliance deep_paths_off -rr_reloc_dir rr_moved -as mkisofs -R -o " + Q(image) +
                  " " + Q(tree) + " 2>&1");
        ASSERT_EQ(x.status, 0) << x.text;
        ASSERT_NE(Shell("isoinfo -l -i " + Q(image)).text.find("Directory listing of /RR_MOVED/LEVEL7"),
                  std::string::npos)
            << "xorriso relocated the deep folders";
        PlaceOnDvdPlusRw(image);
        ASSERT_EQ(Cli("burn --import --verify " + Q(added)), 0) << last;
        Session(0, "xorriso-after");
        EXPECT_EQ(TreeBelow(dir / "xorriso-after"), withAdded);
    }
}

// A disc another program wrote with what no new session of Vemor's holds: a setuid program of
// root's, a sticky folder of an owner no system has, a file of every special bit, a FIFO and a
// device node. Continued with and without --keep-owners, the new session holds its entries by the
// rules new files follow, drops the FIFO and the device, and the burn lists each of them.
TEST_F(ImportRockRidgeBurn, AForeignDiscsEntriesFollowTheRulesOfNewOnes) {
    dir.write("foreign/su", "#!/bin/sh\n");
    dir.write("foreign/crafted", "x");
    dir.write("foreign/plain.txt", "plain");
    dir.mkdir("foreign/tmp");
    ASSERT_EQ(::mkfifo((dir / "foreign/fifo").c_str(), 0644), 0);
    const std::string image = dir / "foreign.iso";
    const std::string none = "4294967295";
    const Output made = Shell(
        "xorriso -outdev " + Q(image) + " -map " + Q(dir / "foreign") + " / -map /dev/null /null" +
        " -chmod 04755 /su -- -chown 0 /su -- -chgrp 0 /su --" + " -chmod 01777 /tmp -- -chown " + none +
        " /tmp --" + " -chmod 07777 /crafted -- -chown " + none + " /crafted -- -chgrp " + none +
        " /crafted --" + " -chmod 0644 /plain.txt -- -chown 1000 /plain.txt -- -chgrp 1000 /plain.txt --" +
        " -joliet on 2>&1");
    ASSERT_EQ(made.status, 0) << made.text;
    const Output listed = Shell("xorriso -indev " + Q(image) + " -find / -exec lsdl 2>/dev/null");
    ASSERT_NE(listed.text.find("-rwsr-xr-x"), std::string::npos) << listed.text;
    ASSERT_NE(listed.text.find("crw-rw-rw-"), std::string::npos) << "xorriso wrote the device node";
    ASSERT_NE(listed.text.find("prw-r--r--"), std::string::npos) << "and the FIFO";

    const struct {
        const char* option;
        std::map<std::string, Shown> held; // without times
        std::vector<std::string> lines;    // what the burn lists
    } cases[] = {
        {"",
         {{"su", {"-r-xr-xr-x", 0, 0, ""}},
          {"tmp", {"dr-xr-xr-x", 0, 0, ""}},
          {"crafted", {"-r-xr-xr-x", 0, 0, ""}},
          {"plain.txt", {"-r--r--r--", 0, 0, ""}}},
         {"skipped /fifo: not a file or folder", "skipped /null: not a file or folder",
          "changed /su: mode 4755 with the setuid bit written as 0555",
          "changed /tmp: mode 1777 with the sticky bit written as 0555",
          "changed /crafted: mode 7777 with the setuid, setgid, sticky bits written as 0555"}},
        {"--keep-owners",
         {{"su", {"-rwsr-xr-x", 0, 0, ""}},
          {"tmp", {"drwxrwxrwt", 0, 0, ""}},
          {"crafted", {"-rwsrwsrwt", 0, 0, ""}},
          {"plain.txt", {"-rw-r--r--", 1000, 1000, ""}}},
         {"skipped /fifo: not a file or folder", "skipped /null: not a file or folder",
          "changed /tmp: owner 4294967295 (no user has it) written as 0",
          "changed /crafted: owner 4294967295", "changed /crafted: group 4294967295"}},
    };
    const std::string added = dir.write("new/added.txt", "added\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        PlaceOnDvdPlusRw(image);
        ASSERT_EQ(Cli("burn --import " + std::string(c.option) + " " + Q(added)), 3) << last;
        for (const std::string& line : c.lines)
            EXPECT_NE(last.find(line), std::string::npos) << line << "\n" << last;
        auto held = Session(0, std::string("after") + c.option);
        ASSERT_EQ(held.erase("added.txt"), 1u) << last;
        for (auto& [path, s] : held)
            s.modified = 0;
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(ReadFile(dir / (std::string("after") + c.option + "/su")), "#!/bin/sh\n");
    }
}

// A disc whose writer hid one file from its primary tree and another from its Joliet tree, with
// and without Rock Ridge, continued by Vemor: neither file is lost, the one hidden from Joliet
// stays hidden there, and the one only Joliet listed is named when the new session lists it in
// its primary tree too. isoinfo reads each tree of the new session.
TEST_F(ImportRockRidgeBurn, FilesHiddenFromOneTreeKeepTheirPlace) {
    dir.write("hiding/sub/jonly.txt", "joliet only\n");
    dir.write("hiding/sub/nojoliet.txt", "not in joliet\n");
    dir.write("hiding/sub/normal.txt", "both\n");
    const std::string added = dir.write("new/added.txt", "added\n");
    // A listing's paths as names without case or version, in order.
    auto paths = [](const std::string& listing) {
        std::set<std::string> out;
        std::istringstream in(listing);
        for (std::string l; std::getline(in, l);) {
            if (const auto semi = l.find(';'); semi != std::string::npos)
                l.erase(semi);
            std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
            if (!l.empty())
                out.insert(l);
        }
        return out;
    };
    const struct {
        const char* rockRidge;
        int status;
        const char* note; // the line the burn lists ("" for none)
    } cases[] = {
        {"on", 3, "changed /sub/jonly.txt: only the disc's Joliet tree listed it"},
        {"off", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Rock Ridge ") + c.rockRidge);
        const std::string image = dir / (std::string("hiding-") + c.rockRidge + ".iso");
        const Output made = Shell("xorriso -outdev " + Q(image) + " -map " + Q(dir / "hiding") +
                                  " / -hide iso_rr /sub/jonly.txt -- -hide joliet /sub/nojoliet.txt --" +
                                  " -joliet on -rockridge " + c.rockRidge + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.text;
        PlaceOnDvdPlusRw(image);
        ASSERT_EQ(Cli("burn --import " + Q(added)), c.status) << last;
        if (*c.note) {
            EXPECT_NE(last.find(c.note), std::string::npos) << last;
        }
        const std::string disc = Exported();
        const std::string rr = c.rockRidge == std::string("on") ? " -R" : "";
        EXPECT_EQ(paths(Shell("isoinfo -f" + rr + " -i " + Q(disc)).text),
                  (std::set<std::string>{"/added.txt", "/sub", "/sub/jonly.txt", "/sub/nojoliet.txt",
                                         "/sub/normal.txt"}))
            << "the primary tree";
        EXPECT_EQ(paths(Shell("isoinfo -f -J -i " + Q(disc)).text),
                  (std::set<std::string>{"/added.txt", "/sub", "/sub/jonly.txt", "/sub/normal.txt"}))
            << "the Joliet tree";
        EXPECT_EQ(Shell("isoinfo -J -x '/sub/jonly.txt;1' -i " + Q(disc)).text, "joliet only\n");
        EXPECT_EQ(Shell("isoinfo -J -x '/sub/normal.txt;1' -i " + Q(disc)).text, "both\n");
    }
}
