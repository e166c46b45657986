// Names, modes, owners and times in the primary tree, as Linux readers that take Rock Ridge show
// them: isoinfo -R, xorriso's listing and extraction, and bsdtar's extraction.

#include "BackupTree.h"
#include "TestFiles.h"
#include "tests/Tools.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemor;
using test::ExpectedMode;
using test::Installed;
using test::ModeText;
using test::Output;
using test::Q;
using test::Shell;
namespace fs = std::filesystem;

namespace {

// One entry of the source tree: a folder when `content` is null.
struct SourceEntry {
    std::string path;
    mode_t mode;
    const char* content;
};

// What a reader says about one entry.
struct Seen {
    std::string mode; // as ls shows it: "-r--r--r--"
    unsigned uid = 0, gid = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.mode << " " << s.uid << ":" << s.gid;
}

class RockRidgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        cli = bin ? std::string(bin) + "/vemor-cli" : "";
        if (cli.empty() || ::access(cli.c_str(), X_OK) != 0)
            GTEST_SKIP() << "vemor-cli is not part of this build (a core-only build has none)";
        for (const char* tool : {"isoinfo", "bsdtar", "xorriso", "isovfy", "7z"})
            ASSERT_TRUE(Installed(tool));
        entries = {
            {"tree", 0755, nullptr},
            {"tree/run.sh", 0755, "#!/bin/sh\n"},
            {"tree/notes.txt", 0644, "notes"},
            {"tree/secret.key", 0600, "key"},
            {"tree/private", 0700, nullptr},
            {"tree/private/inside.txt", 0644, "inside"},
            {"tree/" + std::string(200, 'L') + ".txt", 0644, "long name"},
            {"tree/crowd", 0755, nullptr},
        };
        // Names too long for the record that carries them: their entries go on in continuation areas.
        for (int i = 0; i < 40; ++i)
            entries.push_back({"tree/crowd/" + std::string(170, static_cast<char>('a' + i % 26)) + "-" +
                                   std::to_string(i) + ".dat",
                               i % 3 ? 0644u : 0750u, "crowd"});
        for (const SourceEntry& e : entries)
            if (e.content)
                src.write(e.path, e.content);
            else
                src.mkdir(e.path);
        // Owners only root can give: with them, kept owners cannot be the writer's own by chance.
        const bool root = ::geteuid() == 0;
        // Files first, then folders from the deepest up: setting a time must not change another.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const std::string p = src / it->path;
            const auto i = static_cast<std::time_t>(it - entries.rbegin());
            ASSERT_EQ(::chmod(p.c_str(), it->mode), 0) << p;
            if (root) {
                ASSERT_EQ(::lchown(p.c_str(), 1000 + static_cast<uid_t>(i), 2000 + static_cast<gid_t>(i)), 0);
            }
            const timespec times[2] = {{1500000000 + 86400 * i, 0}, {1600000000 + 3607 * i, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
        }
    }

    void TearDown() override {
        // Extracted folders are read-only by default; the temporary folder must still go away.
        Shell("chmod -R u+rwx " + Q(out.path()));
    }

    struct stat Stat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    Seen Expected(const SourceEntry& e, bool keepOwners) {
        const struct stat st = Stat(src / e.path);
        return {ModeText(ExpectedMode(st.st_mode, keepOwners)), keepOwners ? st.st_uid : 0u,
                keepOwners ? st.st_gid : 0u};
    }

