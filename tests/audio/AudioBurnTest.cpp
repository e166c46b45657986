// Audio burns on the virtual recorder, end to end: the program folder's libwnaspi32.so carries
// the commands, `vemor-vdisc export-audio` gives the tracks back, and every track is compared
// sample by sample with what it was made from. A thin wrapper around the layer's entry point
// keeps the cue sheet the drive received.

#include "AudioTestSupport.h"
#include "audio/CueBurner.h"
#include "audio/PrepareAudio.h"
#include "audio/Wave.h"
#include "drive/ASPI.h"
#include "drive/PassThrough.h"
#include "tests/OpticalDrive.h"
#include "tests/Tools.h"
#include "vdrive/Config.h"
#include "vdrive/Medium.h"

#include <algorithm>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>

using namespace vemor;
using namespace vemor::test;
namespace vd = vemor::vdrive;

namespace {

// What went to the drive through the layer.
struct Wire {
    std::mutex lock;
    SendASPI32CommandFn send = nullptr;
    std::vector<std::uint8_t> cueSheet;
    std::vector<std::uint8_t> opcodes;
    std::uint8_t busyOp = 0; // commands of this operation code are answered with BUSY ...
    int busyCount = 0;       // ... this many times
} wire;

std::uint32_t RecordingSend(void* srb) {
    auto* exec = static_cast<SRB_ExecSCSICmd*>(srb);
    if (exec->SRB_Cmd == SC_EXEC_SCSI_CMD) {
        std::lock_guard<std::mutex> g(wire.lock);
        wire.opcodes.push_back(exec->CDBByte[0]);
        if (exec->CDBByte[0] == 0x5D) {
            const auto* data = static_cast<const std::uint8_t*>(exec->SRB_BufPointer);
            wire.cueSheet.assign(data, data + exec->SRB_BufLen);
        }
        if (exec->CDBByte[0] == wire.busyOp && wire.busyCount > 0) {
            --wire.busyCount;
            exec->SRB_HaStat = 0;
            exec->SRB_TargStat = 0x08;
            exec->SRB_Status = SS_ERR;
            return SS_ERR;
        }
    }
    return wire.send(srb);
}

class AudioBurn : public ::testing::Test {
protected:
    test::VirtualRecorderOnly onlyRecorder;
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", dir.path().c_str()};
    ScopedEnv vdriveDir{"VEMOR_VDRIVE_DIR", (dir / "vd").c_str()};
    std::string bin;
    void* layer = nullptr;
    std::unique_ptr<TCueBurner> burner;

    std::mutex doneLock;
    std::condition_variable doneChanged;
    std::vector<std::string> done; // every OnWriteDone, in order
    std::vector<std::string> debug;

    void SetUp() override {
        const char* b = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(b, nullptr) << "the test runs from ctest, which names the program folder";
        bin = b;
        wire.cueSheet.clear();
        wire.opcodes.clear();
        wire.busyCount = 0;
    }
    void TearDown() override {
        burner.reset();
        ShutdownASPILayer();
        if (layer)
            ::dlclose(layer);
    }

    // One recorder with a blank disc of `kind`, reached through the recording wrapper.
    // `capacity` in blocks; 0 for the kind's own.
    void Open(vd::MediumKind kind = vd::MediumKind::CDR, const vd::FaultConfig& faults = {},
              std::int32_t capacity = 0) {
        vd::DriveConfig drive;
        drive.faults = faults;
        std::string error;
        ASSERT_TRUE(vd::SaveConfig(dir / "vd", {drive}, error)) << error;
        vd::DiscStore store(dir / "vd/vdrive0");
        std::filesystem::create_directories(store.Folder());
        ASSERT_TRUE(store.Save(vd::Medium::Blank(kind, capacity), error)) << error;

        layer = ::dlopen((bin + "/libwnaspi32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(layer, nullptr) << ::dlerror();
        wire.send = reinterpret_cast<SendASPI32CommandFn>(::dlsym(layer, "SendASPI32Command"));
        auto info = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(layer, "GetASPI32SupportInfo"));
        ASSERT_TRUE(wire.send && info);
        UseASPIEntryPoints(RecordingSend, info, ASPILayerName);

        burner = std::make_unique<TCueBurner>();
        // Waits for the drive pass quickly; the recorder itself never keeps anyone waiting long.
        burner->SleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); };
        burner->OnWriteDone = [this](void* sender, const std::string& error) {
            EXPECT_EQ(sender, burner.get());
            std::lock_guard<std::mutex> g(doneLock);
            done.push_back(error);
            doneChanged.notify_all();
        };
        burner->OnDebugMessage = [this](void*, const std::string& msg, std::uint8_t type) {
            if (type == 4)
                debug.push_back(msg);
        };
        ASSERT_FALSE(burner->DeviceList.empty());
        burner->SelectDevice(burner->DeviceList.front());
        ASSERT_NE(burner->HostAdapter, NoAddress);
    }

