// Ondrel in a real DAW: Ardour, driven headless through its Lua session tool. A session at
// 48 kHz gets a stereo track holding a held guitar note, Ondrel is inserted on the track
// from the build tree, its parameters are set by name and the session is exported; each
// export is judged against the dry note as it went in.

#include "support/Fft.h"
#include "support/GuitarScore.h"
#include "support/TestSignals.h"
#include "support/WavReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
namespace fs = std::filesystem;

constexpr double kRate = 48000.0;
constexpr int kRuns = 20;
// Ardour counts positions in "superclock" ticks.
constexpr int64_t kSuperclockRate = 282240000;

// Ardour 7.3's AVX-512F mixing routine (x86_avx512f_mix_buffers_no_gain, used by the export
// channel) walks its buffers up to 64-byte alignment without counting the frames left, so
// for some heap layouts it writes past the end of a 1024-frame buffer and the run dies in
// the allocator; Ardour 8.5 fixed it. ARDOUR_FPU_FLAGS replaces (does not mask) the flags
// Ardour detects, so they are rebuilt here from the CPU, as Ardour's own detection does,
// without the AVX-512F bit: Ardour then mixes with its AVX (or SSE) routines, and never
// with an instruction set this machine lacks.
std::string fpuFlagsWithoutAvx512()
{
    enum : unsigned
    {
        kFlushToZero = 0x1,
        kDenormalsAreZero = 0x2,
        kSse = 0x4,
        kSse2 = 0x8,
        kAvx = 0x10,
        kFma = 0x40
    };
    unsigned flags = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse"))
        flags |= kSse | kFlushToZero;
    if (__builtin_cpu_supports("sse2"))
        flags |= kSse2;
    if (__builtin_cpu_supports("avx"))
        flags |= kAvx;
    if (__builtin_cpu_supports("fma"))
        flags |= kFma;
    // Denormals-are-zero exists when bit 6 of the MXCSR mask that FXSAVE reports is set
    // (a mask of 0 means the default 0xFFBF).
    alignas(16) unsigned char area[512] = {};
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mask = 0;
    std::memcpy(&mask, area + 28, sizeof mask);
    if (mask == 0)
        mask = 0xffbf;
    if ((mask & (1u << 6)) != 0)
        flags |= kDenormalsAreZero;
#endif
    return std::to_string(flags);
}

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A mono 32-bit float WAV.
void writeMonoFloatWav(const fs::path& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * sizeof(float));
    out.write("RIFF", 4);
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(3, 2); // IEEE float
    put(1, 2);
    put(static_cast<uint32_t>(kRate), 4);
    put(static_cast<uint32_t>(kRate) * 4, 4);
    put(4, 2);
    put(32, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// The guitar passage the session plays: a held note of the clean electric guitar with
// silence before and after, one vector per channel.
struct Passage
{
    std::vector<float> left, right;
    double noteStart = 0.0; // seconds into the passage
    double noteEnd = 0.0;
    size_t frames() const { return left.size(); }
};

Passage cutPassage()
{
    const auto score = readGuitarScore(ONDREL_GUITAR_FIXTURES_DIR "/guitar-score.csv");
    const auto note = std::find_if(score.begin(), score.end(),
                                   [](const ScoreNote& n)
                                   { return n.kind == "held" && n.program == 27 && n.note == 48; });
    WavData wav;
    std::string error;
    if (note == score.end() ||
        !WavReader::read(ONDREL_GUITAR_FIXTURES_DIR "/guitar-48000.wav", wav, error) ||
        wav.channels != 2)
    {
        ADD_FAILURE() << "guitar fixture: " << error;
        return {};
    }
    constexpr double kLeadIn = 0.3;
    constexpr double kAfter = 1.0;
    Passage p;
    const auto from = static_cast<size_t>((note->onsetSeconds - kLeadIn) * kRate);
    const auto to = static_cast<size_t>((note->releaseSeconds + kAfter) * kRate);
    for (size_t f = from; f < to; ++f)
    {
        p.left.push_back(wav.samples[2 * f]);
        p.right.push_back(wav.samples[2 * f + 1]);
    }
    p.noteStart = kLeadIn;
    p.noteEnd = kLeadIn + note->releaseSeconds - note->onsetSeconds;
    return p;
}

// Runs the session script through ardour7-lua in the private environment; returns its
// output, and fails the test on a non-zero exit status (a crash included).
std::string runArdour(const std::string& environment, const std::string& arguments, bool& ok)
{
    const std::string command = environment + " " + quoted(ONDREL_ARDOUR_LUA) + " " +
                                quoted(ONDREL_SESSION_SCRIPT) + " " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        ok = false;
        return "cannot start ardour7-lua";
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = pclose(pipe);
    ok = status == 0 && output.find("FAILED") == std::string::npos;
    return output;
}

// What Ardour's import does for a stereo file, written into the saved session (its Lua
// tool has no import call): one mono source per channel in the session's audio folder, a
// whole-file region over both, that region on the track's playlist at the start, without
// fades, and the session range around it.
bool importPassage(const fs::path& sessionDir, const std::string& name, const Passage& passage)
{
    const fs::path audio = sessionDir / "interchange" / sessionDir.filename() / "audiofiles";
    writeMonoFloatWav(audio / "guitar-L.wav", passage.left);
    writeMonoFloatWav(audio / "guitar-R.wav", passage.right);

    const fs::path file = sessionDir / (name + ".ardour");
    std::string xml = readText(file);
    const auto replaceOnce = [&](const std::string& from, const std::string& to)
    {
        const auto at = xml.find(from);
        if (at == std::string::npos)
            return false;
        xml.replace(at, from.size(), to);
        return true;
    };
    const std::string length = "a" + std::to_string(static_cast<int64_t>(passage.frames()) *
                                                    kSuperclockRate / static_cast<int64_t>(kRate));
    const auto region = [&](int id, const std::string& regionName, bool wholeFile)
    {
        return "<Region name=\"" + regionName +
               "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\" "
               "whole-file=\"" +
               (wholeFile ? "1" : "0") +
               "\" import=\"1\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" "
               "right-of-split=\"0\" hidden=\"0\" position-locked=\"0\" valid-transients=\"0\" "
               "start=\"a0\" length=\"" +
               length +
               "@a0\" sync-position=\"a0\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" "
               "stretch=\"1\" shift=\"1\" layering-index=\"0\" tags=\"\" contents=\"0\" "
               "envelope-active=\"0\" default-fade-in=\"0\" default-fade-out=\"0\" "
               "fade-in-active=\"0\" fade-out-active=\"0\" scale-amplitude=\"1\" id=\"" +
               std::to_string(id) +
               "\" type=\"audio\" first-edit=\"nothing\" source-0=\"90001\" source-1=\"90002\" "
               "master-source-0=\"90001\" master-source-1=\"90002\" channels=\"2\"/>";
    };
    bool ok =
        replaceOnce("<Sources/>", "<Sources>\n"
                                  "    <Source name=\"guitar-L.wav\" type=\"audio\" flags=\"\" "
                                  "id=\"90001\" channel=\"0\" origin=\"\" gain=\"1\"/>\n"
                                  "    <Source name=\"guitar-R.wav\" type=\"audio\" flags=\"\" "
                                  "id=\"90002\" channel=\"0\" origin=\"\" gain=\"1\"/>\n"
                                  "  </Sources>") &&
        replaceOnce("<Regions/>",
                    "<Regions>\n    " + region(90003, "guitar", true) + "\n  </Regions>") &&
        replaceOnce("<Locations/>", "<Locations>\n    <Location id=\"90005\" "
                                    "name=\"session\" start=\"a0\" end=\"" +
                                        length +
                                        "\" flags=\"IsSessionRange\" locked=\"0\" "
                                        "timestamp=\"0\" cue=\"0\"/>\n  </Locations>");
    // The track's (empty) playlist.
    const auto playlist = xml.find("<Playlist ");
    const auto close = playlist == std::string::npos ? playlist : xml.find("/>", playlist);
    if (!ok || close == std::string::npos)
        return false;
    xml.replace(close, 2, ">\n      " + region(90004, "guitar.1", false) + "\n    </Playlist>");
    // New objects must get ids above the ones written here.
    const auto counter = xml.find("id-counter=\"");
    if (counter == std::string::npos)
        return false;
    const auto end = xml.find('"', counter + 12);
    xml.replace(counter + 12, end - counter - 12, "100000");
    writeText(file, xml);
    return true;
}

// Hann-windowed level of x[0..n) at one frequency, in dB.
double levelAt(const float* x, size_t n, double frequency)
{
    return 10.0 * std::log10(hannPowerAt(x, n, frequency, kRate) + 1e-30);
}

double rms(const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(n, 1)));
}

