#include "YinOracle.h"
#include "analysis/YinDetector.h"
#include "support/GuitarTake.h"

#include <gtest/gtest.h>

namespace feedback::test
{
namespace
{
using analysis::YinDetector;

// Detections all along the rendered guitar recordings, a frame apart: attacks,
// held and decaying notes of every string, chords of partials and the silence between
// them. Each must give exactly what the full computation over every lag gives, both where
// the detector stops after the first dip and where it finds none and computes every lag.
TEST(YinDetectorOnGuitar, EveryDetectionGivesExactlyTheResultOfTheFullComputation)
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
        int stoppedEarly = 0;
        int computedAll = 0;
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
            const RawDetection expected = fullRangeDetection(detector);
            ASSERT_EQ(detector.getClarity(), expected.clarity) << "sample " << i;
            ASSERT_EQ(detector.getRawPitch(), expected.pitch) << "sample " << i;
            ++(detector.getCurveEnd() <= detector.getLastNeededLag() ? stoppedEarly : computedAll);
        }
        // Both kinds of detection must be well represented for the comparison to mean much.
        EXPECT_GT(stoppedEarly, 1000);
        EXPECT_GT(computedAll, 200);
    }
}
} // namespace
} // namespace feedback::test
