#include "analysis/YinDetector.h"

#include "base/Avx2Clones.h"
#include "base/FloatBits.h"
#include "base/MathConstants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace feedback::analysis
{
namespace
{
// Keeps the guitar's top octaves while holding the ring's rate, and so the lag count, near
// that of the common 44.1 and 48 kHz hosts.
constexpr double kMaxAnalysisRate = 60000.0;
// Four first-order stages at this corner: flat over the searched pitch range, well down
// at the decimated ring's Nyquist frequency.
constexpr double kAntiAliasHz = 6000.0;
// The lowest pitch searched (Hz): below the guitar's low E, room for lowered tunings.
constexpr double kLowestPitch = 60.0;
// A running difference sum at or below this is a silent or constant frame.
constexpr float kSilence = 1e-20f;
// The first local minimum of the normalised curve under this is the period (YIN's
// absolute threshold): it prefers the fundamental to a deeper dip at a multiple.
constexpr float kThreshold = 0.15f;
// Detections less periodic than this give no pitch.
constexpr float kMinClarity = 0.35f;
// Keeps the parabola's denominator away from zero on a flat triple.
constexpr float kFlatGuard = 1e-9f;
// The symmetric Hann window over the frame: a full period across kFrameSize - 1 steps.
constexpr float kWindowStep = static_cast<float>(kTwoPi / (YinDetector::kFrameSize - 1));
constexpr float kTwoPiF = static_cast<float>(kTwoPi);
// The correlation's transform: the frame and its first half zero-padded, both at once.
constexpr int kFftSize = YinDetector::kFrameSize;
constexpr int kHalf = kFftSize / 2;
// The pieces of a detection in order, each with its weight in the share of a call (about
// its cost in quarters of a microsecond as measured here): the packing, the forward passes,
// the spectrum's product, the inverse passes (on half as many points) and the curve in four
// ranges of lags.
constexpr int kForwardPasses = 6;
constexpr int kInversePasses = 5;
constexpr int kCurveRanges = 4;
constexpr int kPieces = 1 + kForwardPasses + 1 + kInversePasses + kCurveRanges;
constexpr std::array<int, kPieces> kPieceWeights = {1, 2, 3, 2, 2, 2, 1, 2, 2,
                                                    1, 1, 1, 1, 3, 3, 3, 3};
constexpr int kFirstForward = 1;
constexpr int kProduct = kFirstForward + kForwardPasses;
constexpr int kFirstInverse = kProduct + 1;
constexpr int kFirstCurve = kFirstInverse + kInversePasses;
constexpr int kLagsPerRange = YinDetector::kLagCount / kCurveRanges;
// The transforms round the products to a few parts in ten million of the energies.
constexpr double kRounding = 1e-6;
// The inverse transform leaves the products 8 kHalf times too large (see multiplySpectra).
constexpr double kProductScale = 1.0 / (8.0 * kHalf);

// The difference e_0 + e_tau - 2 r(tau) of a lag from its energies and product. What the
// rounding may leave of a difference that is 0 (a constant stretch) is taken as 0: no true
// difference of a lag the search reads lies so far under the energies.
float differenceOf(double first, double shifted, double product) noexcept
{
    const double d = first + shifted - 2.0 * product;
    return static_cast<float>(d > kRounding * (first + shifted) ? d : 0.0);
}

// sums[i] = start + values[0] + ... + values[i] over a range's kLagsPerRange values (sums may
// be values); returns the last. Each row of eight is summed on its own and then set after the
// total of the rows before it: the rows' additions overlap, and only one addition a row waits
// on the row before.
template <typename T>
T runningSums(const T* values, T start, T* sums) noexcept
{
    constexpr int kRow = 8;
    static_assert(kLagsPerRange % kRow == 0, "the rows tile the range");
    T carry = start;
    for (int row = 0; row < kLagsPerRange; row += kRow)
    {
        std::array<T, kRow> partial{};
        T sum = 0;
        for (int k = 0; k < kRow; ++k)
        {
            sum += values[row + k];
            partial[static_cast<size_t>(k)] = sum;
        }
        for (int k = 0; k < kRow; ++k)
            sums[row + k] = carry + partial[static_cast<size_t>(k)];
        carry += sum;
    }
    return carry;
}

// One lag's difference summed directly, in sixteen independent partial sums, a shape the
// compiler turns into packed arithmetic without any reassociation flags.
float directDifference(const float* x, int tau) noexcept
{
    constexpr int kLanes = 16;
    const float* y = x + tau;
    std::array<float, kLanes> acc{};
    for (int j = 0; j < YinDetector::kSumLength; j += kLanes)
        for (int k = 0; k < kLanes; ++k)
        {
            const float d = x[j + k] - y[j + k];
            acc[static_cast<size_t>(k)] += d * d;
        }
    for (size_t width = kLanes / 2; width > 0; width /= 2)
        for (size_t k = 0; k < width; ++k)
            acc[k] += acc[k + width];
    return acc[0];
}
} // namespace

void YinDetector::prepare(double sampleRate) noexcept
{
    decimation = std::max(1, static_cast<int>(std::ceil(sampleRate * (1.0 / kMaxAnalysisRate))));
    analysisRate = sampleRate / decimation;
    decimationCounter = 0;
    antiAliasCoeff = static_cast<float>(-std::expm1(-kTwoPi * kAntiAliasHz / sampleRate));
    antiAliasState.fill(0.0f);

    clarity = 0.0f;
    rawPitch.reset();
    inputRing.fill(0.0f);
    ringWriteIndex = 0;
    zeroWrites = kRingSize;
    frames = {};
    slot = 0;
    spectralSlot = 0;
    detecting = false;
    counted = 0;
    piecesDone = 0;
    difference.fill(0.0f);
    normalizedDifference.fill(0.0f);
    // Lag 0 is not computed; the search at minLag = 1 compares against it.
    normalizedDifference[0] = 1.0f;
    silentCurves = false;

    // Below 1400 Hz of analysis rate the truncated bound would be lag 0, whose neighbour
    // lies outside the normalised curve, so the search starts at lag 1 at the earliest.
    minLag = std::max(1, static_cast<int>(analysisRate / static_cast<double>(kHighestPitch)));
    maxLag = std::min(static_cast<int>(analysisRate / kLowestPitch), kLagCount - 1);

    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * kWindowStep);
}