struct Export
{
    bool read = false;
    std::vector<float> left, right;
};

Export readExport(const fs::path& folder)
{
    Export e;
    if (!fs::is_directory(folder))
        return e;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav")
        {
            WavData wav;
            std::string error;
            if (!WavReader::read(entry.path().string(), wav, error) || wav.channels != 2 ||
                std::lround(wav.sampleRate) != std::lround(kRate))
                return e;
            for (size_t f = 0; f < wav.frames(); ++f)
            {
                e.left.push_back(wav.samples[2 * f]);
                e.right.push_back(wav.samples[2 * f + 1]);
            }
            e.read = true;
        }
    return e;
}

// The export carries the dry passage unchanged: same length, and what differs is at
// least 80 dB below the passage on each channel.
void expectDry(const Export& e, const Passage& dry)
{
    ASSERT_EQ(e.left.size(), dry.frames());
    for (const auto* pair : {&e.left, &e.right})
    {
        const auto& in = pair == &e.left ? dry.left : dry.right;
        std::vector<float> diff(in.size());
        bool finite = true;
        for (size_t i = 0; i < in.size(); ++i)
        {
            finite = finite && std::isfinite((*pair)[i]);
            diff[i] = (*pair)[i] - in[i];
        }
        EXPECT_TRUE(finite);
        EXPECT_LT(rms(diff.data(), diff.size()), 1e-4 * rms(in.data(), in.size()));
    }
}