    // Starts the burn and waits for its end; the texts of every OnWriteDone raised.
    std::vector<std::string> Burn() {
        {
            std::lock_guard<std::mutex> g(wire.lock);
            wire.opcodes.clear(); // only the burn's own commands
        }
        const bool started = burner->BurnTracks();
        burner->WaitForWriteEnd();
        std::lock_guard<std::mutex> g(doneLock);
        EXPECT_EQ(started, done.size() == 1 && done[0].empty())
            << "a started burn succeeds here, a refused one not";
        return done;
    }

    void AddSongs(const std::vector<std::string>& files) {
        burner->ClearTracks();
        for (const auto& f : files) {
            ASSERT_TRUE(burner->AddFile(f, ftWave)) << f << ": " << burner->FileError();
            ASSERT_TRUE(burner->AddTrack(ttAudio));
            ASSERT_TRUE(burner->AddIndex(0, 0, 0));
            ASSERT_TRUE(burner->SetPregap(150));
        }
    }

    // Ends the burner and the layer, so that the next Open starts from a fresh recorder.
    void Close() {
        burner.reset();
        ShutdownASPILayer();
        if (layer)
            ::dlclose(layer);
        layer = nullptr;
        std::lock_guard<std::mutex> g(doneLock);
        done.clear();
        debug.clear();
    }

    vd::Medium Disc() {
        std::string error;
        auto m = vd::DiscStore(dir / "vd/vdrive0").Load(error);
        EXPECT_TRUE(m) << error;
        return m ? *m : vd::Medium{};
    }

    // The tracks as vemor-vdisc exports them, each from its index 1 to its end.
    std::vector<std::vector<std::int16_t>> Exported() {
        const std::string out = dir / "export";
        std::filesystem::remove_all(out);
        EXPECT_EQ(Shell("'" + bin + "/vemor-vdisc' export-audio vdrive0 '" + out + "'"), 0);
        std::vector<std::vector<std::int16_t>> tracks;
        for (int n = 1; std::filesystem::exists(out + "/track0" + std::to_string(n) + ".wav"); ++n)
            tracks.push_back(SoxSamples(out + "/track0" + std::to_string(n) + ".wav", dir / "t.raw"));
        return tracks;
    }

    // A source's samples as the disc must hold them: the last frame filled up with silence.
    std::vector<std::int16_t> OnDisc(const std::string& wave) {
        auto s = SoxSamples(wave, dir / "s.raw");
        s.resize((s.size() + 1175) / 1176 * 1176, 0);
        return s;
    }
};

// The commands that shape a burn, in the order the drive received them: SET CD SPEED, MODE SELECT,
// WRITE (a run of them counted once), SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, SEND CUE SHEET and
// PREVENT/ALLOW MEDIUM REMOVAL.
std::vector<std::uint8_t> BurnCommands() {
    std::lock_guard<std::mutex> g(wire.lock);
    std::vector<std::uint8_t> shape;
    for (const std::uint8_t op : wire.opcodes) {
        const bool counted =
            op == 0xBB || op == 0x55 || op == 0x2A || op == 0x35 || op == 0x5B || op == 0x5D || op == 0x1E;
        if (counted && !(op == 0x2A && !shape.empty() && shape.back() == 0x2A))
            shape.push_back(op);
    }
    return shape;
}

// The table of contents of an exported disc image as libcdio's cd-info reads it: the LSN of every
// track, then the lead-out's.
std::vector<std::int32_t> CdInfoToc(const std::string& cue) {
    std::vector<std::int32_t> lsns;
    FILE* p = ::popen(
        ("cd-info --no-header --no-device-info --no-analyze --cue-file '" + cue + "' 2>/dev/null").c_str(),
        "r");
    if (!p)
        return lsns;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        unsigned number = 0, m = 0, s = 0, f = 0;
        int lsn = 0;
        if (std::sscanf(line, " %u: %u:%u:%u %d", &number, &m, &s, &f, &lsn) == 5)
            lsns.push_back(lsn);
    }
    ::pclose(p);
    return lsns;
}