void YinDetector::pushSamples(const float* x, int n) noexcept
{
    if (n <= 0)
        return;
    if (decimates())
    {
        Run run = begin(n);
        for (int i = 0; i < n; ++i)
            run.next(x[i]);
        end(run);
        return;
    }
    // Undecimated, the ring takes the input as it is: the last kRingSize samples of it.
    keepFrames(n);
    const int count = std::min(n, kRingSize);
    const int start = (ringWriteIndex + (n - count) % kRingSize) % kRingSize;
    const int first = std::min(count, kRingSize - start);
    const float* last = x + (n - count);
    std::copy_n(last, first, inputRing.begin() + start);
    std::copy_n(last + first, count - first, inputRing.begin());
    ringWriteIndex = (start + count) % kRingSize;
    zeroWrites = 0;
}

bool YinDetector::isAtRest() const noexcept
{
    if (decimation < 2)
        return true;
    // Each stage fed zero through the ones before it keeps its value: at 0, or where the
    // flushed tiny step holds it.
    float input = 0.0f;
    for (const float s : antiAliasState)
    {
        if (!sameBits(s + (input - s) * antiAliasCoeff, s))
            return false;
        input = s;
    }
    return true;
}

void YinDetector::skipZeros(int n) noexcept
{
    int writes = n;
    float value = 0.0f;
    if (decimation >= 2)
    {
        const int taken = decimationCounter + n;
        writes = taken / decimation;
        decimationCounter = taken % decimation;
        value = antiAliasState[3];
    }
    keepFrames(writes);
    const bool positiveZero = sameBits(value, 0.0f);
    // A ring of +0 written with +0 stays as it is.
    if (!(positiveZero && zeroWrites == kRingSize))
    {
        const int count = std::min(writes, kRingSize);
        const int first = std::min(count, kRingSize - ringWriteIndex);
        std::fill_n(inputRing.begin() + ringWriteIndex, first, value);
        std::fill_n(inputRing.begin(), count - first, value);
    }
    if (!positiveZero && writes > 0)
        zeroWrites = 0;
    else if (positiveZero)
        zeroWrites = std::min(zeroWrites + writes, kRingSize);
    ringWriteIndex = (ringWriteIndex + writes % kRingSize) % kRingSize;
}

