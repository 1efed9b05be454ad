#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "audio/output_synth.h"
#include "audio/sample_convert.h"
#include "signal_helpers.h"

namespace ludra::host::audio {
namespace {

constexpr float kRate = 48000.0f;

std::vector<float> render(OutputSynth& synth, std::size_t frames) {
    std::vector<float> out(frames);
    for (auto& v : out) v = synth.next_value();
    return out;
}

std::vector<TickRecord> drain(OutputSynth& synth) {
    std::vector<TickRecord> ticks;
    TickRecord t;
    while (synth.ticks().pop(t)) ticks.push_back(t);
    return ticks;
}

/** `frames` samples of one voice starting at `start` (zeros before), as the synth would play it alone. */
std::vector<float> lone_voice(float freq, float millis, float gain, std::size_t start, std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    ToneVoice voice(freq, millis, kRate, gain);
    for (std::size_t i = start; i < frames; ++i) out[i] = voice.next();
    return out;
}

void expect_same(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1e-6f) << what << " at frame " << i;
    }
}

TEST(OutputSynth, BeatsAreExactlyASecondApartAt60BpmFromTheFrameTheStartWasRead) {
    OutputSynth synth(kRate, 2);
    render(synth, 1000);
    synth.commands().push(OutputCommand::metronome_start(48000, 4, 0));
    const auto out = render(synth, 5 * 48000);
    const auto ticks = drain(synth);
    ASSERT_EQ(ticks.size(), 5u);
    for (std::size_t k = 0; k < ticks.size(); ++k) EXPECT_EQ(ticks[k].frame, 1000u + 48000u * k);

    // The accented first beat is a 28 ms click at 1600 Hz, gain 0.5; the others 1100 Hz, gain 0.32.
    const std::size_t click = 28 * 48;
    const std::vector<float> first(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(click + 10));
    expect_same(first, lone_voice(1600.0f, 28.0f, 0.5f, 0, click + 10), "accented click");
    const std::vector<float> second(out.begin() + 48000, out.begin() + 48000 + static_cast<std::ptrdiff_t>(click + 10));
    expect_same(second, lone_voice(1100.0f, 28.0f, 0.32f, 0, click + 10), "plain click");
}

struct BarCase {
    std::uint32_t beats_per_bar, count_in_bars;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>> ticks;  // (beat, bar, countIn)
};

void PrintTo(const BarCase& c, std::ostream* os) {
    *os << c.beats_per_bar << " beats, " << c.count_in_bars << " count-in bars";
}

class OutputSynthBars : public ::testing::TestWithParam<BarCase> {};

TEST_P(OutputSynthBars, CountInBarsAreNumberedFromOneAndSoAreTheBarsAfter) {
    const BarCase& c = GetParam();
    OutputSynth synth(kRate, 1);
    synth.commands().push(OutputCommand::metronome_start(100, c.beats_per_bar, c.beats_per_bar * c.count_in_bars));
    render(synth, 100 * c.ticks.size());
    const auto ticks = drain(synth);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(std::make_tuple(ticks[i].beat, ticks[i].bar, ticks[i].count_in), c.ticks[i]) << "tick " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, OutputSynthBars,
    ::testing::Values(
        BarCase{3, 1, {{1, 1, true}, {2, 1, true}, {3, 1, true}, {1, 1, false}, {2, 1, false}, {3, 1, false}, {1, 2, false}}},
        BarCase{2, 2, {{1, 1, true}, {2, 1, true}, {1, 2, true}, {2, 2, true}, {1, 1, false}, {2, 1, false}, {1, 2, false}}},
        BarCase{1, 0, {{1, 1, false}, {1, 2, false}, {1, 3, false}}},
        BarCase{4, 0, {{1, 1, false}, {2, 1, false}, {3, 1, false}, {4, 1, false}, {1, 2, false}}}));