    // Every entry below the image's root as `isoinfo -R -l` lists it, by path. isoinfo does not
    // follow the placeholders of relocated folders (a folder of no size at sector 0): each folder
    // below the root's rr_moved is put back where the placeholder of its name stands.
    std::map<std::string, Seen> IsoinfoListing(const std::string& iso) {
        const Output o = Shell("isoinfo -R -l -i " + Q(iso));
        EXPECT_EQ(o.status, 0) << o.text;
        std::map<std::string, Seen> seen;
        std::map<std::string, std::string> placeholders; // by name: where the folder belongs
        const std::regex heading(R"(Directory listing of /(.*))");
        const std::regex line(R"(^(\S{10})\s+\d+\s+(\d+)\s+(\d+)\s+(\d+) .*\[\s*(\d+) \d+\]  (.*) $)");
        std::istringstream in(o.text);
        std::string dir;
        std::smatch m;
        for (std::string l; std::getline(in, l);) {
            if (std::regex_match(l, m, heading)) {
                dir = m[1].str();
            } else if (std::regex_match(l, m, line) && m[6] != "." && m[6] != "..") {
                // isoinfo shows owners in octal.
                seen[dir + m[6].str()] = {m[1].str(),
                                          static_cast<unsigned>(std::stoul(m[2].str(), nullptr, 8)),
                                          static_cast<unsigned>(std::stoul(m[3].str(), nullptr, 8))};
                if (m[1].str()[0] == 'd' && m[4] == "0" && m[5] == "0")
                    placeholders[m[6].str()] = dir + m[6].str();
            }
        }
        std::map<std::string, Seen> placed;
        for (const auto& [path, s] : seen) {
            if (path == "rr_moved" || placeholders.empty() || path.rfind("rr_moved/", 0) != 0) {
                placed[path] = s;
                continue;
            }
            const std::string rest = path.substr(9);
            const auto it = placeholders.find(rest.substr(0, rest.find('/')));
            placed[it == placeholders.end() ? path : it->second + rest.substr(it->first.size())] = s;
        }
        if (!placeholders.empty())
            placed.erase("rr_moved");
        return placed;
    }

    // The same from xorriso's own listing.
    std::map<std::string, Seen> XorrisoListing(const std::string& iso) {
        const Output o = Shell("xorriso -indev " + Q(iso) + " -find / -exec lsdl");
        EXPECT_EQ(o.status, 0) << o.text;
        std::map<std::string, Seen> seen;
        const std::regex line(R"(^(\S{10})\s+\d+\s+(\d+)\s+(\d+)\s+\d+ .* '/(.+)'$)");
        std::istringstream in(o.text);
        std::smatch m;
        for (std::string l; std::getline(in, l);)
            if (std::regex_match(l, m, line))
                seen[m[4].str()] = {m[1].str(), static_cast<unsigned>(std::stoul(m[2].str())),
                                    static_cast<unsigned>(std::stoul(m[3].str()))};
        return seen;
    }

    // mkiso of the tree; `args` are the options.
    std::string Make(const std::string& name, const std::string& args) {
        const std::string iso = out / (name + ".iso");
        const Output o = Shell(Q(cli) + " mkiso -o " + Q(iso) + " " + args + " " + Q(src / "tree"));
        // Status 3: names longer than Joliet holds are listed as renamed.
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 3) << o.status << o.text;
        return iso;
    }

    std::string cli;
    std::vector<SourceEntry> entries;
    test::TempDir src, out;
};

