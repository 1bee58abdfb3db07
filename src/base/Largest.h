#pragma once

namespace feedback
{
// The largest of count values, or 0. A value is taken only when it is larger than the
// largest so far, which starts at +0: NaNs are passed over and the result is never -0, as
// std::max(largest, value) one by one has them, so the order the values are taken in does
// not matter.
float largestValue(const float* x, int count) noexcept;
// The same over the values' magnitudes.
float largestMagnitude(const float* x, int count) noexcept;
} // namespace feedback