// The same samples as a sox-made WAVE file, behind an 18-byte format chunk.
std::string WithLongFormatChunk(const TempDir& dir, const std::string& wave, const std::string& name) {
    const auto data = ReadBytes(wave, 44);
    std::vector<std::uint8_t> f = ReadBytes(wave, 0, 36);
    f[16] = 18;
    f.push_back(0); // cbSize
    f.push_back(0);
    const std::uint8_t head[] = {'d', 'a', 't', 'a'};
    f.insert(f.end(), std::begin(head), std::end(head));
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    f.insert(f.end(), data.begin(), data.end());
    const auto riff = static_cast<std::uint32_t>(f.size() - 8);
    for (int i = 0; i < 4; ++i)
        f[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    WriteBytes(dir / name, f);
    return dir / name;
}

TEST_F(AudioBurn, TrackAtOnceGivesEveryTrackBackWithThePausesBetween) {
    Open();
    const std::string plain = MakeSweepWave(dir, "plain.wav", 179400, 1);
    const std::string longFmt =
        WithLongFormatChunk(dir, MakeSweepWave(dir, "long-src.wav", 220500, 2), "long.wav");
    const std::string mp3 = MakeMp3(MakeSweepWave(dir, "song.wav", 229388, 3), dir / "song.mp3");
    const TPrepareResult prepared = PrepareAudioFiles({plain, longFmt, mp3});
    ASSERT_TRUE(prepared.Ok());
    std::vector<std::string> files;
    for (const auto& e : prepared.entries)
        files.push_back(e.file);
    AddSongs(files);

    const auto result = Burn();
    ASSERT_EQ(result, std::vector<std::string>{""}) << "one OnWriteDone, without error";
    const std::int64_t frames[] = {(179400 + 587) / 588, 220500 / 588, (229388 + 587) / 588};
    EXPECT_EQ(burner->TotalBytes(), 352800 + (frames[0] + frames[1] + frames[2]) * 2352);
    EXPECT_EQ(burner->BytesWritten(), burner->TotalBytes());
    // Speed, the write parameters of the first track (audio) once; every track written,
    // flushed and followed by the audio parameters; then flush, parameters with the session left
    // open, close the session, the CD settings back, and the tray unlocked.
    EXPECT_EQ(BurnCommands(), (std::vector<std::uint8_t>{0xBB, 0x55, 0x2A, 0x35, 0x55, 0x2A, 0x35, 0x55, 0x2A,
                                                         0x35, 0x55, 0x35, 0x55, 0x5B, 0x55, 0x1E}));

    const auto tracks = Exported();
    ASSERT_EQ(tracks.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(files[k]);
        // The MP3's track holds what the decoder gave; it was compared with lame's own decoder
        // and with the source in the preparation suite.
        EXPECT_TRUE(tracks[k] == OnDisc(files[k])) << "track " << k + 1 << " differs from its source";
    }
    // The table of contents read back by libcdio, and 150 frames of silence before every later
    // track's start.
    const std::int32_t starts[] = {0, static_cast<std::int32_t>(frames[0]) + 150,
                                   static_cast<std::int32_t>(frames[0] + frames[1]) + 300};
    const std::int32_t leadOut = static_cast<std::int32_t>(frames[0] + frames[1] + frames[2]) + 300;
    ASSERT_TRUE(Installed("cd-info"));
    EXPECT_EQ(CdInfoToc(dir / "export/disc.cue"),
              (std::vector<std::int32_t>{starts[0], starts[1], starts[2], leadOut}));
    const auto image = ReadBytes(dir / "export/disc.bin");
    ASSERT_EQ(static_cast<std::int64_t>(image.size()), std::int64_t{leadOut} * 2352);
    for (int k = 1; k < 3; ++k) {
        const auto pause = image.begin() + (starts[k] - 150) * 2352;
        EXPECT_TRUE(std::all_of(pause, pause + 150 * 2352, [](std::uint8_t b) { return b == 0; }))
            << "the pause before track " << k + 1;
    }
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.tracks.size(), 3u);
    std::int32_t expectedStart = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(disc.tracks[k].audio);
        EXPECT_EQ(disc.tracks[k].start, expectedStart);
        EXPECT_EQ(disc.tracks[k].pregap, k == 0 ? 0 : 150)
            << "the drive writes a pause before every later track";
        EXPECT_EQ(disc.tracks[k].recorded, frames[k]);
        expectedStart += static_cast<std::int32_t>(frames[k]) + 150;
    }
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_TRUE(disc.sessions[0].closed);
    EXPECT_EQ(disc.sessions[0].format, 0x00) << "an audio session: CD-DA, not CD-ROM XA";
    EXPECT_FALSE(disc.finalized);
}

