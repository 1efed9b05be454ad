// Conversions between the device sample formats and our f32 full scale
// (±1.0), used by both callbacks.
#pragma once

#include <cmath>
#include <cstdint>

namespace ludra::host::audio {

inline float i16_to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

inline float u16_to_float(std::uint16_t v) {
    return static_cast<float>(static_cast<std::int32_t>(v) - 32768) * (1.0f / 32768.0f);
}

/** value × 32768, clamped to the 16-bit range and truncated toward zero. */
inline std::int16_t float_to_i16(float value) {
    const float scaled = value * 32768.0f;
    if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;  // NaN is silence
    if (scaled >= 32767.0f) return 32767;
    return static_cast<std::int16_t>(scaled);
}

/** The signed value with its top bit flipped (offset binary). */
inline std::uint16_t float_to_u16(float value) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(float_to_i16(value)) ^ 0x8000u);
}

}  // namespace ludra::host::audio
