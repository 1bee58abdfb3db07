// A long run of the engine offline at 48 kHz: looping guitar phrases with held notes,
// digital silence and loud bursts, the factory presets switched every ten simulated
// minutes. One line per simulated hour: the cost per block (mean, median, worst), the
// output's health and how far the envelope window's running sums have drifted from sums
// recomputed from the window, the largest errors of the sums, the largest difference of
// the steadiness from a fresh analyser's that saw only the latest stretch of the envelope,
// and the blocks whose envelope differs from the recomputation's (always 0: it sees the same
// input).
//
// Usage: ondrel-soak [hours] [block-size]   (defaults: 24 hours, 128 samples)

#include "support/SoakSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    using Clock = std::chrono::steady_clock;
    const double hours = argc > 1 ? std::atof(argv[1]) : 24.0;
    const int block = argc > 2 ? std::max(1, std::atoi(argv[2])) : 128;

    const auto take = feedback::test::loadGuitarTake(48000);
    if (take.empty())
    {
        std::fprintf(stderr, "cannot read the guitar fixtures\n");
        return 1;
    }
    feedback::test::SoakSession session(take, 20261220u, block);
    const auto blocksPerHour = static_cast<std::uint64_t>(3600.0 * take.rate / block);
    const auto blocksPerPreset = blocksPerHour / 6;
    const auto totalBlocks = static_cast<std::uint64_t>(hours * static_cast<double>(blocksPerHour));

    std::printf("%.2f simulated hours at %.0f Hz, blocks of %d, mono in, stereo out\n\n", hours,
                take.rate, block);
    std::printf("%5s %9s %9s %9s %9s %7s %10s %10s %10s %5s %6s %6s\n", "hour", "mean us",
                "median us", "worst us", "nonfinite", "max |y|", "sum err", "sumsq err",
                "steady err", "env!=", "sust %", "idle %");
    std::vector<double> times;
    times.reserve(static_cast<size_t>(blocksPerHour));
    feedback::test::SoakStretch stretch;
    bool healthy = true;
    for (std::uint64_t b = 0; b < totalBlocks; ++b)
    {
        if (b % blocksPerPreset == 0)
            session.usePreset(feedback::settings::kPresets[(b / blocksPerPreset) % 5]);
        session.prepareNext();
        const auto start = Clock::now();
        session.processNext();
        const auto stop = Clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        session.check(stretch);

        if ((b + 1) % blocksPerHour != 0 && b + 1 != totalBlocks)
            continue;
        double total = 0.0;
        for (const double t : times)
            total += t;
        const double worst = *std::max_element(times.begin(), times.end());
        std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2),
                         times.end());
        const auto share = [&](size_t state)
        {
            return 100.0 * static_cast<double>(stretch.blocksInState[state]) /
                   static_cast<double>(stretch.blocks);
        };
        std::printf(
            "%5.2f %9.2f %9.2f %9.1f %9llu %7.3f %10.3g %10.3g %10.3g %5llu %6.1f %6.1f\n",
            static_cast<double>(b + 1) / static_cast<double>(blocksPerHour),
            total / static_cast<double>(times.size()), times[times.size() / 2], worst,
            static_cast<unsigned long long>(stretch.nonFinite),
            static_cast<double>(stretch.largestOutput), stretch.largestSumError,
            stretch.largestSumOfSquaresError, static_cast<double>(stretch.largestSteadinessError),
            static_cast<unsigned long long>(stretch.envelopeMismatches), share(4), share(0));
        std::fflush(stdout);
        healthy = healthy && stretch.nonFinite == 0 && stretch.envelopeMismatches == 0 &&
                  stretch.largestOutput <= 1.5f;
        times.clear();
        stretch = {};
    }
    std::printf("\n%s\n", healthy ? "healthy" : "FAULT: non-finite or out-of-range output");
    return healthy ? 0 : 1;
}