TEST_F(AudioBurn, SessionAtOnceSendsThePartsTableAsItsCueSheet) {
    Open();
    const std::vector<std::string> files{MakeSweepWave(dir, "a.wav", 200000, 4),
                                         MakeSweepWave(dir, "b.wav", 588 * 300, 5),
                                         MakeSweepWave(dir, "c.wav", 199999, 6)};
    const std::int64_t frames[] = {(200000 + 587) / 588, 300, (199999 + 587) / 588};
    AddSongs(files);
    burner->WriteMethod = wmSAO;
    ASSERT_EQ(Burn(), std::vector<std::string>{""});

    // Lead-in, track 1 at 00:00:00 and 00:04:00, each later track's pause and start, lead-out.
    auto msf = [](std::int64_t p) {
        return std::vector<std::uint8_t>{std::uint8_t(p / 4500), std::uint8_t(p / 75 % 60),
                                         std::uint8_t(p % 75)};
    };
    std::vector<std::uint8_t> expected{1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0,
                                       0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 4, 0};
    std::int64_t p = 300 + frames[0];
    for (std::uint8_t k = 2; k <= 3; ++k) {
        for (std::uint8_t index : {0, 1}) {
            expected.insert(expected.end(), {1, k, index, 0, 0});
            const auto at = msf(index == 0 ? p : p + 150);
            expected.insert(expected.end(), at.begin(), at.end());
        }
        p += 150 + frames[k - 1];
    }
    expected.insert(expected.end(), {1, 0xAA, 1, 1, 0});
    const auto end = msf(p);
    expected.insert(expected.end(), end.begin(), end.end());
    {
        std::lock_guard<std::mutex> g(wire.lock);
        EXPECT_EQ(wire.cueSheet, expected);
    }
    EXPECT_EQ(burner->TotalBytes(), p * 2352);

    const auto tracks = Exported();
    ASSERT_EQ(tracks.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(tracks[k] == OnDisc(files[k])) << "track " << k + 1 << " differs from its source";
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_EQ(disc.tracks[0].start, 150) << "300 frames of silence before track 1's index 1";
    EXPECT_TRUE(disc.finalized) << "session at once closes the disc, with or without FinalizeDisc";
    // The cue sheet instead of per-track set-up, and no CLOSE TRACK/SESSION: the drive closes the
    // session itself.
    // One page, an audio one, goes before the cue sheet.
    EXPECT_EQ(BurnCommands(), (std::vector<std::uint8_t>{0xBB, 0x55, 0x5D, 0x2A, 0x35, 0x55, 0x1E}));
}

TEST_F(AudioBurn, AFileGoneAtBurnTimeIsNamedBeforeAnythingIsWritten) {
    Open();
    const std::string first = MakeSweepWave(dir, "first.wav", 588 * 300),
                      gone = MakeSweepWave(dir, "gone.wav", 588 * 300);
    AddSongs({first, gone});
    std::filesystem::remove(gone);
    const auto result = Burn();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], "CAN'T OPEN FILE \"" + gone + "\" OR FILE IS IN USES BY OTHER SOFTWARE");
    EXPECT_EQ(burner->CurrentFile(), gone);
    EXPECT_TRUE(Disc().IsBlank());
}

