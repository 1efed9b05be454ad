/*
 * Generates the output signal and places its frames in time. OutputSynth renders one mono value
 * per frame: each frame it applies every queued OutputCommand, sounds a metronome click when the
 * beat frame is reached, starts scheduled tones that are due, mixes click and voices, and copies
 * the clamped sum to every channel in the stream's format; each click also queues a TickRecord
 * with its frame. OutputClock turns the render calls, drained by update, into stretches, each
 * giving the clock time of frame 0 from some frame on, and origin_for picks the stretch that
 * places a given frame.
 */
#include "output_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "sample_convert.h"

namespace ludra::host::audio {

namespace {

// Clicks last 28 ms; the first beat of each bar gets the higher, louder click.
constexpr float kClickMillis = 28.0f;
constexpr float kAccentHz = 1600.0f, kAccentGain = 0.5f;
constexpr float kBeatHz = 1100.0f, kBeatGain = 0.32f;

// Adds without wrapping, e.g. max-1 plus 5 gives the uint64 maximum, so a far offset or huge beat
// length never lands on an earlier frame.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Render calls are grouped into 50 ms windows; three straying windows with no agreeing one between
// them start a new stretch, and at most 16 stretches are kept.
constexpr auto kWindow = std::chrono::milliseconds(50);
constexpr std::size_t kWindowsToAgree = 3;
// Less than this is the jitter of the calls, not a slip of the device.
constexpr auto kSlip = std::chrono::milliseconds(5);
constexpr std::size_t kKeptStretches = 16;

}  // namespace

// A rate of 0 becomes 1 so that take never divides by zero.
OutputClock::OutputClock(std::uint32_t sample_rate)
    : rate_(sample_rate > 0 ? sample_rate : 1),
      // Two seconds of calls at the smallest buffers a server asks for.
      calls_(8192) {
    // straying_ holds at most three windows before it is cleared, so this reserve keeps it from
    // growing.
    straying_.reserve(kWindowsToAgree);
}

void OutputClock::take(const Call& call) {
    using namespace std::chrono;
    // bound is the clock time frame 0 would have if frame call.from plays at call.at, e.g. a call
    // at T asking for frame 4800 at 48000 Hz gives T - 0.1 s.
    const double ticks_per_frame = static_cast<double>(duration_cast<Clock::duration>(seconds(1)).count()) /
                                   static_cast<double>(rate_);
    const Clock::rep bound = call.at - std::llround(static_cast<double>(call.from) * ticks_per_frame);
    // The first call opens the first window.
    if (!open_) {
        open_ = true;
        first_window_ = true;
        window_start_ = call.at;
        window_ = {bound, call.from};
        return;
    }
    // A call 50 ms or more after the window's start closes it and opens a new one; within a window
    // the latest bound is kept, with the frame of the call that gave it.
    if (call.at - window_start_ >= duration_cast<Clock::duration>(kWindow).count()) {
        close_window();
        window_start_ = call.at;
        window_ = {bound, call.from};
    } else if (bound > window_.latest) {
        window_ = {bound, call.from};
    }
    // A call later than the place: what it was asked for may have slipped.
    const Clock::rep slip = duration_cast<Clock::duration>(kSlip).count();
    // Once a stretch exists, a window whose latest bound lies more than 5 ms past its origin makes
    // frames from that call on doubtful until the windows settle.
    if (!stretches_.empty() && !doubt_ && window_.latest > stretches_.back().origin + slip) doubt_ = window_.from;
}

void OutputClock::close_window() {
    if (first_window_) {  // the first 50 ms fill the device's buffer at once
        first_window_ = false;
        return;
    }
    const Clock::rep slip = std::chrono::duration_cast<Clock::duration>(kSlip).count();
    // A window within 5 ms of the current origin confirms it: windows that strayed before are
    // forgotten and doubt is lifted.
    if (!stretches_.empty() && std::llabs(window_.latest - stretches_.back().origin) <= slip) {
        straying_.clear();
        doubt_.reset();
        return;
    }
    straying_.push_back(window_);
    if (!stretches_.empty() && !doubt_) doubt_ = window_.from;
    if (straying_.size() < kWindowsToAgree) return;
    // The new origin is the earliest latest-bound of the three windows, and the stretch applies
    // from the first straying window's frame, or from frame 0 for the very first stretch.
    Clock::rep origin = straying_.front().latest;
    for (const Window& w : straying_) origin = std::min(origin, w.latest);
    stretches_.push_back({stretches_.empty() ? 0 : straying_.front().from, origin});
    if (stretches_.size() > kKeptStretches) stretches_.pop_front();
    straying_.clear();
    doubt_.reset();
}

void OutputClock::update() {
    Call call;
    while (calls_.pop(call)) take(call);
}

std::optional<OutputClock::Clock::time_point> OutputClock::origin_for(std::uint64_t frame) const {
    // No answer before the first stretch exists or for frames at or after a doubtful one;
    // otherwise the newest stretch starting at or before the frame applies.
    if (stretches_.empty() || (doubt_ && frame >= *doubt_)) return std::nullopt;
    for (auto s = stretches_.rbegin(); s != stretches_.rend(); ++s) {
        if (s->from <= frame) return Clock::time_point(Clock::duration(s->origin));
    }
    return Clock::time_point(Clock::duration(stretches_.front().origin));  // older than anything kept
}

OutputSynth::OutputSynth(float sample_rate, std::uint16_t channels)
    : sample_rate_(sample_rate), channels_(channels) {}

void OutputSynth::apply(const OutputCommand& command) {
    switch (command.kind) {
        case OutputCommand::Kind::MetronomeStart:
            metronome_on_ = true;
            samples_per_beat_ = command.samples_per_beat;
            // At least one beat per bar, so sound_beat never divides by zero.
            beats_per_bar_ = std::max<std::uint32_t>(command.beats_per_bar, 1);
            count_in_beats_ = command.count_in_beats;
            beat_index_ = 0;
            next_beat_frame_ = frame_;  // the first click sounds at once
            break;
        case OutputCommand::Kind::MetronomeStop:
            metronome_on_ = false;  // a click already sounding finishes
            break;
        case OutputCommand::Kind::ToneNow:
            start_voice(command.freq, command.millis);
            break;
        case OutputCommand::Kind::ToneAt:
            // With all slots taken the scheduled note is dropped.
            if (pending_count_ == kPendingSlots) break;
            for (auto& slot : pending_) {
                if (slot.used) continue;
                slot = {true, saturating_add(frame_, command.offset_frames), command.freq, command.millis};
                ++pending_count_;
                break;
            }
            break;
        case OutputCommand::Kind::Silence:
            // Only the schedule is cleared: notes already sounding play to their end.
            for (auto& slot : pending_) slot.used = false;
            pending_count_ = 0;
            break;
    }
}

void OutputSynth::start_voice(float freq, std::uint32_t millis) {
    for (auto& voice : voices_) {
        if (voice) continue;
        voice.emplace(freq, static_cast<float>(millis), sample_rate_, kToneGain);
        return;
    }
    // All voices busy: the note is dropped.
}

void OutputSynth::sound_beat() {
    // E.g. 4 beats per bar with 8 count-in beats: index 0 is count-in beat 1 of bar 1, index 8 is
    // beat 1 of bar 1 after the count-in, index 9 its beat 2.
    const std::uint32_t m = beat_index_;
    const bool count_in = m < count_in_beats_;
    // Count-in bars are numbered from 1, and after the count-in the bars start again at 1.
    const std::uint32_t k = count_in ? m : m - count_in_beats_;
    const std::uint32_t beat = k % beats_per_bar_ + 1;
    const std::uint32_t bar = k / beats_per_bar_ + 1;
    const bool accented = beat == 1;
    click_.emplace(accented ? kAccentHz : kBeatHz, kClickMillis, sample_rate_,
                   accented ? kAccentGain : kBeatGain);
    ticks_.push(TickRecord{frame_, beat, bar, count_in});  // a full queue loses the tick, not the click
    ++beat_index_;
    next_beat_frame_ = saturating_add(next_beat_frame_, samples_per_beat_);
}

float OutputSynth::next_value() {
    OutputCommand command;
    while (commands_.pop(command)) apply(command);

    // At most one click starts per frame, and a new click replaces one still sounding.
    if (metronome_on_ && frame_ >= next_beat_frame_) sound_beat();

    if (pending_count_ > 0) {
        for (auto& slot : pending_) {
            // A slot is due once its start frame is reached; a late slot starts at once.
            if (!slot.used || slot.start_frame > frame_) continue;
            slot.used = false;
            --pending_count_;
            start_voice(slot.freq, slot.millis);
        }
    }

    float value = 0.0f;
    if (click_) {
        value += click_->next();
        if (click_->finished()) click_.reset();
    }
    for (auto& voice : voices_) {
        if (!voice) continue;
        value += voice->next();
        if (voice->finished()) voice.reset();
    }
    ++frame_;
    // Click and voices are summed and the mix clamped to [-1, 1], since an accented click at gain
    // 0.5 together with sounding tones can exceed 1.
    return std::clamp(value, -1.0f, 1.0f);
}

// Writes frames times channels interleaved values; the single mono value of each frame is copied
// to every channel.
void OutputSynth::render(void* out, std::size_t frames, SampleKind format) {
    const std::size_t channels = channels_;
    switch (format) {
        case SampleKind::F32: {
            auto* p = static_cast<float*>(out);
            for (std::size_t f = 0; f < frames; ++f) {
                const float v = next_value();
                for (std::size_t c = 0; c < channels; ++c) *p++ = v;
            }
            break;
        }
        case SampleKind::I16: {
            auto* p = static_cast<std::int16_t*>(out);
            for (std::size_t f = 0; f < frames; ++f) {
                const std::int16_t v = float_to_i16(next_value());
                for (std::size_t c = 0; c < channels; ++c) *p++ = v;
            }
            break;
        }
        case SampleKind::U16: {
            auto* p = static_cast<std::uint16_t*>(out);
            for (std::size_t f = 0; f < frames; ++f) {
                const std::uint16_t v = float_to_u16(next_value());
                for (std::size_t c = 0; c < channels; ++c) *p++ = v;
            }
            break;
        }
        case SampleKind::Other:
            break;  // never built: the engine refuses such a stream
    }
}

}  // namespace ludra::host::audio