void YinDetector::beginDetect(bool copyWhenWorkedOut) noexcept
{
    // The detection finished last keeps its frame in the other slot.
    slot = 1 - slot;
    spectralSlot = slot;
    detecting = true;
    counted = 0;
    piecesDone = 0;
    Frame& frame = frames[static_cast<size_t>(slot)];
    frame.inRing = false;
    // A ring of +0 gives a frame of +0, which a silent stretch's detections then keep
    // without copying or scanning it again.
    if (zeroWrites >= kFrameSize)
    {
        if (!frame.zero)
            frame.samples.fill(0.0f);
        frame.zero = true;
        frame.silent = true;
        return;
    }
    frame.zero = false;
    frame.ringEnd = ringWriteIndex;
    frame.age = 0;
    if (copyWhenWorkedOut)
        frame.inRing = true;
    else
        copyOut(frame);
}

void YinDetector::copyOut(Frame& frame) noexcept
{
    // Digital silence (every sample +0 or -0) has all differences exactly 0; it need not be
    // computed. The copy ORs the bits as it goes, a loop the compiler vectorises; the sign
    // is masked off once at the end.
    std::uint32_t bits = 0;
    const auto copy = [&bits](const float* from, int n, float* to)
    {
        for (int i = 0; i < n; ++i)
        {
            to[i] = from[i];
            bits |= bitsOf(from[i]);
        }
    };
    const int start = (frame.ringEnd - kFrameSize) & (kRingSize - 1);
    const int first = std::min(kFrameSize, kRingSize - start);
    copy(inputRing.data() + start, first, frame.samples.data());
    copy(inputRing.data(), kFrameSize - first, frame.samples.data() + first);
    frame.silent = (bits & 0x7fffffffu) == 0;
    frame.inRing = false;
}

void YinDetector::keepFrames(int writes) noexcept
{
    for (Frame& frame : frames)
    {
        if (!frame.inRing)
            continue;
        if (frame.age + writes > kRingSize - kFrameSize)
            copyOut(frame);
        else
            frame.age += writes;
    }
}

std::array<float, YinDetector::kFrameSize> YinDetector::getFrame() const noexcept
{
    const Frame& frame = frames[static_cast<size_t>(slot)];
    if (!frame.inRing)
        return frame.samples;
    std::array<float, kFrameSize> samples{};
    const int start = (frame.ringEnd - kFrameSize) & (kRingSize - 1);
    const int first = std::min(kFrameSize, kRingSize - start);
    std::copy_n(inputRing.begin() + start, first, samples.begin());
    std::copy_n(inputRing.begin(), kFrameSize - first, samples.begin() + first);
    return samples;
}

int YinDetector::piecesDue(int lags, int budget) noexcept
{
    int total = 0;
    for (const int w : kPieceWeights)
        total += w;
    // Spread over every call but the finishing one, which picks the period and hands it to
    // the hold's spectral checks.
    const int spread = std::max(kLagCount - 1 - std::max(budget, 1), 1);
    const int share = std::min(lags * total / spread, total);
    int due = 0;
    for (int weight = 0; due < kPieces && weight + kPieceWeights[static_cast<size_t>(due)] <= share;
         ++due)
        weight += kPieceWeights[static_cast<size_t>(due)];
    return lags >= kLagCount - 1 ? kPieces : due;
}