TEST_F(RockRidgeTest, ReadersShowFullNamesModesOwnersAndTimes) {
    const struct {
        const char* name;
        const char* args;
        bool keepOwners;
    } cases[] = {
        {"default", "", false},
        {"kept", "--keep-owners", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = Make(c.name, c.args);
        const Output vfy = Shell("isovfy " + Q(iso));
        EXPECT_NE(vfy.text.find("No errors found"), std::string::npos) << vfy.text;

        std::map<std::string, Seen> want;
        for (const SourceEntry& e : entries)
            want[e.path] = Expected(e, c.keepOwners);
        EXPECT_EQ(IsoinfoListing(iso), want) << "isoinfo -R";
        EXPECT_EQ(XorrisoListing(iso), want) << "xorriso";

        const struct {
            const char* name;
            std::string command;
        } extractors[] = {
            {"bsdtar", "bsdtar -x -p -f " + Q(iso) + " -C "},
            {"osirrox", "xorriso -osirrox on -indev " + Q(iso) + " -extract / "},
        };
        for (const auto& x : extractors) {
            SCOPED_TRACE(x.name);
            const std::string dir = out.mkdir(std::string(c.name) + "-" + x.name);
            const Output o = Shell(x.command + Q(dir));
            ASSERT_EQ(o.status, 0) << o.text;
            const std::string& top = dir;
            std::size_t found = 0;
            for (const SourceEntry& e : entries) {
                if (e.path == "tree")
                    continue;
                const std::string got = top + "/" + e.path;
                struct stat st {};
                ASSERT_EQ(::lstat(got.c_str(), &st), 0) << e.path;
                ++found;
                const struct stat from = Stat(src / e.path);
                EXPECT_EQ(ModeText(st.st_mode), ModeText(ExpectedMode(from.st_mode, c.keepOwners))) << e.path;
                EXPECT_EQ(st.st_mtime, from.st_mtime) << e.path;
                if (e.content) {
                    EXPECT_EQ(test::ReadFile(got), e.content) << e.path;
                }
            }
            EXPECT_EQ(found, entries.size() - 1);
        }
    }
}

// Rock Ridge only adds to the primary tree's records: its 8.3 names and the Joliet tree stay as
// they are without it, and without it readers find no Rock Ridge at all.
TEST_F(RockRidgeTest, PrimaryNamesAndTheJolietTreeStayAsTheyAreWithout) {
    const std::string with = Make("with", ""), without = Make("without", "--no-rock-ridge");
    // Names and file sizes per folder, without the sectors (which move) and folder sizes (which grow).
    auto names = [](const std::string& iso, const std::string& tree) {
        const Output o = Shell("isoinfo " + tree + " -l -i " + Q(iso));
        EXPECT_EQ(o.status, 0) << o.text;
        std::vector<std::string> out;
        const std::regex file(R"(^-\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\]  (.*) $)");
        const std::regex folder(R"(^d\S+\s+.*\]  (.*) $)");
        std::istringstream in(o.text);
        std::smatch m;
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("Directory listing of ", 0) == 0)
                out.push_back(l);
            else if (std::regex_match(l, m, file))
                out.push_back(m[2].str() + " " + m[1].str());
            else if (std::regex_match(l, m, folder))
                out.push_back(m[1].str());
        }
        return out;
    };
    for (const char* tree : {"", "-J"}) {
        SCOPED_TRACE(tree);
        const auto a = names(with, tree), b = names(without, tree);
        EXPECT_GT(a.size(), entries.size());
        EXPECT_EQ(a, b);
    }
    const Output rr = Shell("isoinfo -d -i " + Q(with)), plain = Shell("isoinfo -d -i " + Q(without));
    EXPECT_NE(rr.text.find("Rock Ridge signatures version 1 found"), std::string::npos) << rr.text;
    EXPECT_NE(plain.text.find("NO Rock Ridge present"), std::string::npos) << plain.text;
}

