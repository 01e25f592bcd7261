#pragma once
// The BT.601 weights every colour kernel uses: full range, in Q15 (each
// weight times 32768, rounded on its own, so a row may miss 32768 or 0 by one).

namespace vordic::bt601 {

inline constexpr int kShift = 15;
inline constexpr int kChromaZero = 128;

inline constexpr int kYr = 9798, kYg = 19235, kYb = 3736;
inline constexpr int kUr = -5538, kUg = -10879, kUb = 16417;
inline constexpr int kVr = 16384, kVg = -13729, kVb = -2654;

}  // namespace vordic::bt601