// While the note is held, the export has a partial that the dry note does not have at
// that strength (feedback, not the string), on a harmonic of the note's fundamental as
// measured on the dry input, and the export is louder there than the dry note overall.
void expectFeedbackLockedToTheNote(const Export& e, const Passage& dry)
{
    ASSERT_EQ(e.left.size(), dry.frames());
    // The second half of the held note, after the bloom has had time to swell.
    const auto from = static_cast<size_t>((dry.noteStart + 1.2) * kRate);
    const auto to = static_cast<size_t>(dry.noteEnd * kRate);
    const size_t n = to - from;
    std::vector<float> out(n), in(n);
    bool finite = true;
    for (size_t i = 0; i < n; ++i)
    {
        out[i] = 0.5f * (e.left[from + i] + e.right[from + i]);
        in[i] = 0.5f * (dry.left[from + i] + dry.right[from + i]);
        finite = finite && std::isfinite(out[i]);
    }
    EXPECT_TRUE(finite);

    // The note's fundamental: the lowest partial of the dry note within 30 dB of its
    // strongest.
    const auto dryPeaks = spectralPeaks(in.data(), n, kRate, 60.0, 4000.0);
    ASSERT_FALSE(dryPeaks.empty());
    double fundamental = 1e9;
    for (const auto& p : dryPeaks)
        if (p.level > -30.0)
            fundamental = std::min(fundamental, p.frequency);

    const auto outPeaks = spectralPeaks(out.data(), n, kRate, 60.0, 4000.0);
    ASSERT_FALSE(outPeaks.empty());
    const double f = outPeaks.front().frequency;
    const double harmonic = std::max(1.0, std::round(f / fundamental));
    EXPECT_LT(std::fabs(cents(f, harmonic * fundamental)), 20.0)
        << "strongest partial " << f << " Hz, fundamental " << fundamental << " Hz";
    EXPECT_GT(levelAt(out.data(), n, f) - levelAt(in.data(), n, f), 10.0)
        << "at " << f << " Hz the export is not stronger than the dry note";
    EXPECT_GT(rms(out.data(), n), 1.5 * rms(in.data(), n));
}

struct FormatCase
{
    const char* format;
    const char* pluginPath; // folder holding the bundle
    // One setting list per export, as the session script takes them.
    std::vector<std::string> takes;
    std::vector<bool> dryTakes; // which takes must be the dry signal
};

