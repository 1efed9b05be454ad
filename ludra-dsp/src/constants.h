// Numbers the interface and the native code must agree on. The interface
// declares them once in TypeScript (src/engine/types.ts, src/music/grid.ts);
// a test there reads this file and fails when the two part ways.
#pragma once

namespace ludra {

// The detector profile before an instrument is set.
inline constexpr float kDefaultMinHz = 55.0f;
inline constexpr float kDefaultMaxHz = 1200.0f;
inline constexpr float kDefaultOnsetFloor = 40.0f;
inline constexpr float kDefaultOnsetSensitivity = 1.6f;

// The quarter-tone grid: 24 steps per octave, A4 at index 138.
inline constexpr int kA4Q = 138;
inline constexpr int kQuarterTonesPerOctave = 24;

// The reference pitch for A4, and the range the engines accept.
inline constexpr float kRefA4Default = 440.0f;
inline constexpr float kRefA4Min = 415.0f;
inline constexpr float kRefA4Max = 465.0f;

}  // namespace ludra
