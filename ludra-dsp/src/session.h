// One analysis session per capture stream: blocks of mono samples in, timed
// pitch frames and attack events out, on the caller's clock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constants.h"
#include "onset.h"
#include "pitch.h"

namespace ludra {

struct InstrumentProfile {
    float minHz = kDefaultMinHz;
    float maxHz = kDefaultMaxHz;
    float onsetFloor = kDefaultOnsetFloor;
    float onsetSensitivity = kDefaultOnsetSensitivity;
};

// The profile as the session applies it: minHz to 30..4000, then maxHz to
// (minHz + 20)..5000. A limit that is not a number falls back to its default.
InstrumentProfile clamp_profile(InstrumentProfile p);

enum class EventKind : std::uint8_t { PitchUnvoiced, PitchVoiced, Onset };

struct AnalysisEvent {
    EventKind kind;
    double t;
    float f0 = 0.0f;
    float conf = 0.0f;
    float rms = 0.0f;
    float strength = 0.0f;
};

class AnalysisSession {
public:
    static constexpr std::size_t kHop = 512;
    static constexpr std::size_t kOnsetWindow = OnsetDetector::kFrame;
    static constexpr std::size_t kShortWindow = 2048;
    static constexpr std::size_t kLongWindow = 4096;

    explicit AnalysisSession(float sample_rate);

    void set_profile(const InstrumentProfile& profile);

    // `t0` is the caller-clock time of the block's first sample. The returned
    // events stay valid until the next push: pitch frames in hop order, then
    // attacks in hop order.
    std::span<const AnalysisEvent> push(std::span<const float> samples, double t0);

    // Forgets the recent f0 history and the last-voiced flag, so that the next
    // frames are not smoothed with (or windowed for) what was heard before.
    void forget_pitch();

    // RMS of the samples waiting in the pitch buffer; 0 when it is empty.
    float pending_rms() const;

    std::size_t pitch_window() const { return pitch_window_; }
    const PitchDetector& pitch_detector() const { return pitch_; }

private:
    OnsetDetector onset_;
    bool last_voiced_ = false;
    float last_f0_ = 0.0f;
    std::uint64_t pitch_consumed_ = 0;
    std::uint64_t onset_consumed_ = 0;
    PitchDetector pitch_;
    std::vector<float> pitch_buffer_;
    std::vector<float> onset_buffer_;
    float sample_rate_;
    std::size_t pitch_window_ = kShortWindow;
    std::vector<AnalysisEvent> events_;
    InstrumentProfile profile_;
};

}  // namespace ludra