bool YinDetector::step(int budget) noexcept
{
    if (!detecting)
        return false;
    counted = std::min(counted + std::max(budget, 1), kLagCount - 1);
    const int due = piecesDue(counted, budget);
    Frame& frame = frames[static_cast<size_t>(slot)];
    if (frame.inRing)
        copyOut(frame);
    workOut(frame, piecesDone, due);
    piecesDone = due;
    if (counted < kLagCount - 1)
        return false;
    detecting = false;
    finalize(slot);
    return true;
}

bool YinDetector::count(int budget) noexcept
{
    if (!detecting)
        return false;
    counted = std::min(counted + std::max(budget, 1), kLagCount - 1);
    if (counted < kLagCount - 1)
        return false;
    detecting = false;
    return true;
}

void YinDetector::workOutFinished() noexcept
{
    // While a detection runs, the one finished before it froze into the other slot.
    const int finished = detecting ? 1 - slot : slot;
    Frame& frame = frames[static_cast<size_t>(finished)];
    if (frame.inRing)
        copyOut(frame);
    workOut(frame, 0, kPieces);
    finalize(finished);
}

void YinDetector::workOut(const Frame& frame, int done, int to) noexcept
{
    // A silent frame's curve is known; only the last piece writes it.
    if (frame.silent)
    {
        if (to == kPieces && done < kPieces)
            writeSilentCurves();
        return;
    }
    for (int piece = done; piece < to; ++piece)
    {
        if (piece == 0)
        {
            pack(frame);
        }
        else if (piece < kProduct)
        {
            // Pass p reads the buffers pass p - 1 wrote, the packing's for the first.
            const int p = piece - kFirstForward;
            const Spectrum& in = spectra[static_cast<size_t>(p & 1)];
            Spectrum& out = spectra[static_cast<size_t>((p + 1) & 1)];
            fft.pass(kFftSize, p, in.re.data(), in.im.data(), out.re.data(), out.im.data());
        }
        else if (piece == kProduct)
        {
            multiplySpectra();
        }
        else if (piece < kFirstCurve)
        {
            const int p = piece - kFirstInverse;
            const Spectrum& in = spectra[static_cast<size_t>((p + 1) & 1)];
            Spectrum& out = spectra[static_cast<size_t>(p & 1)];
            fft.pass(kHalf, p, in.re.data(), in.im.data(), out.re.data(), out.im.data());
        }
        else
        {
            computeCurve(frame, piece - kFirstCurve);
        }
    }
}

// z = a + i x: the frame x and its first half a, zero beyond, as one complex sequence whose
// transform holds both theirs.
void YinDetector::pack(const Frame& frame) noexcept
{
    Spectrum& z = spectra[0];
    std::copy_n(frame.samples.begin(), kSumLength, z.re.begin());
    std::fill(z.re.begin() + kSumLength, z.re.end(), 0.0f);
    z.im = frame.samples;
}