TEST_F(AudioBurn, AFileGoneDuringTheWriteEndsItWithTheTracksSoFarKept) {
    vd::FaultConfig paced;
    paced.writeSpeedKBs = 17640; // 100x: the reader is still inside the first file when it is removed
    Open(vd::MediumKind::CDR, paced);
    // The first file is larger than the cache, so the reader has not reached the second one yet.
    const std::string first = MakeSweepWave(dir, "first.wav", 588 * 3000, 11);
    const std::string gone = MakeSweepWave(dir, "gone.wav", 588 * 300, 12);
    AddSongs({first, gone});
    ASSERT_TRUE(burner->BurnTracks());
    std::filesystem::remove(gone);
    burner->WaitForWriteEnd();
    EXPECT_EQ(done, std::vector<std::string>{"CAN'T OPEN FILE \"" + gone +
                                             "\" OR FILE IS IN USES BY OTHER SOFTWARE"});
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_TRUE(disc.sessions[0].closed) << "the tracks written so far stay readable";
    ASSERT_GE(disc.tracks.size(), 1u);
    EXPECT_GT(disc.tracks[0].recorded, 0);
    EXPECT_LE(disc.tracks[0].recorded, 3000);
}

TEST_F(AudioBurn, AnAbortedBurnStillClosesTheSession) {
    vd::FaultConfig slow;
    slow.writeSpeedKBs = 1764; // 10x: the write takes long enough to be aborted
    Open(vd::MediumKind::CDR, slow);
    AddSongs({MakeSweepWave(dir, "first.wav", 588 * 300, 7), MakeSweepWave(dir, "long.wav", 44100 * 20, 8)});
    ASSERT_TRUE(burner->BurnTracks());
    while (burner->Writing() && burner->BytesWritten() < 352800 + 300 * 2352 + 500000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    burner->AbortWrite();
    burner->WaitForWriteEnd();
    EXPECT_EQ(done, std::vector<std::string>{"OPERATION ABORTED BY USER"});
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_TRUE(disc.sessions[0].closed) << "the tracks written so far stay readable";
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_EQ(disc.tracks[0].recorded, 300);
    EXPECT_LT(disc.tracks[1].recorded, 44100 * 20 / 588);
    {
        std::lock_guard<std::mutex> g(wire.lock);
        EXPECT_NE(std::find(wire.opcodes.begin(), wire.opcodes.end(), 0x5B), wire.opcodes.end())
            << "CLOSE TRACK/SESSION after the abort";
    }
}

TEST_F(AudioBurn, ACompleteDiscIsNotWrittenAgain) {
    for (const auto kind : {vd::MediumKind::CDR, vd::MediumKind::CDRW}) {
        SCOPED_TRACE(vd::InfoOf(kind).name);
        Open(kind);
        AddSongs({MakeSweepWave(dir, "s.wav", 588 * 300, 9)});
        burner->FinalizeDisc = true;
        ASSERT_EQ(Burn(), std::vector<std::string>{""});
        ASSERT_TRUE(Disc().finalized);
        done.clear();
        debug.clear();
        EXPECT_FALSE(burner->BurnTracks());
        std::vector<std::string> expected{">>> DISC IS NOT WRITABLE"};
        std::string reason = "DISC IS NOT WRITABLE";
        if (kind == vd::MediumKind::CDRW) {
            expected.push_back(">>> BUT DISC IS ERASABLE, ERASE IT FIRST");
            reason += ", BUT DISC IS ERASABLE, ERASE IT FIRST";
        }
        EXPECT_EQ(done, std::vector<std::string>{reason}) << "raised before BurnTracks returned";
        EXPECT_EQ(burner->LastError, reason);
        EXPECT_EQ(debug, expected);
        burner.reset();
        ShutdownASPILayer();
        ::dlclose(layer);
        layer = nullptr;
        done.clear();
    }
}

TEST_F(AudioBurn, DriveFailuresEndTheBurnWithTheirText) {
    struct Case {
        const char* name;
        vd::FaultConfig faults;
        std::uint8_t busyOp;
        int busyCount;
        TWriteMethod method;
        const char* error; // the start of OnWriteDone's text
    };
    vd::FaultConfig none, writeFails, noCue;
    writeFails.failWriteLba = 40;
    noCue.refuseCueSheet = true;
    const Case cases[] = {
        {"busy drive: the writer waits and sends the block again", none, 0x2A, 30, wmTAO, ""},
        {"busy at closing: the writer asks again until the session is closed", none, 0x5B, 3, wmTAO, ""},
        {"medium error", writeFails, 0, 0, wmTAO, "WRITER ERROR ["},
        {"cue sheet refused", noCue, 0, 0, wmSAO, "SEND CUE SHEET FAILED"},
    };
    const std::string song = MakeSweepWave(dir, "s.wav", 588 * 300, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(vd::MediumKind::CDR, c.faults);
        AddSongs({song});
        burner->WriteMethod = c.method;
        {
            std::lock_guard<std::mutex> g(wire.lock);
            wire.busyOp = c.busyOp;
            wire.busyCount = c.busyCount;
        }
        burner->BurnTracks();
        burner->WaitForWriteEnd();
        ASSERT_EQ(done.size(), 1u) << "exactly one OnWriteDone";
        EXPECT_EQ(done[0].rfind(c.error, 0), 0u) << done[0];
        if (!*c.error) {
            const auto tracks = Exported();
            ASSERT_EQ(tracks.size(), 1u);
            EXPECT_TRUE(tracks[0] == OnDisc(song)) << "every block arrived once, in its place";
            const vd::Medium disc = Disc();
            EXPECT_TRUE(disc.sessions.size() == 1 && disc.sessions[0].closed);
            std::lock_guard<std::mutex> g(wire.lock);
            EXPECT_EQ(wire.busyCount, 0) << "every BUSY answer was used";
        }
        burner.reset();
        ShutdownASPILayer();
        ::dlclose(layer);
        layer = nullptr;
        done.clear();
    }
}

// A WAVE file of `frames` frames of a sweep; with `sizeField` its data chunk's size field says
// that instead of the true length.
std::string ShapedWave(const TempDir& dir, const std::string& name, long samples,
                       std::int64_t sizeField = -1) {
    const std::string path = dir / name;
    if (samples == 0) {
        const auto header = WaveHeader(2, 44100, 16, 0);
        WriteBytes(path, {header.begin(), header.end()});
        return path;
    }
    MakeSweepWave(dir, name, samples, 13);
    if (sizeField >= 0) {
        auto bytes = ReadBytes(path);
        for (int i = 0; i < 4; ++i)
            bytes[40 + i] = static_cast<std::uint8_t>(sizeField >> (8 * i));
        WriteBytes(path, bytes);
    }
    return path;
}

TEST_F(AudioBurn, TracksShorterThanFourSecondsAreRefusedByNameAndTheDiscStaysBlank) {
    struct Shape {
        const char* name;
        long samples;
        std::int64_t sizeField;
        const char* refusal; // empty: burns
    };
    const Shape shapes[] = {
        {"no samples", 0, -1, "the track holds no samples; a CD track lasts at least 4 seconds"},
        {"data size 0", 588 * 400, 0, "the track holds no samples; a CD track lasts at least 4 seconds"},
        {"1 second", 44100, -1, "the track lasts 1.00 seconds; a CD track lasts at least 4 seconds"},
        {"4 seconds", 588 * 300, -1, ""},
    };
    const std::string good = MakeSweepWave(dir, "good.wav", 588 * 500, 14);
    for (const TWriteMethod method : {wmTAO, wmSAO}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + (method == wmTAO ? ", TAO" : ", SAO"));
            const std::string file =
                ShapedWave(dir, std::string(shape.name) + ".wav", shape.samples, shape.sizeField);
            // The short track among good ones is named all the same.
            const std::vector<std::string> files{good, file, good};
            Open();
            AddSongs(files);
            burner->WriteMethod = method;
            const auto result = Burn();
            if (*shape.refusal) {
                const std::string reason = file + ": " + shape.refusal;
                EXPECT_EQ(result, std::vector<std::string>{reason});
                EXPECT_EQ(burner->LastError, reason);
                EXPECT_TRUE(Disc().IsBlank()) << "nothing was written";
                EXPECT_TRUE(BurnCommands().empty()) << "not even the write parameters were sent";
            } else {
                ASSERT_EQ(result, std::vector<std::string>{""});
                const auto tracks = Exported();
                ASSERT_EQ(tracks.size(), 3u);
                for (std::size_t k = 0; k < 3; ++k)
                    EXPECT_TRUE(tracks[k] == OnDisc(files[k])) << "track " << k + 1;
                EXPECT_EQ(Disc().tracks[1].recorded, 300);
            }
            Close();
        }
    }
}

