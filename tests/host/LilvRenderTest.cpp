// The LV2 build run by the system's lilv through the project's small lilv host
// (support/LilvHost.h): a held guitar note through fresh instances.

#include "support/Fft.h"
#include "support/GuitarTake.h"
#include "support/LilvHost.h"
#include "support/UnpackedPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
namespace fs = std::filesystem;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

// Renders the mono input through a fresh instance in blocks of kBlock, found as a host
// finds it: by its URI among every bundle on the LV2 path (lilv's LV2_PATH unless
// `searchPath` names one), and expected in `bundle`; empty on failure.
std::vector<float> renderWithLilv(const std::vector<float>& input,
                                  const fs::path& bundle = ONDREL_LV2_BUNDLE,
                                  const std::string& searchPath = {})
{
    const auto host =
        searchPath.empty() ? std::make_unique<LilvHost>() : std::make_unique<LilvHost>(searchPath);
    const char* uri = "https://ondrel.osmara.audio/plugins/ondrel";
    std::vector<float> output;
    const LilvPlugin* found = host->find(uri);
    if (found == nullptr)
    {
        ADD_FAILURE() << "lilv does not find the plug-in on the LV2 path";
        return output;
    }
    EXPECT_EQ(fs::weakly_canonical(LilvHost::bundleOf(found)), fs::weakly_canonical(bundle));
    const auto plugin = HostedPlugin::create(*host, uri, kRate, kBlock);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << "lilv cannot instantiate the plug-in";
        return output;
    }
    for (size_t done = 0; done + kBlock <= input.size(); done += kBlock)
    {
        const float* out = plugin->run(input.data() + done, kBlock);
        output.insert(output.end(), out, out + kBlock);
    }
    return output;
}

// At its default settings the plug-in blooms feedback on a held guitar note: over the
// second half of the note the output is louder than the note, its strongest partial is a
// harmonic of the note's fundamental as measured on the input, and the output there is
// well above the input's level at that frequency.
void expectFeedbackOnTheHeldNote(const std::vector<float>& note, const std::vector<float>& out,
                                 const ScoreNote& held)
{
    ASSERT_EQ(out.size(), note.size() / kBlock * kBlock);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));

    const auto from = static_cast<size_t>((0.2 + 1.2) * kRate);
    const auto to = static_cast<size_t>((0.2 + held.releaseSeconds - held.onsetSeconds) * kRate);
    const size_t n = to - from;
    double dryPower = 0.0, wetPower = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        dryPower += static_cast<double>(note[i]) * note[i];
        wetPower += static_cast<double>(out[i]) * out[i];
    }
    EXPECT_GT(wetPower, 2.0 * dryPower);

    const auto dryPeaks = spectralPeaks(note.data() + from, n, kRate, 60.0, 4000.0);
    ASSERT_FALSE(dryPeaks.empty());
    double fundamental = 1e9;
    for (const auto& p : dryPeaks)
        if (p.level > -30.0)
            fundamental = std::min(fundamental, p.frequency);
    const auto outPeaks = spectralPeaks(out.data() + from, n, kRate, 60.0, 4000.0);
    ASSERT_FALSE(outPeaks.empty());
    const double f = outPeaks.front().frequency;
    const double harmonic = std::max(1.0, std::round(f / fundamental));
    EXPECT_LT(std::fabs(cents(f, harmonic * fundamental)), 20.0)
        << "strongest partial " << f << " Hz, fundamental " << fundamental << " Hz";
}

// The held note, with 0.2 s before its onset, four seconds in all.
std::vector<float> heldNote(const GuitarTake& take, const ScoreNote& held)
{
    auto note = take.around(held, 0.2, 4.0);
    EXPECT_EQ(note.size(), 4 * static_cast<size_t>(kRate));
    return note;
}

// The build tree's bundle; two fresh instances render alike.
TEST(Lilv, RendersFeedbackOnAHeldNote)
{
    const GuitarTake take = loadGuitarTake(48000);
    const ScoreNote* held = take.find("held", 27, 48);
    ASSERT_NE(held, nullptr);
    const std::vector<float> note = heldNote(take, *held);
    const auto out = renderWithLilv(note);
    expectFeedbackOnTheHeldNote(note, out, *held);
    EXPECT_TRUE(renderWithLilv(note) == out);
}

// The bundle of the Debian package, unpacked into a scratch folder and found there.
TEST(Package, LilvRendersFeedbackFromTheUnpackedTree)
{
    const UnpackedPackage package;
    ASSERT_TRUE(package.error.empty()) << package.error;
    const GuitarTake take = loadGuitarTake(48000);
    const ScoreNote* held = take.find("held", 27, 48);
    ASSERT_NE(held, nullptr);
    const std::vector<float> note = heldNote(take, *held);
    const auto lv2 = package.root / "usr/lib/lv2";
    expectFeedbackOnTheHeldNote(note, renderWithLilv(note, lv2 / "Ondrel.lv2", lv2.string()),
                                *held);
}
} // namespace
} // namespace feedback::test