TEST(OutputSynth, StoppingLetsTheClickFinishAndRestartingCountsFromTheCurrentFrame) {
    OutputSynth synth(kRate, 1);
    synth.commands().push(OutputCommand::metronome_start(4800, 4, 0));
    render(synth, 9700);  // beats at 0, 4800, 9600
    synth.commands().push(OutputCommand::metronome_stop());
    const auto tail = render(synth, 20000);
    // The click of frame 9600 still sounds 100 frames in, then nothing more.
    std::vector<float> want = lone_voice(1100.0f, 28.0f, 0.32f, 0, 1344 + 100);
    want.erase(want.begin(), want.begin() + 100);
    want.resize(20000, 0.0f);
    expect_same(tail, want, "after stop");
    EXPECT_EQ(drain(synth).size(), 3u);

    synth.commands().push(OutputCommand::metronome_start(4800, 4, 0));
    render(synth, 5000);
    const auto ticks = drain(synth);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].frame, 9700u + 20000u);
    EXPECT_EQ(ticks[0].beat, 1u);
    EXPECT_EQ(ticks[1].beat, 2u);
}

TEST(OutputSynth, ATickQueueLeftUndrainedKeepsOnly256TicksButEveryBeatSounds) {
    OutputSynth synth(kRate, 1);
    synth.commands().push(OutputCommand::metronome_start(2000, 4, 0));
    const auto out = render(synth, 300 * 2000);
    const auto ticks = drain(synth);
    ASSERT_EQ(ticks.size(), 256u);
    EXPECT_EQ(ticks.back().frame, 255u * 2000u);
    // Beat 300 (the fourth of its bar) still clicks.
    const std::size_t at = 299 * 2000;
    const std::vector<float> last(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + 1344));
    expect_same(last, lone_voice(1100.0f, 28.0f, 0.32f, 0, 1344), "click of beat 300");
}

TEST(OutputSynth, ToneNowIsTheReferenceVoiceAtGain035) {
    OutputSynth synth(kRate, 1);
    synth.commands().push(OutputCommand::tone_now(440.0f, 300));
    expect_same(render(synth, 20000), lone_voice(440.0f, 300.0f, 0.35f, 0, 20000), "tone");
}

TEST(OutputSynth, ToneAtStartsOnTheFrameItWasReadPlusItsOffset) {
    OutputSynth synth(kRate, 1);
    render(synth, 500);
    synth.commands().push(OutputCommand::tone_at(12000, 330.0f, 200));
    expect_same(render(synth, 30000), lone_voice(330.0f, 200.0f, 0.35f, 12000, 30000), "scheduled tone");
}

TEST(OutputSynth, TenOverlappingNotesLeaveTheLastTwoWithoutAVoice) {
    // Ten notes of 2000 ms, one every 100 ms: eight voices sound, the ninth
    // and tenth find none free.
    OutputSynth synth(kRate, 1);
    std::vector<float> freqs;
    for (int i = 0; i < 10; ++i) {
        freqs.push_back(220.0f + 37.0f * static_cast<float>(i));
        synth.commands().push(OutputCommand::tone_at(static_cast<std::uint64_t>(i) * 4800, freqs.back(), 2000));
    }
    const std::size_t frames = 150000;
    const auto out = render(synth, frames);

    const auto mix = [&](int voices) {
        std::vector<std::vector<float>> parts;
        for (int i = 0; i < voices; ++i) parts.push_back(lone_voice(freqs[i], 2000.0f, 0.35f, i * 4800, frames));
        std::vector<float> sum(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            float v = 0.0f;
            for (const auto& p : parts) v += p[f];
            sum[f] = std::clamp(v, -1.0f, 1.0f);
        }
        return sum;
    };
    expect_same(out, mix(8), "eight voices");
    // The comparison can tell: with all ten the output would differ.
    const auto ten = mix(10);
    std::size_t differing = 0;
    for (std::size_t f = 0; f < frames; ++f) differing += std::fabs(ten[f] - out[f]) > 1e-3f;
    EXPECT_GT(differing, 1000u);
}