TEST_F(AudioBurn, TracksLongerThanTheDiscAreRefusedByHowMuchAndAnExactFitBurns) {
    // A disc of 2 minutes. Under track at once the drive writes a 150-frame pause before the
    // second track; under session at once the disc holds 300 frames before the first track's
    // index 1 and a 150-frame pregap before the second.
    constexpr std::int32_t capacity = 9000;
    struct Case {
        TWriteMethod method;
        std::int64_t secondFrames;
        const char* refusal; // empty: burns
    };
    const Case cases[] = {
        {wmTAO, capacity - 4500 - 150, ""},
        {wmTAO, capacity - 4500 - 150 + 4500,
         "the tracks are 1:00 (minutes:seconds) too long for the disc: they take 3:00, 2:00 is free"},
        {wmSAO, capacity - 4500 - 300, ""},
        {wmSAO, capacity - 4500 - 300 + 4501,
         "the tracks are 1:01 (minutes:seconds) too long for the disc: they take 3:01, 2:00 is free"},
    };
    const std::string first = MakeSweepWave(dir, "first.wav", 588 * 4500, 15);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.method == wmTAO ? "TAO, " : "SAO, ") << c.secondFrames);
        const std::string second = MakeSweepWave(dir, "second.wav", 588 * c.secondFrames, 16);
        Open(vd::MediumKind::CDR, {}, capacity);
        AddSongs({first, second});
        burner->WriteMethod = c.method;
        const auto result = Burn();
        if (*c.refusal) {
            EXPECT_EQ(result, std::vector<std::string>{c.refusal});
            EXPECT_EQ(burner->LastError, c.refusal);
            EXPECT_TRUE(Disc().IsBlank());
        } else {
            ASSERT_EQ(result, std::vector<std::string>{""});
            const auto tracks = Exported();
            ASSERT_EQ(tracks.size(), 2u);
            EXPECT_TRUE(tracks[1] == OnDisc(second)) << "the last track is whole";
            const vd::Medium disc = Disc();
            EXPECT_EQ(disc.tracks.back().End(), capacity) << "the disc is full to its last block";
        }
        Close();
    }
}