// Symbolic links stored as links, whatever they point to and however long their targets run (over
// several entries, names cut between them), read back the same by every reader; names of one file
// share its data and carry their count. The Joliet tree, which has no links, leaves them out.
TEST_F(RockRidgeTest, StoredLinksReadBackAsLinksAndHardLinksShareTheirData) {
    auto repeat = [](const std::string& part, int n, const std::string& between) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? between : "") + part;
        return s;
    };
    const std::map<std::string, std::string> links = {
        {"to-file", "data.txt"},
        {"to-folder", "sub"},
        {"absolute", src / "elsewhere"},
        {"dangling", "nowhere/at/all"},
        {"sub/up", ".."}, // a loop when followed
        {"dotted", "./sub/../data.txt"},
        {"many-names", repeat(std::string(200, 'x'), 5, "/")},
        {"long-name", "../" + std::string(255, 'y')},
        {"mixed",
         "/" + repeat(std::string(100, 'z'), 3, "/") + "/../.././" + repeat(std::string(60, 'w'), 6, "/")},
        {"short-names", repeat("ab", 150, "/")},
    };
    const std::string top = src.mkdir("linked");
    src.write("elsewhere/far.txt", "far");
    src.write("linked/data.txt", "data");
    src.write("linked/sub/inside.txt", "inside");
    src.write("linked/other.txt", "other");
    ASSERT_EQ(::link((top + "/data.txt").c_str(), (top + "/same.txt").c_str()), 0);
    ASSERT_EQ(::link((top + "/data.txt").c_str(), (top + "/sub/same-too.txt").c_str()), 0);
    for (const auto& [name, target] : links)
        ASSERT_EQ(::symlink(target.c_str(), (top + "/" + name).c_str()), 0) << name;

    const std::string iso = out / "links.iso";
    const Output made = Shell(Q(cli) + " mkiso -o " + Q(iso) + " --links store " + Q(top));
    ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << made.text;
    EXPECT_EQ(made.text.find("skipped"), std::string::npos) << made.text;

    // isoinfo -R lists "name -> target".
    const Output listing = Shell("isoinfo -R -l -i " + Q(iso));
    for (const auto& [name, target] : links) {
        const std::string own = name.substr(name.rfind('/') + 1);
        EXPECT_NE(listing.text.find("  " + own + " -> " + target + "\n"), std::string::npos) << name;
    }
    // Three names of one file: one extent, a link count of three.
    const std::regex dataLine(R"(^-\S+\s+(\d+)\s+\d+\s+\d+\s+4 .*\[\s*(\d+) 00\]  (\S+) $)");
    std::set<std::string> extents, names;
    std::istringstream in(listing.text);
    std::smatch m;
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, m, dataLine)) {
            EXPECT_EQ(m[1].str(), "3") << l;
            extents.insert(m[2].str());
            names.insert(m[3].str());
        }
    EXPECT_EQ(names, (std::set<std::string>{"data.txt", "same.txt", "same-too.txt"}));
    EXPECT_EQ(extents.size(), 1u) << listing.text;

    const Output joliet = Shell("isoinfo -J -l -i " + Q(iso));
    EXPECT_EQ(joliet.status, 0);
    for (const char* name : {"to-file", "to-folder", "absolute", "dangling", "mixed", " up"})
        EXPECT_EQ(joliet.text.find(name), std::string::npos) << name << "\n" << joliet.text;
    EXPECT_NE(joliet.text.find("same-too.txt"), std::string::npos) << joliet.text;

    const struct {
        const char* name;
        std::string command;
    } extractors[] = {
        {"bsdtar", "bsdtar -x -p -f " + Q(iso) + " -C "},
        {"osirrox", "xorriso -osirrox on -hardlinks on -indev " + Q(iso) + " -extract / "},
    };
    for (const auto& x : extractors) {
        SCOPED_TRACE(x.name);
        const std::string dir = out.mkdir(std::string("links-") + x.name);
        const Output o = Shell(x.command + Q(dir));
        ASSERT_EQ(o.status, 0) << o.text;
        for (const auto& [name, target] : links) {
            const std::string got = dir + "/linked/" + name;
            struct stat st {};
            ASSERT_EQ(::lstat(got.c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
            EXPECT_EQ(fs::read_symlink(got).string(), target) << name;
        }
        const struct stat a = Stat(dir + "/linked/data.txt"), b = Stat(dir + "/linked/same.txt"),
                          c = Stat(dir + "/linked/sub/same-too.txt");
        EXPECT_EQ(a.st_nlink, 3u);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(a.st_ino, c.st_ino);
        EXPECT_EQ(test::ReadFile(dir + "/linked/same.txt"), "data");
        EXPECT_EQ(test::ReadFile(dir + "/linked/other.txt"), "other");
    }

    // Followed (the default), a link to a file inside the folder is a copy of it; a link to a folder
    // inside it (which is on the disc at its own place) or to anything outside it stays a link. With
    // follow-all a link is a copy of what it points to, each folder once: the link to "sub", met
    // after "sub" itself, stays a link. A loop and a link to nothing are left out either way, and a
    // link needs Rock Ridge to be stored.
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "follow-all" : "follow");
        const std::string followed = out / (all ? "all.iso" : "followed.iso");
        const Output f =
            Shell(Q(cli) + " mkiso -o " + Q(followed) + (all ? " --links follow-all " : " ") + Q(top));
        EXPECT_NE(f.text.find("dangling: symbolic link to nothing"), std::string::npos) << f.text;
        EXPECT_NE(f.text.find("up: link to a folder it is inside"), std::string::npos) << f.text;
        const Output copied = Shell("isoinfo -R -l -i " + Q(followed));
        for (const char* file : {"  to-file \n", "  dotted \n"})
            EXPECT_NE(copied.text.find(file), std::string::npos) << file << copied.text;
        for (const auto& [name, copy] :
             {std::pair<std::string, bool>{"to-folder", false}, {"absolute", all}}) {
            EXPECT_EQ(copied.text.find("  " + name + " -> " + links.at(name) + "\n") == std::string::npos,
                      copy)
                << name << copied.text;
            EXPECT_EQ(copied.text.find("Directory listing of /linked/" + name + "/") != std::string::npos,
                      copy)
                << name << copied.text;
        }
    }
    const Output refused =
        Shell(Q(cli) + " mkiso -o " + Q(out / "refused.iso") + " --links store --no-rock-ridge " + Q(top));
    EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 1) << refused.text;
    EXPECT_NE(refused.text.find("needs Rock Ridge"), std::string::npos) << refused.text;
}

