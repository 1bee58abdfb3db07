/*
 * Turns the bytes of a WAV file into float samples. Reading loads the whole file, then walks its
 * chunks from byte 12 until it meets the data chunk. The fmt chunk must come before that, since it
 * sets the channel count, sample rate and encoding that decoding works from. A step that fails
 * writes its reason and returns false. Samples stay interleaved, and the mono mix is worked out
 * from them on request.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace feedback::test
{
// A decoded WAV file: interleaved samples scaled to full scale 1.0.
struct WavData
{
    double sampleRate = 0.0;
    int channels = 0;
    std::vector<float> samples;

    // Counts whole frames, one sample per channel in each, so 6 samples in 2 channels are 3
    // frames. A default object has no channels and gives 0 instead of dividing by zero.
    size_t frames() const
    {
        return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0;
    }

    // The channels averaged, as the processor's mono sum does.
    std::vector<float> mono() const
    {
        std::vector<float> out(frames());
        const float scale = 1.0f / static_cast<float>(channels);
        for (size_t f = 0; f < out.size(); ++f)
        {
            // Channel c of frame f sits at f * channels + c. A stereo frame of 0.5 and -0.25 sums
            // to 0.25 and comes out as 0.125.
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            out[f] = channels == 1 ? sum : sum * scale;
        }
        return out;
    }
};

// Minimal RIFF/WAVE reader without dependencies: PCM of 16, 24 or 32 bits and 32-bit
// float (also in WAVE_FORMAT_EXTENSIBLE), any channel count. Returns false on anything
// else, with a reason in error.
class WavReader
{
public:
    static bool read(const std::string& path, WavData& out, std::string& error)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return fail(error, "cannot open " + path);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        return parse(bytes, out, error);
    }

    // A wrong header leaves out untouched. Past that check it is reset, so a later failure can
    // leave the rate and channel count of the fmt chunk there, but no samples.
    static bool parse(const std::vector<uint8_t>& bytes, WavData& out, std::string& error)
    {
        if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
            std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
            return fail(error, "not a RIFF/WAVE file");

        int format = 0;
        int bits = 0;
        out = WavData{};
        size_t pos = 12;
        bool haveFormat = false;
        // A chunk header takes 8 bytes, so a shorter tail is ignored. A 16-byte fmt chunk at 12
        // has its body at 20 and the next header at 36.
        while (pos + 8 <= bytes.size())
        {
            const uint32_t size = le(bytes, pos + 4, 4);
            const size_t body = pos + 8;
            // This must come before the body is read, because le and decode do not check their
            // indices.
            if (body + size > bytes.size())
                return fail(error, "truncated chunk");
            if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0)
            {
                if (size < 16)
                    return fail(error, "short fmt chunk");
                format = static_cast<int>(le(bytes, body, 2));
                out.channels = static_cast<int>(le(bytes, body + 2, 2));
                out.sampleRate = static_cast<double>(le(bytes, body + 4, 4));
                bits = static_cast<int>(le(bytes, body + 14, 2));
                // The extensible format keeps the real encoding in bytes 24 and 25 of the body,
                // hence the minimum of 26.
                if (format == 0xfffe && size >= 26)
                    format = static_cast<int>(le(bytes, body + 24, 2)); // sub-format GUID
                haveFormat = true;
            }
            else if (std::memcmp(bytes.data() + pos, "data", 4) == 0)
            {
                if (!haveFormat)
                    return fail(error, "data before fmt");
                return decode(bytes, body, size, format, bits, out, error);
            }
            pos = body + size + (size & 1u); // chunks are padded to even sizes
        }
        return fail(error, "no data chunk");
    }

private:
    static bool fail(std::string& error, const std::string& reason)
    {
        error = reason;
        return false;
    }

    // Little-endian: the last byte goes in first and ends up highest, so the bytes 34 12 give
    // 0x1234. At most 4 bytes fit the result.
    static uint32_t le(const std::vector<uint8_t>& b, size_t at, int count)
    {
        uint32_t v = 0;
        for (int i = count - 1; i >= 0; --i)
            v = (v << 8) | b[at + static_cast<size_t>(i)];
        return v;
    }

    static bool decode(const std::vector<uint8_t>& b, size_t at, uint32_t size, int format,
                       int bits, WavData& out, std::string& error)
    {
        if (out.channels < 1)
            return fail(error, "no channels");
        const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
        const bool ieee = format == 3 && bits == 32;
        if (!pcm && !ieee)
            return fail(error, "unsupported encoding " + std::to_string(format) + "/" +
                                   std::to_string(bits));
        const size_t width = static_cast<size_t>(bits / 8);
        // The integer divisions drop an incomplete last frame: 10 bytes of 16-bit stereo are 5
        // samples, cut to 2 frames, so 4 samples.
        const size_t count =
            size / width / static_cast<size_t>(out.channels) * static_cast<size_t>(out.channels);
        out.samples.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t raw = le(b, at + i * width, static_cast<int>(width));
            float v = 0.0f;
            if (ieee)
                std::memcpy(&v, &raw, sizeof v);
            else
            {
                // Sign-extend from the sample width, then scale by the full-scale value.
                const int shift = 32 - bits;
                // For 24 bits the shift is 8: 0xFFFFFF becomes 0xFFFFFF00 and shifts back to -1,
                // which scales to -1/8388608. The lowest value gives exactly -1.0, the highest
                // just under 1.0.
                const auto value = static_cast<int32_t>(raw << shift) >> shift;
                v = static_cast<float>(static_cast<double>(value) /
                                       static_cast<double>(1u << (bits - 1)));
            }
            out.samples[i] = v;
        }
        return true;
    }
};
} // namespace feedback::test
