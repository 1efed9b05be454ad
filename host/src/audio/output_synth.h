// The output callback's state: metronome clicks, reference tones and
// scheduled melody notes, all counted in output frames. The engine thread
// talks to it only through its two rings; the render thread owns the rest.
// Nothing here allocates or locks once constructed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "device.h"
#include "ring.h"
#include "signal_helpers.h"

namespace ludra::host::audio {

struct OutputCommand {
    enum class Kind : std::uint8_t { MetronomeStart, MetronomeStop, ToneNow, ToneAt, Silence };
    Kind kind = Kind::Silence;
    std::uint64_t samples_per_beat = 0;  // MetronomeStart
    std::uint32_t beats_per_bar = 1;     // MetronomeStart
    std::uint32_t count_in_beats = 0;    // MetronomeStart
    std::uint64_t offset_frames = 0;     // ToneAt
    float freq = 0.0f;                   // ToneNow, ToneAt
    std::uint32_t millis = 0;            // ToneNow, ToneAt

    static OutputCommand metronome_start(std::uint64_t samples_per_beat, std::uint32_t beats_per_bar,
                                         std::uint32_t count_in_beats) {
        return {Kind::MetronomeStart, samples_per_beat, beats_per_bar, count_in_beats, 0, 0.0f, 0};
    }
    static OutputCommand metronome_stop() { return {Kind::MetronomeStop}; }
    static OutputCommand tone_now(float freq, std::uint32_t millis) {
        return {Kind::ToneNow, 0, 1, 0, 0, freq, millis};
    }
    static OutputCommand tone_at(std::uint64_t offset_frames, float freq, std::uint32_t millis) {
        return {Kind::ToneAt, 0, 1, 0, offset_frames, freq, millis};
    }
    static OutputCommand silence() { return {Kind::Silence}; }
};

struct TickRecord {
    std::uint64_t frame = 0;
    std::uint32_t beat = 0;
    std::uint32_t bar = 0;
    bool count_in = false;
};

class OutputSynth {
public:
    static constexpr std::size_t kVoices = 8;
    static constexpr std::size_t kPendingSlots = 256;
    static constexpr std::size_t kCommandCapacity = 320;
    static constexpr std::size_t kTickCapacity = 256;
    static constexpr float kToneGain = 0.35f;

    OutputSynth(float sample_rate, std::uint16_t channels);
    OutputSynth(const OutputSynth&) = delete;
    OutputSynth& operator=(const OutputSynth&) = delete;

    /** Written by the engine thread, read here once per frame. */
    SpscRing<OutputCommand>& commands() { return commands_; }
    /** Written here on every beat, drained by the engine thread. */
    SpscRing<TickRecord>& ticks() { return ticks_; }

    /** The value of the next output frame, clamped to −1..1. */
    float next_value();

    /** Fills `frames` interleaved frames in `format`, the same value on every channel. */
    void render(void* out, std::size_t frames, SampleKind format);

    float sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

private:
    struct PendingNote {
        bool used = false;
        std::uint64_t start_frame = 0;
        float freq = 0.0f;
        std::uint32_t millis = 0;
    };

    void apply(const OutputCommand& command);
    void start_voice(float freq, std::uint32_t millis);
    void sound_beat();

    std::uint64_t frame_ = 0;
    float sample_rate_;
    std::uint16_t channels_;
    std::array<std::optional<ToneVoice>, kVoices> voices_;
    std::optional<ToneVoice> click_;
    std::array<PendingNote, kPendingSlots> pending_;
    std::size_t pending_count_ = 0;  // lets an empty schedule skip the scan
    bool metronome_on_ = false;
    std::uint64_t samples_per_beat_ = 0;
    std::uint64_t next_beat_frame_ = 0;
    std::uint32_t beats_per_bar_ = 1;
    std::uint32_t count_in_beats_ = 0;
    std::uint32_t beat_index_ = 0;
    SpscRing<OutputCommand> commands_{kCommandCapacity};
    SpscRing<TickRecord> ticks_{kTickCapacity};
};

}  // namespace ludra::host::audio
