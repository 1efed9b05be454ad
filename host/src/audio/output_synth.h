// The output callback's state: metronome clicks, reference tones and
// scheduled melody notes, all counted in output frames. The engine thread
// talks to it only through its two rings; the render thread owns the rest.
// Nothing here allocates or locks once constructed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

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

/**
 * Where the output's frames lie on the host clock: the instant at which a
 * render callback that comes on time is asked for each. A sound server may
 * take a new stream's first buffer at once and then hold it back for more
 * than a second (PulseAudio does when its sink was idle), and whenever a
 * callback comes too late for the device, what follows plays later than
 * before; so the instant the stream started says little. Each callback
 * bounds the place instead: the first frame it is asked for could not have
 * been asked for earlier, so frame 0 lies at least `from / rate` before the
 * call. Calls that fill a buffer ahead of time give low bounds and a call
 * the system delayed gives one too high; every 50 ms holds calls that came
 * on time, so the latest bound of each 50 ms is taken (all but the first
 * 50 ms, which fill the buffer at once). The lowest of three such is the
 * place. When one strays by more than a few milliseconds, the frames from
 * the call that strayed are in doubt: the place gives no time for them
 * until the next 50 ms come back to it (the call was only late), or three
 * in a row agree on a new place (the device slipped), which then holds from
 * that call on. So beats stay exactly a beat apart until the device really
 * slips, and a beat after a slip is placed where it sounds.
 */
class OutputClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit OutputClock(std::uint32_t sample_rate);

    /** Render callback side: `frames` frames are asked for at `now`. Lock-free, allocates nothing. */
    void asked(Clock::time_point now, std::size_t frames) noexcept {
        calls_.push({now.time_since_epoch().count(), rendered_});  // full: this call's bound is lost
        rendered_ += frames;
    }

    /** Engine side: takes in the calls made since the last time. Call it often, or calls are lost. */
    void update();

    /**
     * Engine side, after update(): where frame 0 lies for the stretch that
     * holds `frame`, so that `frame` is asked for on time at that place plus
     * frame / rate; none until 200 ms of calls have been seen, nor while the
     * frame is in doubt.
     */
    std::optional<Clock::time_point> origin_for(std::uint64_t frame) const;

private:
    struct Call {
        Clock::rep at;       // the callback's time, in host clock ticks
        std::uint64_t from;  // frames asked for before this call
    };
    struct Window {
        Clock::rep latest;   // the latest bound in it
        std::uint64_t from;  // the first frame of the call that gave it
    };
    struct Stretch {
        std::uint64_t from;  // the first frame placed by it
        Clock::rep origin;
    };

    void take(const Call& call);
    void close_window();

    const std::uint64_t rate_;
    std::uint64_t rendered_ = 0;  // the callback's own
    SpscRing<Call> calls_;
    // The engine thread's own.
    bool open_ = false;
    bool first_window_ = false;
    Clock::rep window_start_ = 0;
    Window window_{};
    std::vector<Window> straying_;       // the 50 ms in a row that stray from the place, oldest first
    std::deque<Stretch> stretches_;      // newest last; empty until placed
    std::optional<std::uint64_t> doubt_;  // frames from here on wait for the next 50 ms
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
