/*
 * Tests AnalysisSession end to end by pushing synthetic audio in 128-sample blocks at 48 kHz and
 * checking the pitch and onset events it returns. The feed helper tags each event with the index
 * of the push that returned it. Tests can then check both how many blocks an event needed and the
 * time stamp it carries, which comes from the clock the caller passes with each push. The cases
 * cover the first full window and its centre timing, window growth and shrink with pitch, a gap in
 * the clock, profile clamping, what a profile change resets, event order within one push, and a
 * whole synthetic take.
 */
#include "session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal_helpers.h"
#include "test_signals.h"

namespace ludra {
namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 128;

// Lets a test tell which block completed an event, not only when the event is stamped.
struct Pushed {
    std::size_t push;  // index of the push that produced it
    AnalysisEvent event;
};

// Pushes `signal` in 128-sample blocks on a clock starting at `t0`.
std::vector<Pushed> feed(AnalysisSession& session, const std::vector<float>& signal, double t0 = 0.0,
                         std::size_t first_push = 0) {
    std::vector<Pushed> out;
    // k counts pushes from first_push, so a stream fed in two calls keeps one numbering. Each
    // block's time is t0 plus its offset, so the third block of a call starts at t0 + 256/48000 s.
    for (std::size_t start = 0, k = first_push; start < signal.size(); start += kBlock, ++k) {
        // The last block is shorter when the signal length is not a multiple of 128.
        const std::size_t n = std::min(kBlock, signal.size() - start);
        for (const auto& e : session.push(std::span<const float>(signal.data() + start, n),
                                          t0 + static_cast<double>(start) / kRate)) {
            out.push_back({k, e});
        }
    }
    return out;
}

std::vector<Pushed> pitch_frames(const std::vector<Pushed>& events) {
    std::vector<Pushed> out;
    for (const auto& p : events) {
        // Keeps voiced and unvoiced pitch frames alike; only attacks are dropped.
        if (p.event.kind != EventKind::Onset) out.push_back(p);
    }
    return out;
}

TEST(AnalysisSession, FirstFrameNeedsAFullWindowAndIsTimedAtItsCentre) {
    AnalysisSession session(kRate);
    const auto frames = pitch_frames(feed(session, testing::tone(300.0, kRate, 4096), 5.0));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].push, 15u);  // the 16th block completes 2048 samples
    // The first 2048-sample window covers samples 0 to 2047 of the call, so its centre lies 1024
    // samples, about 21.3 ms, after t0.
    EXPECT_DOUBLE_EQ(frames[0].event.t, 5.0 + 1024.0 / kRate);
    // A 4096-sample tone gives frames ending at 2048, 2560, 3072, 3584 and 4096 samples, one
    // 512-sample hop apart.
    EXPECT_NEAR(frames[1].event.t - frames[0].event.t, 512.0 / kRate, 1e-12);
    EXPECT_EQ(frames[0].event.kind, EventKind::PitchVoiced);
    EXPECT_NEAR(frames[0].event.f0, 300.0f, 0.5f);
    // The tone's sines have amplitudes 0.3, 0.1 and 0.05, so its RMS is the square root of half
    // their summed squares: sqrt(0.05125) ≈ 0.226.
    EXPECT_NEAR(frames[0].event.rms, std::sqrt((0.09 + 0.01 + 0.0025) / 2), 0.01);
}

TEST(AnalysisSession, LowNoteGrowsTheWindowAndAHighNoteShrinksIt) {
    AnalysisSession session(kRate);
    // Each half is 24000 samples long, so 300 Hz starts at 0.5 s.
    auto signal = testing::tone(80.0, kRate, static_cast<std::size_t>(0.5 * kRate));
    testing::append(signal, testing::tone(300.0, kRate, static_cast<std::size_t>(0.5 * kRate)));
    const auto frames = pitch_frames(feed(session, signal));
    ASSERT_GT(frames.size(), 20u);

    // Growth: the second frame waits for 4096 samples and lies 1536 samples on.
    EXPECT_NEAR(frames[0].event.f0, 80.0f, 0.5f);
    // The 4096-sample window ends one hop past the first frame's end, at 512 + 4096 = 4608
    // samples, which push 4608/128 - 1 = 35 completes.
    EXPECT_EQ(frames[1].push, (512 + 4096) / kBlock - 1);
    // The centre moves from 1024 to 4608 - 2048 = 2560 samples.
    EXPECT_NEAR(frames[1].event.t - frames[0].event.t, 1536.0 / kRate, 1e-12);

    // Shrink: the next frame steps back 512 samples, and the push that shrinks
    // the window completes several frames at once.
    bool shrunk = false;
    // Starts after the growth step checked above.
    for (std::size_t i = 2; i < frames.size(); ++i) {
        const double step = frames[i].event.t - frames[i - 1].event.t;
        // A backwards step marks the shrink; every step before it must be a plain forward hop.
        if (step < 0) {
            EXPECT_NEAR(step, -512.0 / kRate, 1e-12);
            std::size_t same_push = 0;
            // Counts the frames that share this push, including the one just found.
            for (const auto& f : frames) same_push += f.push == frames[i].push;
            EXPECT_GE(same_push, 2u);
            EXPECT_LE(same_push, 5u);
            shrunk = true;
            break;
        }
        EXPECT_NEAR(step, 512.0 / kRate, 1e-12);
    }
    EXPECT_TRUE(shrunk);
    EXPECT_EQ(session.pitch_window(), AnalysisSession::kShortWindow);
    EXPECT_NEAR(frames.back().event.f0, 300.0f, 0.5f);
}

