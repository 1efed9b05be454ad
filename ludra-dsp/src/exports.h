// The flat interface of the analysis, the one the browser's audio worklet
// calls in the WebAssembly build. Pointers are plain addresses (byte offsets in
// the module's memory), counts are unsigned 32-bit, events are EVENT_STRIDE
// doubles each: [kind, t, x, y, z].
#pragma once

#include <cstdint>

#if defined(__wasm__)
#define LUDRA_EXPORT(name) __attribute__((export_name(#name)))
#else
#define LUDRA_EXPORT(name)
#endif

extern "C" {

inline constexpr std::uint32_t LUDRA_EVENT_STRIDE = 5;
inline constexpr std::uint32_t LUDRA_MAX_ALLOC = 1073741823u;

LUDRA_EXPORT(ludra_abi_version) std::uint32_t ludra_abi_version();
LUDRA_EXPORT(ludra_alloc) std::uintptr_t ludra_alloc(std::uint32_t count);
LUDRA_EXPORT(ludra_release) void ludra_release(std::uintptr_t ptr, std::uint32_t count);
LUDRA_EXPORT(ludra_new) std::uintptr_t ludra_new(float sample_rate);
LUDRA_EXPORT(ludra_free) void ludra_free(std::uintptr_t session);
LUDRA_EXPORT(ludra_set_profile)
void ludra_set_profile(std::uintptr_t session, float min_hz, float max_hz, float onset_floor,
                       float onset_sensitivity);
LUDRA_EXPORT(ludra_push)
std::uint32_t ludra_push(std::uintptr_t session, std::uintptr_t in_ptr, std::uint32_t n, double t0,
                         std::uintptr_t out_ptr, std::uint32_t cap);
LUDRA_EXPORT(ludra_render_tone)
std::uint32_t ludra_render_tone(std::uintptr_t out_ptr, std::uint32_t n, float freq,
                                std::uint32_t millis, float sample_rate, float gain,
                                std::uint32_t offset);
LUDRA_EXPORT(ludra_build_take)
void ludra_build_take(std::uintptr_t out_ptr, std::uint32_t len, float sample_rate);
LUDRA_EXPORT(ludra_take_len) std::uint32_t ludra_take_len(float sample_rate);
}
