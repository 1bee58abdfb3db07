#include "analysis/SustainAnalyzer.h"
#include "support/GuitarTake.h"
#include "support/SoakSession.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
// The suite's short version of the soak (bench/SoakRun.cpp runs it for hours).
TEST(Soak, TwoMinutesOfPhrasesSilenceAndBurstsStayHealthy)
{
    const GuitarTake take = loadGuitarTake(48000);
    ASSERT_FALSE(take.empty());
    for (const int block : {128, 441})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        SoakSession session(take, 99u + static_cast<std::uint32_t>(block), block);
        SoakStretch stretch;
        const auto blocks = static_cast<int>(120.0 * take.rate / block);
        for (int b = 0; b < blocks; ++b)
        {
            if (b % (blocks / 5) == 0)
                session.usePreset(settings::kPresets[static_cast<size_t>(b / (blocks / 5))]);
            session.prepareNext();
            session.processNext();
            session.check(stretch);
        }
        EXPECT_EQ(stretch.nonFinite, 0u);
        EXPECT_LE(stretch.largestOutput, 1.5f);
        EXPECT_EQ(stretch.envelopeMismatches, 0u);
        // The running sums stay close to the window, and the steadiness is what an analyser
        // that saw only the last seconds of the envelope gives.
        EXPECT_LT(stretch.largestSumError, 0.05);
        EXPECT_LT(stretch.largestSumOfSquaresError, 0.01);
        EXPECT_LT(stretch.largestSteadinessError, 1e-4f);
        // The performance really took the engine around.
        EXPECT_GT(stretch.blocksInState[static_cast<size_t>(state::FeedbackState::Sustaining)], 0u);
        EXPECT_GT(stretch.blocksInState[static_cast<size_t>(state::FeedbackState::Idle)], 0u);
    }
}

struct Overload
{
    const char* name;
    float level; // envelope values of the passage are drawn from (0.2, 1) times this
};

// A quiet, perfectly steady note after a loud, uneven passage: the window then holds only
// the note, so its spread is 0 and the steadiness must climb back to 1. Residue of the
// passage left in the running sums would show as spread and hold it down.
TEST(WindowSums, ALoudPassageLeavesNoResidueInTheWindow)
{
    const Overload overloads[] = {{"full scale", 1.0f},
                                  {"ten times full scale", 10.0f},
                                  {"a million", 1.0e6f},
                                  {"near the float limit", 3.0e38f}};
    constexpr int kWindow = analysis::SustainAnalyzer::kWindowSize;
    for (const auto& overload : overloads)
        for (const float quietLevel : {0.003f, 0.01f, 0.05f})
        {
            SCOPED_TRACE(std::string(overload.name) + ", then a steady " +
                         std::to_string(quietLevel));
            analysis::SustainAnalyzer analyzer;
            analyzer.prepare(48000.0);
            std::deque<float> window(kWindow, 0.0f);
            const auto push = [&](float e)
            {
                analyzer.process(e);
                window.pop_front();
                window.push_back(e);
            };
            TestRandom random(12345u);
            for (int i = 0; i < 40 * kWindow; ++i)
            {
                const float draw = 0.2f + 0.8f * static_cast<float>(random.draw24()) / 16777216.0f;
                push(overload.level * draw);
            }
            for (int i = 0; i < 6 * kWindow; ++i)
                push(quietLevel);

            double sum = 0.0;
            double sumOfSquares = 0.0;
            for (const float e : window)
            {
                sum += e;
                sumOfSquares += static_cast<double>(e) * e;
            }
            EXPECT_NEAR(analyzer.getSum(), sum, 1e-4 * sum);
            EXPECT_NEAR(analyzer.getSumOfSquares(), sumOfSquares, 1e-4 * sumOfSquares);
            EXPECT_GT(analyzer.getSteadiness(), 0.95f);
        }
}
} // namespace
} // namespace feedback::test