TEST(AnalysisSession, AGapInTheCallersClockMovesLaterEvents) {
    // 48 blocks (6144 samples) of one steady tone, fed once on a continuous clock and once split
    // in two with a two-second jump.
    const auto signal = testing::tone(220.0, kRate, 48 * kBlock);
    AnalysisSession steady(kRate), gapped(kRate);
    const auto a = pitch_frames(feed(steady, signal));
    // The same samples, but the caller stopped for two seconds after 24 blocks.
    std::vector<float> head(signal.begin(), signal.begin() + 24 * kBlock);
    std::vector<float> tail(signal.begin() + 24 * kBlock, signal.end());
    auto b = pitch_frames(feed(gapped, head));
    // first_push 24 keeps push numbers aligned with the steady run, and t0 is where the steady
    // clock would be plus 2 s.
    const auto later = pitch_frames(feed(gapped, tail, 2.0 + 24.0 * kBlock / kRate, 24));
    b.insert(b.end(), later.begin(), later.end());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A frame is timed from the clock of the push that completes it. A frame finished in push
        // 24 or later therefore moves by the full 2 s, even when its window began before the gap.
        const double shift = a[i].push >= 24 ? 2.0 : 0.0;
        EXPECT_NEAR(b[i].event.t - a[i].event.t, shift, 1e-9) << "frame " << i;
        // Pitch depends only on the samples, so it must match exactly.
        EXPECT_EQ(b[i].event.f0, a[i].event.f0);
    }
}

TEST(AnalysisSession, ProfileIsClamped) {
    struct Case {
        InstrumentProfile in;
        float min_hz, max_hz;
    };
    // Per these cases, min is raised to 30 and max lowered to 5000. A max below a min of 30 or 100
    // becomes min + 20, and a min of 5000 drops to 4000. A NaN end gives 55 or 1200, minus
    // infinity gives 55, and plus infinity gives 5000.
    const Case cases[] = {
        {{55, 1200, 40, 1.6f}, 55, 1200},
        {{10, 15, 40, 1.6f}, 30, 50},
        {{100, 50, 40, 1.6f}, 100, 120},
        {{5000, 9000, 40, 1.6f}, 4000, 5000},
        {{NAN, 800, 40, 1.6f}, 55, 800},
        {{200, NAN, 40, 1.6f}, 200, 1200},
        {{-INFINITY, INFINITY, 40, 1.6f}, 55, 5000},
    };
    for (const auto& c : cases) {
        AnalysisSession session(kRate);
        session.set_profile(c.in);
        // The streamed input pair names the failing case.
        EXPECT_EQ(session.pitch_detector().min_hz(), c.min_hz) << c.in.minHz << "," << c.in.maxHz;
        EXPECT_EQ(session.pitch_detector().max_hz(), c.max_hz) << c.in.minHz << "," << c.in.maxHz;
    }
}

TEST(AnalysisSession, NewProfileResetsTheAttackDetectorButKeepsThePitchHistory) {
    AnalysisSession session(kRate);
    feed(session, testing::tone(300.0, kRate, 4096));
    const std::size_t history = session.pitch_detector().history().size();
    ASSERT_EQ(history, 5u);  // five voiced frames of the tone
    session.set_profile({55, 1200, 40, 1.6f});
    EXPECT_EQ(session.pitch_detector().history().size(), history);

    // An attack right after the change is not reported: the fresh detector
    // has not seen enough hops. The same attack without the change is.
    auto signal = std::vector<float>(4096, 0.0f);
    auto burst = testing::white_noise(2048, 0.5);
    // The burst sits 1024 samples, about 21 ms, into the signal.
    signal.insert(signal.begin() + 1024, burst.begin(), burst.end());
    // Pads the 6144 samples of silence, burst and silence with 6144 more zeros, so the detector
    // sees well past the burst.
    signal.resize(4096 + 8192, 0.0f);

    auto onsets = [](const std::vector<Pushed>& events) {
        std::size_t n = 0;
        for (const auto& p : events) n += p.event.kind == EventKind::Onset;
        return n;
    };
    AnalysisSession primed(kRate);
    // Half a second of silence gives the detector enough hops before the burst.
    feed(primed, std::vector<float>(static_cast<std::size_t>(kRate / 2), 0.0f));
    EXPECT_EQ(onsets(feed(primed, signal, 0.5)), 1u);
    primed.set_profile({55, 1200, 40, 1.6f});
    // The same burst, fed right after the change, must give no attack. Its clock starts at 1.0 s,
    // after the previous call ended near 0.756 s.
    EXPECT_EQ(onsets(feed(primed, signal, 1.0)), 0u);
}