// With Z the transform of z = a + i x and Z* the conjugate of Z at N - k, 2A = Z + Z* and
// 2X = -i (Z - Z*); the correlation r(tau) = sum_j a_j x_{j+tau} has the transform
// P = conj(A) X, real-valued r, so P is known from its bins k <= N/2. Its inverse is taken on
// N/2 points: with E and O the transforms of r's even and odd samples,
// 2E = P_k + conj(P_{N/2-k}) and 2O = e^(2 pi i k / N) (P_k - conj(P_{N/2-k})), and the
// inverse of E + i O gives r_2m + i r_2m+1. The inverse is a forward transform of the
// conjugate; the factors of two left out make it 8 N/2 times too large. In vectors twice as
// wide where the CPU has AVX2.
ONDREL_AVX2_CLONES void YinDetector::multiplySpectra() noexcept
{
    const Spectrum& z = spectra[kForwardPasses & 1];
    Spectrum& out = spectra[1 - (kForwardPasses & 1)];
    // P, 4 times too large, for k <= N/2: bin 0 pairs with itself, bin k with bin N - k.
    products.re[0] = 4.0f * z.re[0] * z.im[0];
    products.im[0] = 0.0f;
    for (int k = 1; k <= kHalf; ++k)
    {
        const auto i = static_cast<size_t>(k);
        const auto j = static_cast<size_t>(kFftSize - k);
        const float ar = z.re[i] + z.re[j];
        const float ai = z.im[i] - z.im[j];
        const float xr = z.im[i] + z.im[j];
        const float xi = z.re[j] - z.re[i];
        products.re[i] = ar * xr + ai * xi;
        products.im[i] = ar * xi - ai * xr;
    }
    // E + i O, twice as large again, conjugated for the inverse.
    for (int k = 0; k < kHalf; ++k)
    {
        const auto i = static_cast<size_t>(k);
        const auto j = static_cast<size_t>(kHalf - k);
        const float er = products.re[i] + products.re[j];
        const float ei = products.im[i] - products.im[j];
        const float dr = products.re[i] - products.re[j];
        const float di = products.im[i] + products.im[j];
        // e^(2 pi i k / N), the conjugate of the transform's factor.
        const float cr = fft.twiddleReal(k, kFftSize);
        const float ci = -fft.twiddleImag(k, kFftSize);
        const float orr = dr * cr - di * ci;
        const float oi = dr * ci + di * cr;
        out.re[i] = er - oi;
        out.im[i] = -(ei + orr);
    }
}

void YinDetector::writeSilentCurves() noexcept
{
    // Every difference is 0; the search reads nothing of a silent frame.
    if (!silentCurves)
        std::fill(difference.begin() + 1, difference.end(), 0.0f);
    silentCurves = true;
}

// In vectors twice as wide where the CPU has AVX2.
ONDREL_AVX2_CLONES void YinDetector::computeCurve(const Frame& frame, int range) noexcept
{
    silentCurves = false;
    const float* x = frame.samples.data();
    const int lowest = range * kLagsPerRange;
    const auto from = static_cast<size_t>(lowest);
    constexpr auto kLags = static_cast<size_t>(kLagsPerRange);
    const Spectrum& r = spectra[(kInversePasses - 1) & 1];
    // The products r(tau), interleaved in the inverse's real and imaginary parts.
    for (size_t m = from / 2; m < (from + kLags) / 2; ++m)
    {
        lagProducts[2 * m] = r.re[m];
        lagProducts[2 * m + 1] = -r.im[m];
    }
    // The energies of the frame's first half and of the window tau on, in double precision:
    // the difference is what is left of them after the products cancel them. Each window's
    // energy is the one before's with the sample it takes in added and the one it lets go
    // taken away; lag 0's window is the first half itself.
    if (range == 0)
    {
        constexpr size_t kLanes = 8;
        std::array<double, kLanes> lanes{};
        for (size_t j = 0; j < kSumLength; j += kLanes)
            for (size_t k = 0; k < kLanes; ++k)
                lanes[k] += static_cast<double>(x[j + k]) * x[j + k];
        for (size_t width = kLanes / 2; width > 0; width /= 2)
            for (size_t k = 0; k < width; ++k)
                lanes[k] += lanes[k + width];
        curve = {lanes[0], lanes[0], 0.0f};
    }
    std::array<double, kLagsPerRange> energies{};
    for (int i = range == 0 ? 1 : 0; i < kLagsPerRange; ++i)
    {
        const double out = x[lowest + i - 1];
        const double in = x[lowest + i - 1 + kSumLength];
        energies[static_cast<size_t>(i)] = in * in - out * out;
    }
    curve.shiftedEnergy = runningSums(energies.data(), curve.shiftedEnergy, energies.data());
    // The transforms' rounding is a share of the whole frame's energy; a product is at most
    // the geometric mean of its two windows' energies, which keeps a silent window's
    // difference exact and every difference at least 0. Few products pass it: the loop only
    // marks them (in vectors, where a square root on every lag would cost more than the rest
    // of it), and they are bounded after it.
    const double first = curve.firstEnergy;
    std::array<double, kLagsPerRange> pastBound{};
    for (size_t i = 0; i < kLags; ++i)
    {
        const double shifted = energies[i];
        const double product = kProductScale * static_cast<double>(lagProducts[from + i]);
        pastBound[i] = product * product > first * std::max(shifted, 0.0) ? 1.0 : 0.0;
        difference[from + i] = differenceOf(first, shifted, product);
    }
    // Any mark sets a bit.
    std::uint64_t marks = 0;
    for (const double mark : pastBound)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &mark, sizeof bits);
        marks |= bits;
    }
    for (size_t i = 0; marks != 0 && i < kLags; ++i)
        if (pastBound[i] > 0.0)
        {
            const double shifted = energies[i];
            const double limit = std::sqrt(first * std::max(shifted, 0.0));
            const double product = kProductScale * static_cast<double>(lagProducts[from + i]);
            difference[from + i] = differenceOf(first, shifted, std::copysign(limit, product));
        }
    // Lag 0 compares the first half with itself.
    if (range == 0)
        difference[0] = 0.0f;
    curve.running = runningSums(difference.data() + from, curve.running, cumulative.data() + from);
    // Cumulative-mean normalisation. The running sum of differences never falls, so the lags
    // it leaves silent come first; the loop over the rest has no branch and runs in vectors.
    int tau = std::max(lowest, 1);
    const int endLag = lowest + kLagsPerRange;
    for (; tau < endLag && cumulative[static_cast<size_t>(tau)] <= kSilence; ++tau)
        normalizedDifference[static_cast<size_t>(tau)] = 1.0f;
    for (; tau < endLag; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        normalizedDifference[t] = difference[t] * static_cast<float>(tau) / cumulative[t];
    }
}

