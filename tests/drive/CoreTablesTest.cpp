/*
 * Checks the fixed tables the drive code looks things up in, and the debug channel. Media codes
 * map to names with a fallback for codes out of range. Every string identifier has distinct text
 * that fills its placeholders. Debug lines fan out to a memo and an event, and command codes map
 * to padded names or to their own hex.
 */
#include "drive/Const.h"
#include "drive/Debug.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace vemor;

TEST(MediaTable, NamesEveryCodeAndFallsBackToUnknown) {
    const char* expected[] = {"UNKNOWN", "CD-ROM",  "CD-R",     "CD-RW",    "DVD-ROM", "DVD-R",
                              "DVD-RAM", "DVD-RW",  "DVD-RW",   "DVD+RW",   "DVD+R",   "DDCD-ROM",
                              "DDCD-R",  "DDCD-RW", "DVD+R DL", "DVD-R DL", "BD-R",    "BD-RE"};
    // The expected array holds 18 names indexed by code; codes 7 and 8 share the text DVD-RW, and
    // both MediaCodeCount and -1 fall outside and read UNKNOWN.
    for (int code = 0; code < MediaCodeCount; ++code)
        EXPECT_STREQ(MediaName(code), expected[code]) << code;
    EXPECT_STREQ(MediaName(MediaCodeCount), "UNKNOWN");
    EXPECT_STREQ(MediaName(-1), "UNKNOWN");
    EXPECT_FALSE(IsDVDMedia(mtCDRW));
    EXPECT_TRUE(IsDVDMedia(mtDVDROM));
    // The double-density CD codes count as DVD media for IsDVDMedia.
    EXPECT_TRUE(IsDVDMedia(mtDDCDRW));
}

TEST(StringTable, EveryIdentifierHasItsOwnText) {
    std::set<std::string> seen;
    // Each identifier below Count_ must load non-empty text, and inserting into the set fails on a
    // second identifier with the same text.
    for (int i = 0; i < static_cast<int>(StrId::Count_); ++i) {
        const std::string text = LoadStr(static_cast<StrId>(i));
        EXPECT_FALSE(text.empty()) << i;
        EXPECT_TRUE(seen.insert(text).second) << "duplicate text " << text;
    }
}

TEST(StringTable, FormatsPlaceholders) {
    EXPECT_EQ(FormatStr(StrId::MaximumDirectories, 8191), "MAXIMUM DIRECTORIES CAN BE 8191");
    EXPECT_EQ(FormatStr(StrId::StartingWriteProcess, "CD-R", "16X"), "STARTING WRITE PROCESS ON CD-R AT 16X");
    EXPECT_EQ(FormatStr(StrId::CantOpenFile, "a b.txt"),
              "CAN'T OPEN FILE \"a b.txt\" OR FILE IS IN USES BY OTHER SOFTWARE");
    EXPECT_EQ(FormatStr(StrId::CantCreateFile, "x.iso"), "CAN'T CREATE FILE \"x.iso\"");
    EXPECT_EQ(FormatStr(StrId::ErrorImportingSessionNotFound, 3),
              "ERROR IMPORTING SESSION 3 (ISO IMAGE NOT FOUND)");
}

TEST(DebugChannel, SendsEachLineToTheMemoAndTheEvent) {
    struct Memo : TDebugMemo {
        std::vector<std::string> lines;
        void AppendLine(const std::string& line) override { lines.push_back(line); }
    } memo;
    TDebugChannel channel;
    std::vector<std::pair<std::string, int>> events;
    void* sender = nullptr;
    channel.DebugMessage("dropped", 1); // neither outlet set: nothing happens
    channel.DebugWindow = &memo;
    channel.OnDebugMessage = [&](void* s, const std::string& msg, std::uint8_t type) {
        sender = s;
        events.emplace_back(msg, type);
    };
    channel.DebugMessage(">>> HELLO", 1);
    channel.DebugMessage("<<< FAIL", 0);
    EXPECT_EQ(memo.lines, (std::vector<std::string>{">>> HELLO", "<<< FAIL"}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (std::pair<std::string, int>{"<<< FAIL", 0}));
    // The event gets the channel itself as sender and the type unchanged, 0 for the failure line.
    EXPECT_EQ(sender, &channel);
}

TEST(CommandNames, NamesArePaddedAndOtherCodesShowThemselves) {
    const std::pair<std::uint8_t, const char*> named[] = {
        {0x00, "TEST UNIT READY"},     {0x01, "REWIND UNIT"},        {0x4A, "GET EVENT/STATUS NOTIF"},
        {0x5B, "CLOSE TRACK/SESSION"}, {0xA6, "LOAD/UNLOAD CD/DVD"}, {0xBF, "SEND DVD STRUCTURE"},
    };
    for (const auto& [code, name] : named) {
        // A named code is its name padded with spaces to 22 characters: rfind at 0 checks the
        // prefix, and find_first_not_of checks that only spaces follow it.
        EXPECT_EQ(CommandName(code).size(), 22u) << name;
        EXPECT_EQ(CommandName(code).rfind(name, 0), 0u) << name;
        EXPECT_EQ(CommandName(code).find_first_not_of(' ', std::string(name).size()), std::string::npos)
            << name;
    }
    EXPECT_EQ(CommandName(0x2C), "2C");
    EXPECT_EQ(CommandName(0xFF), "FF");
    int withNames = 0;
    // Unnamed codes print as two hex digits, so counting the 22-character results counts exactly
    // the named codes, 51 of the 256.
    for (int code = 0; code < 256; ++code)
        withNames += CommandName(static_cast<std::uint8_t>(code)).size() == 22;
    EXPECT_EQ(withNames, 51);
}