TEST(AnalysisSession, PushReportsPitchFramesBeforeAttacksEachInHopOrder) {
    AnalysisSession session(kRate);
    std::vector<float> signal(static_cast<std::size_t>(0.3 * kRate), 0.0f);
    testing::append(signal, testing::tone(440.0, kRate, static_cast<std::size_t>(0.3 * kRate)));
    // One push of 28800 samples completes many frames, so the order within a single returned batch
    // can be checked.
    const auto events = session.push(signal, 0.0);  // one big push
    ASSERT_GT(events.size(), 10u);
    bool seen_onset = false;
    // -1 lies below any time on this clock, which starts at 0.
    double last_pitch_t = -1, last_onset_t = -1;
    for (const auto& e : events) {
        if (e.kind == EventKind::Onset) {
            seen_onset = true;
            EXPECT_GT(e.t, last_onset_t);
            last_onset_t = e.t;
        } else {
            // Once an attack appears in the batch, no pitch frame may follow it.
            EXPECT_FALSE(seen_onset) << "pitch frame after an attack";
            EXPECT_GT(e.t, last_pitch_t);
            last_pitch_t = e.t;
        }
    }
    EXPECT_TRUE(seen_onset);
}

TEST(AnalysisSession, SyntheticTakeGivesItsNotesAndAttacks) {
    // 191520 samples at 48 kHz.
    const std::uint32_t len = take_length(kRate);
    std::vector<float> take(len);
    build_take(take.data(), len, kRate);
    AnalysisSession session(kRate);
    const auto events = feed(session, take);

    struct Note {
        double from, to, hz;
    };
    // Note starts at 0.25, 0.93, 1.61, 2.29, 3.29 s; look at their middles.
    const Note notes[] = {{0.35, 0.75, 261.63}, {1.03, 1.43, 293.66}, {1.71, 2.11, 311.13},
                          {2.39, 2.89, 349.23}, {3.40, 3.70, 110.0}};
    // Each window starts about 0.1 s after its note begins and stops before the note ends.
    for (const auto& note : notes) {
        std::size_t frames = 0;
        for (const auto& p : events) {
            const auto& e = p.event;
            if (e.kind == EventKind::Onset || e.t < note.from || e.t > note.to) continue;
            ++frames;
            // ASSERT ends the test at the first unvoiced frame inside a note.
            ASSERT_EQ(e.kind, EventKind::PitchVoiced) << e.t;
            // Cents are 1200 times log2 of the ratio; a 262.0 Hz reading against 261.63 Hz is
            // about 2.4 cents and fails.
            EXPECT_NEAR(1200.0 * std::log2(e.f0 / note.hz), 0.0, 2.0) << "cents at " << e.t;
            EXPECT_GT(e.conf, 0.9f);
        }
        // At one frame per 512 samples, a 0.4 s window holds about 37 frames and the 0.3 s
        // low-note window about 28.
        EXPECT_GT(frames, 20u) << note.hz;
    }
    // The pause before the low note is unvoiced.
    for (const auto& p : events) {
        // 3.07 to 3.25 s lies in the silence before the note at 3.29 s.
        if (p.event.kind != EventKind::Onset && p.event.t > 3.07 && p.event.t < 3.25) {
            EXPECT_EQ(p.event.kind, EventKind::PitchUnvoiced) << p.event.t;
        }
    }
    // Every note start has an attack within 25 ms.
    for (double start : {0.25, 0.93, 1.61, 2.29, 3.29}) {
        bool found = false;
        for (const auto& p : events) {
            // 25 ms is 1200 samples at 48 kHz, a little over two hops.
            found |= p.event.kind == EventKind::Onset && std::fabs(p.event.t - start) < 0.025;
        }
        EXPECT_TRUE(found) << "attack at " << start;
    }
}

}  // namespace
}  // namespace ludra