int YinDetector::refineDip(const Frame& frame, int dip) noexcept
{
    const int from = std::max(dip - 2, 1);
    const int to = std::min(dip + 2, kLagCount - 1);
    // How far the exact differences move the running sum.
    float shift = 0.0f;
    for (int tau = from; tau <= to; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        const float exact = directDifference(frame.samples.data(), tau);
        shift += exact - difference[t];
        difference[t] = exact;
        const float running = cumulative[t] + shift;
        normalizedDifference[t] =
            running > kSilence ? exact * static_cast<float>(tau) / running : 1.0f;
    }
    // The rounding may have put the dip a lag off: the lowest of it and its neighbours,
    // whose own neighbours are summed too, is the one the period is read from.
    const auto d = [this](int tau) { return normalizedDifference[static_cast<size_t>(tau)]; };
    int lowest = dip;
    for (int tau = std::max(dip - 1, minLag); tau <= std::min(dip + 1, maxLag - 1); ++tau)
        if (d(tau) < d(lowest))
            lowest = tau;
    return lowest;
}

std::optional<float> YinDetector::detect() noexcept
{
    beginDetect();
    step(kLagCount);
    return rawPitch;
}

void YinDetector::fail(float withClarity) noexcept
{
    clarity = withClarity;
    rawPitch.reset();
}