class Ardour : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(Ardour, ExportsTheDryNoteAtMixZeroAndFeedbackLockedToItAtMixOne)
{
    const auto& c = GetParam();
    const std::string pluginPath = fs::canonical(c.pluginPath).string();
    const Passage passage = cutPassage();
    ASSERT_GT(passage.frames(), 0u);

    const fs::path work = fs::path(ONDREL_DAW_WORK_DIR) / c.format;
    fs::remove_all(work);
    const fs::path home = work / "home";
    fs::create_directories(home / ".config" / "ardour7" / "export");
    for (const char* file : {"ondrel-float.format", "ondrel-float.preset"})
        fs::copy_file(fs::path(ONDREL_DAW_SOURCE_DIR) / file,
                      home / ".config" / "ardour7" / "export" / file);

    // A private home and plug-in paths, so that only the build tree's bundle is found and
    // no installed copy or user setting takes part.
    const std::string environment = "env HOME=" + quoted(home.string()) +
                                    " XDG_CONFIG_HOME=" + quoted((home / ".config").string()) +
                                    " XDG_CACHE_HOME=" + quoted((home / ".cache").string()) +
                                    " VST3_PATH=" + quoted(pluginPath) +
                                    " LV2_PATH=" + quoted(pluginPath) +
                                    " ARDOUR_FPU_FLAGS=" + fpuFlagsWithoutAvx512();

    if (std::string(c.format) == "VST3")
    {
        // Ardour's VST3 list comes from its scanner's cache, which the GUI would fill.
        const std::string scan = environment + " LD_LIBRARY_PATH=" + quoted(ONDREL_ARDOUR_LIB_DIR) +
                                 " " + quoted(ONDREL_ARDOUR_LIB_DIR "/ardour-vst3-scanner") +
                                 " -q " + quoted(pluginPath + "/Ondrel.vst3");
        ASSERT_EQ(std::system(scan.c_str()), 0) << scan;
    }

    bool ok = false;
    const fs::path session = work / "session";
    const std::string created =
        runArdour(environment, "create " + quoted(session.string()) + " ondrel", ok);
    ASSERT_TRUE(ok) << created;
    ASSERT_TRUE(importPassage(session, "ondrel", passage));

    std::string takes;
    for (const auto& t : c.takes)
        takes += " " + quoted(t);
    int passed = 0;
    for (int run = 1; run <= kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path exports = work / ("run-" + std::to_string(run));
        const std::string output =
            runArdour(environment,
                      "render " + quoted(session.string()) + " ondrel " + c.format + " " +
                          ONDREL_EXPORT_PRESET + " " + quoted(exports.string()) + takes,
                      ok);
        EXPECT_TRUE(ok) << output;
        if (!ok)
            continue;
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failuresBefore = result->total_part_count();
        for (size_t t = 0; t < c.takes.size(); ++t)
        {
            SCOPED_TRACE(c.takes[t]);
            const Export e = readExport(exports / ("take-" + std::to_string(t + 1)));
            ASSERT_TRUE(e.read) << output;
            if (c.dryTakes[t])
                expectDry(e, passage);
            else
                expectFeedbackLockedToTheNote(e, passage);
        }
        if (result->total_part_count() == failuresBefore)
            ++passed;
        fs::remove_all(exports);
    }
    std::printf("%s: %d of %d Ardour runs passed\n", c.format, passed, kRuns);
}

// Ardour 7.3 reaches a VST3's parameters by name; the LV2 build's parameters are LV2 patch
// properties, which its Lua interface cannot set, so the LV2 runs pick a factory preset by
// name from the host's preset list instead (its mix is between the two extremes).
INSTANTIATE_TEST_SUITE_P(
    Formats, Ardour,
    ::testing::Values(FormatCase{"VST3", ONDREL_VST3_DIR, {"Mix=0", "Mix=1"}, {true, false}},
                      FormatCase{"LV2", ONDREL_LV2_DIR, {"preset=Classic Rock Feedback"}, {false}}),
    [](const ::testing::TestParamInfo<FormatCase>& param) { return param.param.format; });
} // namespace
} // namespace feedback::test