TEST_F(AudioBurn, ALaterSessionHasTheRoomFromItsOwnStartToTheEnd) {
    // After a first session of 300 frames the next one starts behind its lead-out (6750), the next
    // lead-in (4500) and the first track's pregap (150): 8300 of the 20000 blocks are left.
    Open(vd::MediumKind::CDR, {}, 20000);
    AddSongs({MakeSweepWave(dir, "first.wav", 588 * 300, 18)});
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    done.clear();
    const std::string over = MakeSweepWave(dir, "over.wav", 588 * 8301, 19);
    AddSongs({over});
    EXPECT_EQ(Burn(),
              std::vector<std::string>{"the tracks are 0:01 (minutes:seconds) too long for the disc: they "
                                       "take 1:51, 1:50 is free"});
    EXPECT_EQ(Disc().sessions.size(), 1u);
    done.clear();
    const std::string fits = MakeSweepWave(dir, "fits.wav", 588 * 8300, 19);
    AddSongs({fits});
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    EXPECT_EQ(disc.tracks.back().End(), 20000);
}

TEST_F(AudioBurn, SessionAtOnceOnADiscHoldingASessionIsRefusedBeforeWriting) {
    Open();
    AddSongs({MakeSweepWave(dir, "a.wav", 588 * 300, 17)});
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    ASSERT_FALSE(Disc().finalized) << "track at once without finalizing leaves the disc appendable";
    done.clear();
    burner->WriteMethod = wmSAO;
    const auto result = Burn();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].rfind("session at once writes a whole disc and needs a blank one", 0), 0u)
        << result[0];
    EXPECT_EQ(BurnCommands(), std::vector<std::uint8_t>{}) << "nothing sent that writes";
    const vd::Medium disc = Disc();
    EXPECT_EQ(disc.sessions.size(), 1u);
    EXPECT_EQ(disc.tracks.size(), 1u);
}

TEST(CueBurnerSettings, CacheSizeIsWholeMebibytesOfAtLeastTwo) {
    TCueBurner burner;
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {1000000, 2097152}, {5000000, 4194304}, {4194304, 4194304}, {-1, 2097152}};
    for (const auto& [set, expected] : cases) {
        burner.SetCacheSize(set);
        EXPECT_EQ(burner.CacheSize(), expected) << set;
    }
    EXPECT_EQ(burner.Version(), "1.00.1");
    burner.SetVersion("2.0");
    EXPECT_EQ(burner.Version(), "1.00.1");
}

} // namespace
