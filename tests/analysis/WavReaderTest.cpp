/*
 * Builds small WAV files byte by byte in memory, passes them to WavReader::parse and compares the
 * decoded samples with values worked out by hand. wavFile assembles the chunks from put and
 * putTag, so a test states just the format, the raw sample words and the floats they should
 * become. The parameterised test covers the encodings in stereo, and the plain tests cover mixing
 * to mono and input that must be refused.
 */
#include "support/WavReader.h"
#include "base/FloatBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
// Writes the lowest byte first, as RIFF requires: 0x4000 in 2 bytes becomes 00 40. Bits above the
// requested width are dropped, and bytes must not exceed 4, since a shift of 32 or more on a
// uint32_t is undefined.
void put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xffu));
}

// Copies exactly four characters without the terminator, so tag must have at least four; "fmt "
// needs its trailing space.
void putTag(std::vector<uint8_t>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// A WAV file in memory: format tag 1 (PCM), 3 (float) or 0xfffe (extensible with that
// sub-format), an optional odd-sized chunk before the data, and the raw sample words.
std::vector<uint8_t> wavFile(int format, int subFormat, int channels, int bits, double rate,
                             const std::vector<uint32_t>& words, bool oddChunk = false)
{
    std::vector<uint8_t> fmt;
    put(fmt, static_cast<uint32_t>(format), 2);
    put(fmt, static_cast<uint32_t>(channels), 2);
    put(fmt, static_cast<uint32_t>(rate), 4);
    put(fmt, static_cast<uint32_t>(rate * channels * bits / 8), 4);
    put(fmt, static_cast<uint32_t>(channels * bits / 8), 2);
    put(fmt, static_cast<uint32_t>(bits), 2);
    if (format == 0xfffe)
    {
        // The extension's size covers what follows it: 2 + 4 + 2 + 14 = 22 bytes.
        put(fmt, 22, 2);
        put(fmt, static_cast<uint32_t>(bits), 2);
        put(fmt, 0, 4);
        put(fmt, static_cast<uint32_t>(subFormat), 2);
        fmt.insert(fmt.end(), 14, 0); // rest of the GUID
    }
    std::vector<uint8_t> body;
    putTag(body, "WAVE");
    putTag(body, "fmt ");
    put(body, static_cast<uint32_t>(fmt.size()), 4);
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (oddChunk)
    {
        putTag(body, "LIST");
        // The size leaves out the pad byte, so a reader that advances by 3 instead of 4 would look
        // for the data tag one byte early.
        put(body, 3, 4);
        body.insert(body.end(), {'a', 'b', 'c', 0}); // three bytes and the pad byte
    }
    putTag(body, "data");
    put(body, static_cast<uint32_t>(words.size() * static_cast<size_t>(bits / 8)), 4);
    for (uint32_t w : words)
        put(body, w, bits / 8);
    std::vector<uint8_t> file;
    putTag(file, "RIFF");
    // Counts everything after this field, from the WAVE tag on, so it is 8 less than the whole
    // file's length.
    put(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

struct FormatCase
{
    const char* name;
    int format;
    int subFormat;
    int bits;
    // Raw bit patterns, interleaved left then right; expected follows the same order.
    std::vector<uint32_t> words;
    std::vector<float> expected;
    bool oddChunk;
};

class WavFormats : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(WavFormats, DecodesToFullScaleFloats)
{
    const auto& c = GetParam();
    WavData wav;
    std::string error;
    ASSERT_TRUE(WavReader::parse(
        wavFile(c.format, c.subFormat, 2, c.bits, 48000.0, c.words, c.oddChunk), wav, error))
        << error;
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000.0);
    // Must stop the test on a mismatch, because the loop indexes both vectors by the expected
    // size.
    ASSERT_EQ(wav.samples.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_FLOAT_EQ(wav.samples[i], c.expected[i]) << i;
}

// Integers scale by half their range: 0xc000 is -16384, and -16384 / 32768 = -0.5. Float samples
// pass unscaled, so -1.5 is not clamped.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WavFormats,
    ::testing::Values(
        FormatCase{"Pcm16",
                   1,
                   0,
                   16,
                   {0x4000, 0xc000, 0x7fff, 0x8000},
                   {0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f},
                   false},
        FormatCase{"Pcm24",
                   1,
                   0,
                   24,
                   {0x200000, 0xe00000, 0x000001, 0xffffff},
                   {0.25f, -0.25f, 1.0f / 8388608.0f, -1.0f / 8388608.0f},
                   false},
        FormatCase{"Pcm32",
                   1,
                   0,
                   32,
                   {0x40000000u, 0xc0000000u, 0x80000000u, 0u},
                   {0.5f, -0.5f, -1.0f, 0.0f},
                   false},
        FormatCase{"Float32",
                   3,
                   0,
                   32,
                   {bitsOf(0.125f), bitsOf(-1.5f), bitsOf(0.0f), bitsOf(1.0f)},
                   {0.125f, -1.5f, 0.0f, 1.0f},
                   false},
        FormatCase{"ExtensibleFloat",
                   0xfffe,
                   3,
                   32,
                   {bitsOf(0.75f), bitsOf(-0.25f)},
                   {0.75f, -0.25f},
                   false},
        FormatCase{"ExtensiblePcm16", 0xfffe, 1, 16, {0x2000, 0xe000}, {0.25f, -0.25f}, false},
        FormatCase{"OddChunkBeforeData", 1, 0, 16, {0x4000, 0xc000}, {0.5f, -0.5f}, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(WavReader, MonoIsTheAverageOfTheChannels)
{
    WavData wav;
    std::string error;
    ASSERT_TRUE(WavReader::parse(wavFile(1, 0, 2, 16, 44100.0, {0x4000, 0x0000, 0xc000, 0xc000}),
                                 wav, error));
    EXPECT_EQ(wav.frames(), 2u);
    // The first frame gives (0.5 + 0) / 2 = 0.25, the second (-0.5 - 0.5) / 2 = -0.5.
    EXPECT_EQ(wav.mono(), (std::vector<float>{0.25f, -0.5f}));

    // Reuses wav, so samples left from the stereo parse would show up in the result.
    ASSERT_TRUE(WavReader::parse(wavFile(1, 0, 1, 16, 44100.0, {0x4000, 0xc000}), wav, error));
    EXPECT_EQ(wav.mono(), (std::vector<float>{0.5f, -0.5f}));
}

TEST(WavReader, RefusesWhatItCannotDecode)
{
    WavData wav;
    std::string error;
    EXPECT_FALSE(WavReader::parse({'R', 'I', 'F', 'F'}, wav, error));
    EXPECT_FALSE(WavReader::parse(wavFile(1, 0, 2, 8, 44100.0, {0x80, 0x80}), wav, error));
    EXPECT_NE(error.find("unsupported"), std::string::npos);
    // No words are given, because put cannot write an 8-byte sample.
    EXPECT_FALSE(WavReader::parse(wavFile(3, 0, 2, 64, 44100.0, {}), wav, error));

    auto truncated = wavFile(1, 0, 2, 16, 44100.0, {1, 2, 3, 4});
    // Leaves 5 of the 8 data bytes while the chunk header still announces 8.
    truncated.resize(truncated.size() - 3);
    EXPECT_FALSE(WavReader::parse(truncated, wav, error));
    EXPECT_FALSE(WavReader::read("/nonexistent/file.wav", wav, error));
}
} // namespace
} // namespace feedback::test