void YinDetector::finalize(int frameSlot) noexcept
{
    spectralSlot = frameSlot;
    if (frames[static_cast<size_t>(frameSlot)].silent)
    {
        fail(0.0f);
        return;
    }
    const auto d = [this](int tau) { return normalizedDifference[static_cast<size_t>(tau)]; };
    // A sum of nonnegative differences at or below kSilence is a constant frame.
    float running = 0.0f;
    for (int tau = 1; tau < kLagCount && running <= kSilence; ++tau)
        running += difference[static_cast<size_t>(tau)];
    if (running <= kSilence)
    {
        fail(0.0f);
        return;
    }
    // The first dip under the threshold, else the deepest one if any lies under 1 (not
    // aperiodic).
    int best = -1;
    for (int tau = minLag; tau < maxLag; ++tau)
        if (d(tau) < kThreshold && d(tau) <= d(tau - 1) && d(tau) <= d(tau + 1))
        {
            best = tau;
            break;
        }
    if (best < 0)
        for (int tau = minLag; tau < maxLag; ++tau)
            if (d(tau) < 1.0f && (best < 0 || d(tau) < d(best)))
                best = tau;
    if (best < 0)
    {
        fail(0.0f);
        return;
    }
    best = refineDip(frames[static_cast<size_t>(frameSlot)], best);

    const float periodicity = std::clamp(1.0f - d(best), 0.0f, 1.0f);
    if (periodicity < kMinClarity)
    {
        fail(periodicity);
        return;
    }

    // Lag 0 is not a computed lag: a minimum at lag 1 would be taken as it stands.
    float delta = 0.0f;
    if (best >= 2)
    {
        const float a = d(best - 1);
        const float b = d(best);
        const float c = d(best + 1);
        delta = std::clamp((c - a) / (2.0f * (2.0f * b - a - c) + kFlatGuard), -1.0f, 1.0f);
    }
    const float period = static_cast<float>(best) + delta;
    clarity = periodicity;
    rawPitch = static_cast<float>(analysisRate / static_cast<double>(period));
}

float YinDetector::spectralPower(float frequency) const noexcept
{
    float power = 0.0f;
    spectralPowers(&frequency, 1, &power);
    return power;
}

void YinDetector::spectralPowers(const float* frequencies, int count, float* powers) const noexcept
{
    // The frame's segments run as independent recurrences, whose chains of dependent steps
    // overlap instead of one chain walking the whole frame; the transform's linearity joins
    // them, each segment's term turned by the phase of the samples after it.
    constexpr size_t kSegments = 4;
    constexpr size_t kLength = kFrameSize / kSegments;
    static_assert((kLength & (kLength - 1)) == 0, "the turn is found by squaring");
    const auto rate = static_cast<float>(analysisRate);
    const int n = std::clamp(count, 0, kMaxPowers);
    float coeff[kMaxPowers] = {};
    float s1[kSegments][kMaxPowers] = {};
    float s2[kSegments][kMaxPowers] = {};
    for (int k = 0; k < n; ++k)
        coeff[k] = 2.0f * std::cos(kTwoPiF * frequencies[k] / rate);
    const auto& frame = frames[static_cast<size_t>(spectralSlot)].samples;
    for (size_t i = 0; i < kLength; ++i)
        for (size_t q = 0; q < kSegments; ++q)
        {
            const size_t j = q * kLength + i;
            const float x = window[j] * frame[j];
            for (int k = 0; k < kMaxPowers; ++k)
            {
                const float s = x + coeff[k] * s1[q][k] - s2[q][k];
                s2[q][k] = s1[q][k];
                s1[q][k] = s;
            }
        }
    for (int k = 0; k < n; ++k)
    {
        // The angle the recurrence turns by is the one of its rounded coefficient.
        const double c = 0.5 * static_cast<double>(coeff[k]);
        const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
        // The turn over one segment, e^{i w L}, by squaring e^{i w} (L is a power of two).
        double turnRe = c;
        double turnIm = s;
        for (size_t m = 1; m < kLength; m *= 2)
        {
            const double re = turnRe * turnRe - turnIm * turnIm;
            turnIm = 2.0 * turnRe * turnIm;
            turnRe = re;
        }
        // Each segment's s1 - e^{-i w} s2, in Horner's form over the segments.
        double re = 0.0;
        double im = 0.0;
        for (size_t q = 0; q < kSegments; ++q)
        {
            const double a = s1[q][k];
            const double b = s2[q][k];
            const double turnedRe = re * turnRe - im * turnIm;
            im = re * turnIm + im * turnRe + s * b;
            re = turnedRe + a - c * b;
        }
        powers[k] = static_cast<float>(re * re + im * im);
    }
}
} // namespace feedback::analysis