TEST(OutputSynth, StopMelodyCancelsWhatIsScheduledButLetsASoundingNoteFinish) {
    OutputSynth synth(kRate, 1);
    synth.commands().push(OutputCommand::tone_at(0, 440.0f, 2000));
    synth.commands().push(OutputCommand::tone_at(24000, 660.0f, 1000));
    std::vector<float> out = render(synth, 4800);
    synth.commands().push(OutputCommand::silence());
    const auto rest = render(synth, 100000);
    out.insert(out.end(), rest.begin(), rest.end());
    expect_same(out, lone_voice(440.0f, 2000.0f, 0.35f, 0, out.size()), "the first note alone, to its end");
    EXPECT_NE(out[95000], 0.0f);
}

TEST(OutputSynth, TheMixIsClampedToFullScale) {
    OutputSynth synth(kRate, 1);
    for (int i = 0; i < 8; ++i) synth.commands().push(OutputCommand::tone_now(200.0f, 500));
    const auto out = render(synth, 24000);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 1.0f);
}

TEST(OutputSynth, RendersEveryFormatWithTheSameValueOnEveryChannel) {
    const std::size_t frames = 4000;
    auto make = [] {
        auto synth = std::make_unique<OutputSynth>(kRate, 3);
        synth->commands().push(OutputCommand::tone_now(440.0f, 100));
        return synth;
    };
    const auto want = lone_voice(440.0f, 100.0f, 0.35f, 0, frames);

    std::vector<float> f32(frames * 3);
    make()->render(f32.data(), frames, SampleKind::F32);
    std::vector<std::int16_t> i16(frames * 3);
    make()->render(i16.data(), frames, SampleKind::I16);
    std::vector<std::uint16_t> u16(frames * 3);
    make()->render(u16.data(), frames, SampleKind::U16);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_FLOAT_EQ(f32[f * 3 + c], want[f]);
            ASSERT_EQ(i16[f * 3 + c], float_to_i16(want[f]));
            ASSERT_EQ(u16[f * 3 + c], float_to_u16(want[f]));
        }
    }
}

struct ConvertCase {
    float value;
    std::int16_t i16;
    std::uint16_t u16;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.value; }

class SampleConversion : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(SampleConversion, SixteenBitIsScaledClampedAndTruncatedTowardZero) {
    const auto& c = GetParam();
    EXPECT_EQ(float_to_i16(c.value), c.i16);
    EXPECT_EQ(float_to_u16(c.value), c.u16);
}

INSTANTIATE_TEST_SUITE_P(Values, SampleConversion,
                         ::testing::Values(ConvertCase{0.0f, 0, 0x8000}, ConvertCase{1.0f, 32767, 0xFFFF},
                                           ConvertCase{-1.0f, -32768, 0x0000}, ConvertCase{0.5f, 16384, 0xC000},
                                           ConvertCase{-0.5f, -16384, 0x4000},
                                           ConvertCase{0.00002f, 0, 0x8000},     // 0.655 truncates to 0
                                           ConvertCase{-0.00002f, 0, 0x8000},    // −0.655 truncates to 0
                                           ConvertCase{-0.00004f, -1, 0x7FFF},   // −1.31 truncates to −1
                                           ConvertCase{std::nanf(""), 0, 0x8000}));

TEST(SampleConversion, SixteenBitInputIsReadAsFullScale) {
    EXPECT_EQ(i16_to_float(-32768), -1.0f);
    EXPECT_EQ(i16_to_float(16384), 0.5f);
    EXPECT_EQ(u16_to_float(0), -1.0f);
    EXPECT_EQ(u16_to_float(32768), 0.0f);
    EXPECT_EQ(u16_to_float(65535), 32767.0f / 32768.0f);
}

}  // namespace
}  // namespace ludra::host::audio