// A home folder's backup comes back as it was: every entry of the source, walked without
// following links, is found again by each extraction with its type, mode (made readable by
// default, exact with --keep-owners), modification time to the second, link target, link count
// and contents, through a chain of folders twelve levels deep.
TEST_F(RockRidgeTest, ABackupTreeComesBackAsItWas) {
    const std::string top = src / "backup";
    const std::vector<std::string> paths = test::MakeBackupTree(top); // below the top

    {
        // Without Rock Ridge the chain is written as it is and listed: the top of the branch below
        // ISO 9660's eight levels (the image's root the first), once.
        const Output o = Shell(Q(cli) + " mkiso -o " + Q(out / "plain.iso") + " --no-rock-ridge " + Q(top));
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 3) << o.text;
        const std::string deep = "too deep /backup/level1/level2/level3/level4/level5/level6/level7: ";
        EXPECT_NE(o.text.find(deep), std::string::npos) << o.text;
        EXPECT_EQ(o.text.find("too deep /", o.text.find(deep) + 1), std::string::npos) << o.text;
        EXPECT_NE(o.text.find("with 1 branch of folders too deep"), std::string::npos) << o.text;
    }
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-owners" : "default");
        const std::string iso = out / (keep ? "kept.iso" : "backup.iso");
        const Output o = Shell(Q(cli) + " mkiso -o " + Q(iso) + " --links store" +
                               (keep ? " --keep-owners " : " ") + Q(top));
        // Status 3: the Joliet tree shortens the long name.
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 3) << o.text;
        EXPECT_EQ(o.text.find("skipped"), std::string::npos) << o.text;

        const std::map<std::string, Seen> listed = IsoinfoListing(iso);
        for (const std::string& p : paths) {
            const struct stat from = Stat(top + "/" + p);
            const auto it = listed.find("backup/" + p);
            ASSERT_NE(it, listed.end()) << p;
            EXPECT_EQ(it->second.mode, ModeText(ExpectedMode(from.st_mode, keep))) << p;
        }

        const struct {
            const char* name;
            std::string command;
        } extractors[] = {
            {"bsdtar", "bsdtar -x -p -f " + Q(iso) + " -C "},
            {"osirrox", "xorriso -osirrox on -hardlinks on -indev " + Q(iso) + " -extract / "},
        };
        for (const auto& x : extractors) {
            SCOPED_TRACE(x.name);
            const std::string dir = out.mkdir(std::string(keep ? "kept-" : "backup-") + x.name);
            const Output e = Shell(x.command + Q(dir));
            ASSERT_EQ(e.status, 0) << e.text;
            for (const std::string& p : paths) {
                const std::string got = dir + "/backup/" + p, was = top + "/" + p;
                struct stat st {};
                ASSERT_EQ(::lstat(got.c_str(), &st), 0) << p;
                const struct stat from = Stat(was);
                EXPECT_EQ(ModeText(st.st_mode), ModeText(ExpectedMode(from.st_mode, keep))) << p;
                if (S_ISLNK(from.st_mode)) {
                    EXPECT_EQ(fs::read_symlink(got), fs::read_symlink(was)) << p;
                    continue;
                }
                EXPECT_EQ(st.st_mtime, from.st_mtime) << p;
                if (S_ISREG(from.st_mode)) {
                    EXPECT_EQ(st.st_nlink, from.st_nlink) << p;
                    EXPECT_EQ(test::ReadFile(got), test::ReadFile(was)) << p;
                }
            }
        }
    }
}

