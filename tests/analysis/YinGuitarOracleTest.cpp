#include "YinOracle.h"
#include "analysis/YinDetector.h"
#include "support/GuitarTake.h"

#include <gtest/gtest.h>

#include <cmath>

namespace feedback::test
{
namespace
{
using analysis::YinDetector;

// Detections all along the rendered guitar recordings, a frame apart: attacks, held and
// decaying notes of every string, chords of partials and the silence between them. Each
// must give what YIN's direct sum in double precision gives on the same frame: the same
// verdict, the pitch within a twentieth of a cent and the clarity within 0.01, and within
// 1e-4 at all but one detection in 200 (frames of low clarity, whose running sum is small
// beside the frame's energy, keep a little of the transforms' rounding).
TEST(YinDetectorOnGuitar, EveryDetectionGivesTheResultOfTheDirectSum)
{
    for (const int rate : {44100, 48000, 96000})
    {
        SCOPED_TRACE(rate);
        const GuitarTake take = loadGuitarTake(rate);
        ASSERT_FALSE(take.empty()) << "the guitar fixtures are missing";
        YinDetector detector;
        detector.prepare(rate);
        const size_t hop =
            size_t{YinDetector::kFrameSize} * static_cast<size_t>(detector.getDecimation());
        int coarse = 0;
        int pitched = 0;
        int unpitched = 0;
        for (size_t i = 0; i < take.mono.size(); ++i)
        {
            detector.pushSample(take.mono[i]);
            if ((i + 1) % hop != 0)
                continue;
            detector.beginDetect();
            int calls = 1;
            while (!detector.step(100))
                ++calls;
            ASSERT_EQ(calls, 11);
            const RawDetection expected = directDetection(detector);
            ASSERT_NEAR(detector.getClarity(), expected.clarity, 0.01) << "sample " << i;
            coarse += std::abs(detector.getClarity() - expected.clarity) > 1e-4 ? 1 : 0;
            ASSERT_EQ(detector.getRawPitch().has_value(), expected.pitch.has_value())
                << "sample " << i;
            if (expected.pitch)
            {
                ASSERT_NEAR(1200.0 * std::log2(*detector.getRawPitch() / *expected.pitch), 0.0,
                            0.05)
                    << "sample " << i;
            }
            ++(expected.pitch ? pitched : unpitched);
        }
        EXPECT_LE(coarse, (pitched + unpitched) / 200);
        // Both kinds of detection must be well represented for the comparison to mean much.
        EXPECT_GT(pitched, 1000);
        EXPECT_GT(unpitched, 100);
    }
}
} // namespace
} // namespace feedback::test
