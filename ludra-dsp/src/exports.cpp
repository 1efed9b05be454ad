#include "exports.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <span>

#include "session.h"
#include "signal_helpers.h"

using ludra::AnalysisSession;
using ludra::EventKind;

#if defined(__wasm__)
extern "C" void ludra_runtime_init();
#else
static void ludra_runtime_init() {}
#endif

namespace {

AnalysisSession* as_session(std::uintptr_t handle) {
    return reinterpret_cast<AnalysisSession*>(handle);
}

float* as_floats(std::uintptr_t ptr) { return reinterpret_cast<float*>(ptr); }

}  // namespace

extern "C" {

std::uint32_t ludra_abi_version() { return 1; }

std::uintptr_t ludra_alloc(std::uint32_t count) {
    ludra_runtime_init();
    // A zero-sized buffer is never touched; 4 is aligned and never handed out.
    if (count == 0) return 4;
    if (count > LUDRA_MAX_ALLOC) __builtin_trap();
    void* p = std::malloc(static_cast<std::size_t>(count) * sizeof(float));
    if (p == nullptr) __builtin_trap();
    return reinterpret_cast<std::uintptr_t>(p);
}

void ludra_release(std::uintptr_t ptr, std::uint32_t count) {
    if (ptr == 0 || count == 0) return;
    std::free(reinterpret_cast<void*>(ptr));
}

std::uintptr_t ludra_new(float sample_rate) {
    ludra_runtime_init();
    return reinterpret_cast<std::uintptr_t>(new AnalysisSession(sample_rate));
}

void ludra_free(std::uintptr_t session) { delete as_session(session); }

void ludra_set_profile(std::uintptr_t session, float min_hz, float max_hz, float onset_floor,
                       float onset_sensitivity) {
    if (session == 0) return;
    as_session(session)->set_profile({min_hz, max_hz, onset_floor, onset_sensitivity});
}

std::uint32_t ludra_push(std::uintptr_t session, std::uintptr_t in_ptr, std::uint32_t n, double t0,
                         std::uintptr_t out_ptr, std::uint32_t cap) {
    if (session == 0) return 0;
    const auto events = as_session(session)->push(std::span<const float>(as_floats(in_ptr), n), t0);
    double* out = reinterpret_cast<double*>(out_ptr);
    std::uint32_t written = 0;
    for (const auto& e : events) {
        if (written == cap) break;  // the rest of this push is dropped, not kept
        double* slot = out + static_cast<std::size_t>(written) * LUDRA_EVENT_STRIDE;
        slot[1] = e.t;
        if (e.kind == EventKind::Onset) {
            slot[0] = 1;
            slot[2] = e.strength;
            slot[3] = 0;
            slot[4] = 0;
        } else {
            slot[0] = 0;
            slot[2] = e.kind == EventKind::PitchVoiced ? static_cast<double>(e.f0)
                                                       : std::numeric_limits<double>::quiet_NaN();
            slot[3] = e.conf;
            slot[4] = e.rms;
        }
        ++written;
    }
    return written;
}

std::uint32_t ludra_render_tone(std::uintptr_t out_ptr, std::uint32_t n, float freq,
                                std::uint32_t millis, float sample_rate, float gain,
                                std::uint32_t offset) {
    return ludra::render_tone(as_floats(out_ptr), n, freq, millis, sample_rate, gain, offset);
}

void ludra_build_take(std::uintptr_t out_ptr, std::uint32_t len, float sample_rate) {
    ludra::build_take(as_floats(out_ptr), len, sample_rate);
}

std::uint32_t ludra_take_len(float sample_rate) { return ludra::take_length(sample_rate); }
}