// Every folder and file below `root` by its path: a file with its content, a folder with "/".
std::map<std::string, std::string> TreeBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "/" : test::ReadFile(e.path().string());
    }
    return out;
}

// The deepest folder `isoinfo -l` lists, in levels with the root the first.
std::size_t DeepestListing(const std::string& listing) {
    std::size_t deepest = 0;
    const std::regex heading(R"(Directory listing of (/.*))");
    std::istringstream in(listing);
    std::smatch m;
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, m, heading)) {
            const std::string path = m[1].str(); // "/" for the root, "/A/" one level down
            deepest = std::max(deepest, static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')));
        }
    return deepest;
}

// Folders deeper than ISO 9660's eight levels are relocated under the root's "rr_moved", with
// placeholders where they belong: readers that follow Rock Ridge show the tree as it was, and the
// primary tree that readers without it walk stays within eight levels. The tree comes from
// make-deep-tree: a 12-level chain, a second deep branch whose relocated folder has the chain's
// name, and a folder of the user's named "rr_moved" at the root, which then holds the relocated
// folders beside its own file (as libarchive looks for them there).
TEST_F(RockRidgeTest, DeepFoldersAreRelocatedAndReadBackWhereTheyWere) {
    const char* sources = std::getenv("VEMOR_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string tree = out.mkdir("deep-src");
    const Output made =
        Shell("sh " + Q(std::string(sources) + "/tests/isowriter/make-deep-tree") + " " + Q(tree));
    ASSERT_EQ(made.status, 0) << made.text;
    struct Case {
        std::string name;
        std::vector<std::string> sources;
    };
    std::vector<Case> cases{{"deep tree", {tree + "/deep", tree + "/rr_moved"}}};
    // Chains whose deepest folder lies at `levels`, the root the first: relocated once (9, 14),
    // twice (16, 17: a folder below a relocated one lies too deep again) and many times over.
    for (int levels : {9, 14, 16, 17, 24, 40}) {
        const std::string top = "chain" + std::to_string(levels);
        std::string chain = top;
        for (int level = 3; level <= levels; ++level) {
            chain += "/d" + std::to_string(level);
            if (level % 5 == 0 || level == levels)
                src.write(chain + "/at" + std::to_string(level) + ".txt", chain);
        }
        cases.push_back({top, {src / top}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args;
        std::map<std::string, std::string> want;
        for (const std::string& s : c.sources) {
            args += " " + Q(s);
            const std::string top = fs::path(s).filename().string();
            want[top] = "/";
            for (const auto& [path, content] : TreeBelow(s))
                want[top + "/" + path] = content;
        }
        const std::string iso = out / (c.name + ".iso");
        const Output o = Shell(Q(cli) + " mkiso -o " + Q(iso) + args);
        // The Joliet tree keeps the chains where they are: a path there longer than Joliet's 240
        // bytes (ASCII names, two bytes a character) is listed, and makes the status 3.
        std::size_t longest = 0;
        for (const auto& [path, content] : want)
            longest = std::max(longest, 2 * path.size());
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == (longest > 240 ? 3 : 0)) << o.text;
        EXPECT_EQ(o.text.find("Joliet path too long /") != std::string::npos, longest > 240) << o.text;
        EXPECT_EQ(o.text.find("too deep"), std::string::npos) << o.text;
        EXPECT_EQ(o.text.find("skipped"), std::string::npos) << o.text;
        const Output vfy = Shell("isovfy " + Q(iso));
        EXPECT_NE(vfy.text.find("No errors found"), std::string::npos) << vfy.text;

        // Without Rock Ridge: no folder deeper than eight levels, the relocated ones in rr_moved.
        const Output plain = Shell("isoinfo -l -i " + Q(iso));
        ASSERT_EQ(plain.status, 0) << plain.text;
        EXPECT_LE(DeepestListing(plain.text), 8u) << plain.text;
        EXPECT_NE(plain.text.find("Directory listing of /RR_MOVED/"), std::string::npos) << plain.text;

        // isoinfo -R does not follow placeholders: it shows each folder's name where it belongs
        // and the files, with their sizes, below rr_moved.
        std::multiset<std::pair<std::string, std::size_t>> files, listedFiles;
        std::set<std::string> folderNames, listedFolders;
        for (const auto& [path, content] : want) {
            const std::string name = fs::path(path).filename().string();
            if (content == "/")
                folderNames.insert(name);
            else
                files.insert({name, content.size()});
        }
        const Output rr = Shell("isoinfo -R -l -i " + Q(iso));
        const std::regex line(R"(^(\S)\S{9}\s+\d+\s+\d+\s+\d+\s+(\d+) .*\]  (.*) $)");
        std::istringstream in(rr.text);
        std::smatch m;
        for (std::string l; std::getline(in, l);) {
            if (!std::regex_match(l, m, line) || m[3] == "." || m[3] == "..")
                continue;
            if (m[1] == "d")
                listedFolders.insert(m[3].str());
            else
                listedFiles.insert({m[3].str(), std::stoul(m[2].str())});
        }
        EXPECT_EQ(listedFiles, files);
        listedFolders.erase("rr_moved");
        folderNames.erase("rr_moved");
        EXPECT_EQ(listedFolders, folderNames);

        struct Extractor {
            const char* name;
            std::string command;
        };
        // 7-Zip reads the Joliet tree, which keeps every folder where it is.
        const std::vector<Extractor> extractors{
            {"osirrox", "xorriso -osirrox on -indev " + Q(iso) + " -extract / "},
            {"bsdtar", "bsdtar -x -f " + Q(iso) + " -C "},
            {"7z", "7z x -bd -y " + Q(iso) + " -o"},
        };
        for (const auto& x : extractors) {
            SCOPED_TRACE(x.name);
            const std::string dir = out.mkdir(c.name + "-" + x.name);
            const Output e = Shell(x.command + Q(dir));
            ASSERT_EQ(e.status, 0) << e.text;
            EXPECT_EQ(TreeBelow(dir), want);
        }
    }
}

// The little-endian half of a both-endian 32-bit field.
std::uint32_t Le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// The System Use entries of the root's "." record, continuation areas followed: signature and bytes.
std::vector<std::pair<std::string, std::string>> RootDotEntries(const std::string& image) {
    const std::size_t root = std::size_t{Le32(image, 16 * 2048 + 156 + 2)} * 2048;
    const std::size_t length = static_cast<std::uint8_t>(image[root]);
    std::vector<std::pair<std::string, std::string>> out;
    std::string area = image.substr(root + 34, length - 34);
    for (int areas = 0; areas < 8 && !area.empty(); ++areas) {
        std::string next;
        for (std::size_t at = 0; at + 4 <= area.size();) {
            const std::size_t len = static_cast<std::uint8_t>(area[at + 2]);
            if (len < 4 || at + len > area.size())
                break;
            const std::string entry = area.substr(at, len);
            out.push_back({entry.substr(0, 2), entry});
            if (entry.starts_with("CE"))
                next = image.substr(std::size_t{Le32(entry, 4)} * 2048 + Le32(entry, 12), Le32(entry, 20));
            at += len;
        }
        area = next;
    }
    return out;
}

// The extension is named as its entries are laid out: RRIP 1.12's PX of 44 bytes, with the file
// serial number, goes with 1.12's identifier, which xorriso and the kernel (KernelReadTest) take.
// The root of a backup (--keep-owners) is its owner's to write into, as other writers make it.
TEST_F(RockRidgeTest, TheExtensionIsNamedAsWrittenAndABackupsRootIsWritable) {
    src.write("top/file.txt", "x");
    const struct {
        const char* option;
        const char* rootMode; // as xorriso lists it
    } cases[] = {{"", "dr-xr-xr-x"}, {" --keep-owners", "drwxr-xr-x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.option ? c.option : "default");
        const std::string iso = out / (std::string(*c.option ? "kept" : "plain") + ".iso");
        const Output made = Shell(Q(cli) + " mkiso -o " + Q(iso) + c.option + " " + Q(src / "top"));
        ASSERT_EQ(made.status, 0) << made.text;
        const auto entries = RootDotEntries(test::ReadFile(iso));
        std::size_t px = 0;
        std::string er;
        for (const auto& [sig, bytes] : entries) {
            if (sig == "PX")
                px = bytes.size();
            if (sig == "ER")
                er = bytes.substr(8, static_cast<std::uint8_t>(bytes[4]));
            EXPECT_NE(sig, "RR") << "RRIP 1.12 has no RR entry";
        }
        EXPECT_EQ(px, 44u);
        EXPECT_EQ(er, "IEEE_P1282");

        const Output root = Shell("xorriso -indev " + Q(iso) + " -lsdl / 2>&1");
        ASSERT_EQ(root.status, 0) << root.text;
        EXPECT_NE(root.text.find(std::string("\n") + c.rootMode + " "), std::string::npos) << root.text;
        // xorriso found the Rock Ridge names.
        const Output names = Shell("xorriso -indev " + Q(iso) + " -ls /top 2>&1");
        EXPECT_NE(names.text.find("'file.txt'"), std::string::npos) << names.text;
    }
}

// Link targets up to the longest path the system has (4095 bytes) go on over chained continuation
// areas and come back whole. libarchive reads them; xorriso refuses any target of 1024 bytes or
// more, and isoinfo and isovfy overrun their buffers on them, so none of those is asked here.
TEST_F(RockRidgeTest, LinkTargetsAsLongAsPathsGoOverChainedAreas) {
    auto repeat = [](const std::string& part, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? "/" : "") + part;
        return s;
    };
    const std::map<std::string, std::string> links = {
        {"longest", repeat(std::string(200, 'p'), 20) + "/" + std::string(75, 'q')},
        {"many-short-names", repeat("ab", 1365)},
        {"one-long-name-" + std::string(200, 'n'), std::string(2500, 'r') + "/" + std::string(255, 's')},
        {"short", "data.txt"},
    };
    const std::string top = src.mkdir("long-links");
    src.write("long-links/data.txt", "data");
    for (const auto& [name, target] : links) {
        ASSERT_LE(target.size(), 4095u);
        ASSERT_EQ(::symlink(target.c_str(), (top + "/" + name).c_str()), 0) << name;
    }
    const std::string iso = out / "long-links.iso";
    const Output made = Shell(Q(cli) + " mkiso -o " + Q(iso) + " --links store " + Q(top));
    ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << made.text;
    EXPECT_EQ(made.text.find("skipped"), std::string::npos) << made.text;
    const std::string dir = out.mkdir("long-links-bsdtar");
    const Output x = Shell("bsdtar -x -f " + Q(iso) + " -C " + Q(dir));
    ASSERT_EQ(x.status, 0) << x.text;
    for (const auto& [name, target] : links)
        EXPECT_EQ(fs::read_symlink(dir + "/long-links/" + name).string(), target) << name;
    EXPECT_EQ(test::ReadFile(dir + "/long-links/data.txt"), "data");
}

} // namespace
