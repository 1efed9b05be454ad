#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/capture.h"
#include "audio_test_support.h"
#include "signal_helpers.h"

namespace ludra::host::audio::testing {
namespace {

std::vector<float> sine(double hz, std::size_t n, double amplitude = 0.3) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
    return out;
}

// ---- opening the microphone ------------------------------------------------

struct StartFailure {
    const char* what;
    std::function<void(VirtualHost&)> arrange;
    std::optional<std::string> device;
    std::string message;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.what; }

class StartListeningFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartListeningFailure, EndsInAStatusWithTheArabicMessageAndKeepsNothing) {
    const auto& c = GetParam();
    Rig rig;
    c.arrange(*rig.host);
    rig.start();
    EXPECT_EQ(rig.listen(c.device), status(false, false, 0, nullptr, c.message));
    EXPECT_EQ(rig.host->live_streams(), 0u);
    EXPECT_EQ(rig.log.count(kPitchFrameEvent), 0u);
}

VirtualDeviceSpec failing(std::string name, void (*edit)(VirtualDeviceSpec&)) {
    auto spec = device(std::move(name));
    edit(spec);
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartListeningFailure,
    ::testing::Values(
        StartFailure{"no default input", [](VirtualHost& h) { h.set_default_input(std::nullopt); }, std::nullopt,
                     "لم أجد ميكروفوناً — تحقّق من إعدادات الصوت"},
        StartFailure{"enumeration fails", [](VirtualHost& h) { h.fail_enumeration("ALSA is not running"); },
                     "Mic A", "تعذّر قراءة أجهزة الإدخال: ALSA is not running"},
        StartFailure{"unknown name", [](VirtualHost&) {}, "USB Mic",
                     "لم أجد جهاز الإدخال المختار «USB Mic» — اختر ميكروفوناً متاحاً من الإعدادات"},
        StartFailure{"name differs in case", [](VirtualHost&) {}, "mic a",
                     "لم أجد جهاز الإدخال المختار «mic a» — اختر ميكروفوناً متاحاً من الإعدادات"},
        StartFailure{"configuration unreadable",
                     [](VirtualHost& h) {
                         h.add_input(failing("Mic B", [](auto& s) { s.config_error = "device busy"; }));
                     },
                     "Mic B", "تعذّر إعداد الميكروفون: device busy"},
        StartFailure{"24-bit samples",
                     [](VirtualHost& h) {
                         h.add_input(failing("Mic B", [](auto& s) { s.config.format = SampleFormat::other("i24"); }));
                     },
                     "Mic B", "صيغة صوت غير مدعومة: i24"},
        StartFailure{"stream cannot be built",
                     [](VirtualHost& h) {
                         h.add_input(failing("Mic B", [](auto& s) { s.build_error = "invalid channel count"; }));
                     },
                     "Mic B", "تعذّر فتح الميكروفون: invalid channel count"},
        StartFailure{"stream cannot start",
                     [](VirtualHost& h) {
                         h.add_input(failing("Mic B", [](auto& s) { s.play_error = "device unavailable"; }));
                     },
                     "Mic B", "تعذّر تشغيل الميكروفون: device unavailable"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(StartListening, ReportsTheChosenDeviceItsRateAndWhetherTheOutputIsOpen) {
    Rig rig;
    rig.host->add_input(device("Mic", 2, 44100));
    VirtualDeviceSpec unnamed = device("", 1, 16000);
    unnamed.name_unreadable = true;
    rig.host->add_input(unnamed);
    rig.start();

    EXPECT_EQ(rig.listen(), status(true, false, 48000, "Mic A", nullptr));
    rig.stop();
    // "Mic" is taken by its exact name, not as a prefix of "Mic A".
    EXPECT_EQ(rig.listen("Mic"), status(true, false, 44100, "Mic", nullptr));
    rig.stop();

    rig.send(command::PlayTone{138, 100});  // opens the output
    rig.host->set_default_input("");
    EXPECT_EQ(rig.listen(), status(true, true, 16000, "ميكروفون", nullptr));
}

TEST(StartListening, ASecondStartChangesNothingAndEmitsNothing) {
    Rig rig;
    rig.host->add_input(device("Mic B"));
    rig.start();
    EXPECT_EQ(rig.listen("Mic A"), status(true, false, 48000, "Mic A", nullptr));
    rig.send(command::StartListening{"Mic B"});
    rig.send(command::StartListening{});
    rig.send(command::StopListening{});
    rig.log.wait_for(kStatusEvent, 2);
    const auto statuses = rig.log.payloads(kStatusEvent);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1], status(false, false, 0, nullptr, nullptr));
    EXPECT_EQ(rig.host->live_streams(), 0u);
}

TEST(StopListening, EmitsAStatusEvenWhenNotListening) {
    Rig rig;
    rig.start();
    rig.send(command::StopListening{});
    EXPECT_EQ(rig.log.wait_for(kStatusEvent), status(false, false, 0, nullptr, nullptr));
}

TEST(StopListening, DropsTheStreamAndTheAnalysis) {
    Rig rig;
    rig.start();
    rig.listen();
    rig.host->script("Mic A", sine(440.0, kRate));
    rig.feed(kRate);
    rig.stop();
    const std::size_t frames = rig.log.count(kPitchFrameEvent);
    EXPECT_GT(frames, 80u);
    EXPECT_EQ(rig.host->live_streams(), 0u);
    rig.host->pump(kRate);
    rig.sync();
    EXPECT_EQ(rig.log.count(kPitchFrameEvent), frames);
}

// ---- what the capture callback takes from each format ------------------------

struct CaptureCase {
    const char* what;
    SampleKind format;
    std::uint16_t channels;
    std::vector<std::uint8_t> bytes;  // little-endian, interleaved
    std::vector<float> want;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.what; }

class CaptureConversion : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureConversion, PushesTheFirstChannelAsFullScaleFloat) {
    const auto& c = GetParam();
    auto ring = std::make_shared<SpscRing<float>>(64);
    const std::size_t frame_bytes = c.channels * SampleFormat{c.format, {}}.bytes();
    VirtualHost host;
    make_capture_callback(c.format, c.channels, ring, std::make_shared<CaptureClock>(kRate), host)(
        c.bytes.data(), c.bytes.size() / frame_bytes);
    std::vector<float> got(64);
    got.resize(ring->pop_into(got));
    EXPECT_EQ(got, c.want);
}

std::vector<std::uint8_t> bytes_of(std::initializer_list<float> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureConversion,
    ::testing::Values(
        CaptureCase{"f32 mono", SampleKind::F32, 1, bytes_of({0.25f, -0.5f}), {0.25f, -0.5f}},
        CaptureCase{"f32 stereo takes the left", SampleKind::F32, 2, bytes_of({0.25f, 0.9f, -0.5f, 0.1f}), {0.25f, -0.5f}},
        // 16-bit: -32768 and 16384 in a stereo device, then 0 and -1.
        CaptureCase{"i16 stereo", SampleKind::I16, 2, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x00, 0x00}, {-1.0f, 0.5f}},
        // Unsigned 16-bit is offset binary: 0 is −1, 0x8000 is 0, 0xC000 is 0.5.
        CaptureCase{"u16 mono", SampleKind::U16, 1, {0x00, 0x00, 0x00, 0x80, 0x00, 0xC0}, {-1.0f, 0.0f, 0.5f}},
        CaptureCase{"u16 four channels", SampleKind::U16, 4, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {32767.0f / 32768.0f}}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(CaptureConversion, AFullRingDropsTheNewestSamples) {
    auto ring = std::make_shared<SpscRing<float>>(3);
    const std::vector<float> in{1, 2, 3, 4, 5};
    VirtualHost host;
    make_capture_callback(SampleKind::F32, 1, ring, std::make_shared<CaptureClock>(kRate), host)(in.data(), in.size());
    std::vector<float> got(8);
    got.resize(ring->pop_into(got));
    EXPECT_EQ(got, (std::vector<float>{1, 2, 3}));
}

TEST(Capture, AStereoDeviceIsAnalysedFromItsLeftChannel) {
    Rig rig;
    rig.host->add_input(device("Stereo", 2));
    rig.start();
    rig.listen("Stereo");
    // Left: a steady 0.25; right: a loud tone the analysis must not see.
    const auto right = sine(440.0, kRate, 0.9);
    std::vector<float> frames(2 * kRate);
    for (std::size_t i = 0; i < kRate; ++i) {
        frames[2 * i] = 0.25f;
        frames[2 * i + 1] = right[i];
    }
    rig.host->script("Stereo", frames);
    rig.feed(kRate);
    const auto pitch = rig.log.payloads(kPitchFrameEvent);
    ASSERT_FALSE(pitch.empty());
    for (const auto& p : pitch) EXPECT_EQ(p["rms"], 0.25);
}

TEST(Capture, SixteenBitAtFullNegativeScaleIsAnalysedAsMinusOne) {
    Rig rig;
    rig.host->add_input(device("Line", 1, kRate, SampleFormat::i16()));
    rig.start();
    rig.listen("Line");
    const std::vector<std::int16_t> samples(kRate / 2, -32768);
    rig.host->script("Line", samples);
    rig.feed(kRate / 2);
    const auto pitch = rig.log.payloads(kPitchFrameEvent);
    ASSERT_FALSE(pitch.empty());
    EXPECT_EQ(pitch.front()["rms"], 1.0);
}

TEST(Capture, ANonFiniteSampleReachesTheInterfaceAsNullNumbers) {
    Rig rig;
    rig.start();
    rig.listen();
    auto samples = sine(440.0, kRate / 2);
    samples[3000] = std::numeric_limits<float>::quiet_NaN();
    rig.host->script("Mic A", samples);
    rig.feed(kRate / 2);
    const auto frames = rig.log.payloads(kPitchFrameEvent);
    ASSERT_GT(frames.size(), 10u);
    // The windows holding sample 3000 have no pitch and no RMS; the last ones are whole again.
    EXPECT_TRUE(frames[2]["rms"].is_null()) << frames[2];
    EXPECT_TRUE(frames[2]["f0"].is_null());
    EXPECT_TRUE(frames.back()["rms"].is_number());
}

// ---- the analysis on the engine clock -------------------------------------------

TEST(Analysis, TheSyntheticTakeGivesItsNotesAtTheirTimesOnTheEngineClock) {
    Rig rig;
    rig.start();
    rig.host->pump(kRate / 2);  // the microphone opens half a second after the engine starts
    EXPECT_TRUE(rig.listen()["listening"]);
    const std::uint32_t len = take_length(static_cast<float>(kRate));
    std::vector<float> take(len);
    build_take(take.data(), len, static_cast<float>(kRate));
    rig.host->script("Mic A", take);
    rig.feed(len + kRate / 4);

    const double opened = 0.5;
    const auto frames = rig.log.payloads(kPitchFrameEvent);
    ASSERT_GT(frames.size(), 300u);
    EXPECT_NEAR(frames.front()["t"].get<double>(), opened + 1024.0 / kRate, 1e-9);
    struct Note {
        double from, to, hz;
    };
    for (const Note& note : {Note{0.35, 0.75, 261.63}, Note{1.03, 1.43, 293.66}, Note{1.71, 2.11, 311.13},
                             Note{2.39, 2.89, 349.23}, Note{3.40, 3.70, 110.0}}) {
        std::size_t inside = 0;
        for (const auto& f : frames) {
            const double t = f["t"].get<double>() - opened;
            if (t < note.from || t > note.to) continue;
            ++inside;
            ASSERT_FALSE(f["f0"].is_null()) << "unvoiced at " << t;
            EXPECT_NEAR(1200.0 * std::log2(f["f0"].get<double>() / note.hz), 0.0, 2.0) << "at " << t;
        }
        EXPECT_GT(inside, 20u) << note.hz;
    }
    const auto onsets = rig.log.payloads(kOnsetEvent);
    for (double start : {0.25, 0.93, 1.61, 2.29, 3.29}) {
        bool found = false;
        for (const auto& o : onsets) found |= std::fabs(o["t"].get<double>() - opened - start) < 0.025;
        EXPECT_TRUE(found) << "attack at " << start;
    }
    // Events keep the session's order: within one drain, frames come before attacks,
    // and frame times never run backwards by more than a window shrink (512 samples).
    double last = -1.0;
    for (const auto& f : frames) {
        EXPECT_GT(f["t"].get<double>(), last - 512.0 / kRate);
        last = f["t"].get<double>();
    }
}

class LatencySetting : public ::testing::TestWithParam<double> {};

TEST_P(LatencySetting, MovesEveryFrameEarlierByItsAmount) {
    Rig rig;
    rig.start();
    rig.send(command::SetLatency{GetParam()});
    rig.listen();
    rig.host->script("Mic A", sine(440.0, kRate));
    rig.feed(kRate / 2);
    const auto frames = rig.log.payloads(kPitchFrameEvent);
    ASSERT_GT(frames.size(), 10u);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const double uncorrected = (1024.0 + 512.0 * static_cast<double>(k)) / kRate;
        EXPECT_NEAR(frames[k]["t"].get<double>(), uncorrected - GetParam() / 1000.0, 1e-9) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Millis, LatencySetting, ::testing::Values(0.0, 100.0, 500.0));

// A 440 Hz sine read with a ceiling of 300 Hz comes out an octave down.
double median_f0(const std::vector<Json>& frames, std::size_t from) {
    std::vector<double> f0;
    for (std::size_t k = from; k < frames.size(); ++k) {
        if (!frames[k]["f0"].is_null()) f0.push_back(frames[k]["f0"].get<double>());
    }
    if (f0.empty()) return 0.0;
    std::nth_element(f0.begin(), f0.begin() + static_cast<std::ptrdiff_t>(f0.size() / 2), f0.end());
    return f0[f0.size() / 2];
}

TEST(SetInstrument, WhileNotListeningEmitsNothingAndTheNextStartUsesIt) {
    for (const bool low_ceiling : {false, true}) {
        Rig rig;
        rig.start();
        if (low_ceiling) rig.send(command::SetInstrument{{55.0f, 300.0f, 40.0f, 1.6f}});
        rig.send(command::StopListening{});
        EXPECT_EQ(rig.log.wait_for(kStatusEvent), status(false, false, 0, nullptr, nullptr));
        EXPECT_EQ(rig.log.all().size(), 1u);

        rig.listen();
        rig.host->script("Mic A", sine(440.0, kRate));
        rig.feed(kRate / 2);
        EXPECT_NEAR(median_f0(rig.log.payloads(kPitchFrameEvent), 0), low_ceiling ? 220.0 : 440.0, 1.0);
    }
}

TEST(SetInstrument, WhileListeningAppliesToTheRunningAnalysis) {
    Rig rig;
    rig.start();
    rig.listen();
    rig.host->script("Mic A", sine(440.0, 2 * kRate));
    rig.feed(kRate / 2);
    EXPECT_NEAR(median_f0(rig.log.payloads(kPitchFrameEvent), 0), 440.0, 1.0);
    rig.send(command::SetInstrument{{55.0f, 300.0f, 40.0f, 1.6f}});
    rig.sync();
    // Every frame from here on was analysed with the new range.
    const std::size_t before = rig.log.count(kPitchFrameEvent);
    rig.feed(kRate / 2);
    const auto frames = rig.log.payloads(kPitchFrameEvent);
    ASSERT_GT(frames.size(), before + 10);
    for (std::size_t k = before; k < frames.size(); ++k) {
        ASSERT_FALSE(frames[k]["f0"].is_null()) << k;
        EXPECT_NEAR(frames[k]["f0"].get<double>(), 220.0, 1.0) << k;
    }
}

TEST(AnalysisSessionReset, ForgetPitchEmptiesTheHistoryButKeepsTheBuffers) {
    AnalysisSession session(kRate);
    const auto tone = sine(440.0, 8192);
    session.push(tone, 0.0);
    ASSERT_FALSE(session.pitch_detector().history().empty());
    const float waiting = session.pending_rms();
    EXPECT_GT(waiting, 0.2f);
    session.forget_pitch();
    EXPECT_TRUE(session.pitch_detector().history().empty());
    EXPECT_EQ(session.pending_rms(), waiting);
    // Frame times carry on from where they were.
    const auto events = session.push(std::span<const float>(tone.data(), 512), 8192.0 / kRate);
    ASSERT_FALSE(events.empty());
    EXPECT_NEAR(events.front().t, (8192.0 + 512.0 - 1024.0) / kRate, 1e-9);
    EXPECT_EQ(AnalysisSession(kRate).pending_rms(), 0.0f);
}

// ---- output: metronome, tones, melodies -------------------------------------------

TEST(Metronome, TicksAreOnTheEngineClockExactlyOneBeatApart) {
    Rig rig;
    rig.start();
    rig.host->pump(1000);  // the output opens 1000 frames after the epoch
    rig.send(command::StartMetronome{60.0f, 4, 1});
    EXPECT_EQ(rig.log.wait_for(kStatusEvent), status(false, true, 48000, nullptr, nullptr));
    rig.host->pump(6 * kRate);
    const auto tick = rig.log.wait_for(kTickEvent, 6);
    const auto ticks = rig.log.payloads(kTickEvent);
    ASSERT_EQ(ticks.size(), 6u);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        EXPECT_NEAR(ticks[k]["t"].get<double>(), 1000.0 / kRate + static_cast<double>(k), 1e-9);
    }
    EXPECT_EQ(ticks[0], (Json{{"t", ticks[0]["t"]}, {"beat", 1}, {"bar", 1}, {"countIn", true}}));
    EXPECT_EQ(ticks[4], (Json{{"t", ticks[4]["t"]}, {"beat", 1}, {"bar", 1}, {"countIn", false}}));
    EXPECT_EQ(tick["beat"], 2);

    rig.send(command::StopMetronome{});
    EXPECT_EQ(rig.log.wait_for(kStatusEvent, 2), status(false, false, 0, nullptr, nullptr));
    rig.host->pump(3 * kRate);
    rig.sync();
    EXPECT_EQ(rig.log.count(kTickEvent), 6u);
    EXPECT_EQ(rig.host->live_streams(), 1u) << "the output stays open";
}

TEST(Metronome, TicksAreNotMovedByTheLatencySetting) {
    Rig rig;
    rig.start();
    rig.send(command::SetLatency{250.0});
    rig.send(command::StartMetronome{120.0f, 4, 0});
    rig.log.wait_for(kStatusEvent);
    rig.host->pump(kRate);
    EXPECT_EQ(rig.log.wait_for(kTickEvent, 2)["t"], 0.5);
}

struct OutputFailure {
    const char* what;
    std::function<void(VirtualHost&)> arrange;
    std::string message;
};

void PrintTo(const OutputFailure& c, std::ostream* os) { *os << c.what; }

class OutputOpenFailure : public ::testing::TestWithParam<OutputFailure> {};

TEST_P(OutputOpenFailure, TheMetronomeReportsItAndTonesAreDroppedSilently) {
    const auto& c = GetParam();
    Rig rig;
    c.arrange(*rig.host);
    rig.start();
    rig.listen();
    rig.send(command::PlayTone{138, 500});
    rig.send(command::PlayMelody{{{138, 0, 500}}});
    rig.send(command::StartMetronome{100.0f, 4, 0});
    EXPECT_EQ(rig.log.wait_for(kStatusEvent, 2), status(true, false, 0, nullptr, c.message));
    EXPECT_EQ(rig.log.count(kStatusEvent), 2u);
    EXPECT_FALSE(rig.host->output_playing());
}

VirtualDeviceSpec speakers(void (*edit)(VirtualDeviceSpec&)) {
    auto spec = device("Speakers", 2);
    edit(spec);
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputOpenFailure,
    ::testing::Values(
        OutputFailure{"none", [](VirtualHost& h) { h.set_output(std::nullopt); }, "لم أجد مخرج صوت"},
        OutputFailure{"config",
                      [](VirtualHost& h) { h.set_output(speakers([](auto& s) { s.config_error = "no mixer"; })); },
                      "تعذّر إعداد مخرج الصوت: no mixer"},
        OutputFailure{"format",
                      [](VirtualHost& h) {
                          h.set_output(speakers([](auto& s) { s.config.format = SampleFormat::other("i32"); }));
                      },
                      "صيغة صوت غير مدعومة: i32"},
        OutputFailure{"build",
                      [](VirtualHost& h) { h.set_output(speakers([](auto& s) { s.build_error = "busy"; })); },
                      "تعذّر فتح مخرج الصوت: busy"},
        OutputFailure{"start",
                      [](VirtualHost& h) { h.set_output(speakers([](auto& s) { s.play_error = "suspended"; })); },
                      "تعذّر تشغيل الصوت: suspended"}),
    [](const auto& info) { return std::string(info.param.what); });

struct ToneCase {
    float reference_hz;
    std::int32_t q;
    double hz;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << "q " << c.q << " against " << c.reference_hz; }

class PlayTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(PlayTone, SoundsTheGridPitchAgainstTheReference) {
    const auto& c = GetParam();
    Rig rig;
    rig.start();
    rig.send(command::SetReferencePitch{c.reference_hz});
    rig.send(command::PlayTone{c.q, 250});
    rig.sync();
    rig.host->pump(kRate / 2);
    const auto out = rig.host->output_mono();
    ASSERT_EQ(out.size(), kRate / 2);
    ToneVoice voice(static_cast<float>(c.hz), 250.0f, static_cast<float>(kRate), 0.35f);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], voice.next(), 1e-6f) << i;
}

INSTANTIATE_TEST_SUITE_P(Grid, PlayTone,
                         ::testing::Values(ToneCase{440.0f, 138, 440.0}, ToneCase{440.0f, 162, 880.0},
                                           ToneCase{440.0f, 120, 261.6255653005986},
                                           ToneCase{440.0f, 139, 452.8929841231365},
                                           ToneCase{415.0f, 138, 415.0}));

TEST(PlayTone, ANewReferencePitchDoesNotChangeASoundingTone) {
    Rig rig;
    rig.start();
    rig.send(command::PlayTone{138, 1000});
    rig.sync();
    rig.host->pump(1000);
    rig.send(command::SetReferencePitch{415.0f});
    rig.sync();
    rig.host->pump(kRate);
    const auto out = rig.host->output_mono();
    ToneVoice voice(440.0f, 1000.0f, static_cast<float>(kRate), 0.35f);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], voice.next(), 1e-6f) << i;
}

TEST(PlayMelody, NotesStartAtTheirOffsetsInFrames) {
    Rig rig;
    rig.start();
    rig.send(command::PlayMelody{{{138, 0, 100}, {150, 250, 100}}});
    rig.sync();
    rig.host->pump(kRate / 2);
    const auto out = rig.host->output_mono();
    std::vector<float> want(out.size(), 0.0f);
    ToneVoice a(440.0f, 100.0f, static_cast<float>(kRate), 0.35f);
    ToneVoice b(static_cast<float>(440.0 * std::exp2(12.0 / 24.0)), 100.0f, static_cast<float>(kRate), 0.35f);
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = a.next() + (i >= 12000 ? b.next() : 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], want[i], 1e-5f) << i;
}

TEST(PlayMelody, StopMelodyLetsTheSoundingNoteFinish) {
    Rig rig;
    rig.start();
    rig.send(command::PlayMelody{{{138, 0, 2000}, {142, 500, 2000}}});
    rig.sync();
    rig.host->pump(kRate / 4);
    rig.send(command::StopMelody{});
    rig.sync();
    rig.host->pump(2 * kRate);
    const auto out = rig.host->output_mono();
    ToneVoice alone(440.0f, 2000.0f, static_cast<float>(kRate), 0.35f);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], alone.next(), 1e-6f) << i;
    EXPECT_NE(out[kRate * 19 / 10], 0.0f);
}

// ---- a device that goes away ---------------------------------------------------

TEST(DeviceLoss, AMicrophoneThatDisappearsEndsInAStatusAndTheEngineCarriesOn) {
    Rig rig;
    rig.start();
    rig.listen();
    rig.host->start_realtime();
    rig.log.wait_for(kPitchFrameEvent, 3);
    ::testing::internal::CaptureStderr();
    rig.host->disconnect_input("device unplugged");
    const auto lost = rig.log.wait_for(kStatusEvent, 2);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lost, status(false, false, 0, nullptr, "تعذّر تشغيل الميكروفون: device unplugged"));
    EXPECT_NE(logged.find("input stream error: device unplugged"), std::string::npos) << logged;

    // Still answering: the microphone can be opened again and frames flow.
    const std::size_t frames = rig.log.count(kPitchFrameEvent);
    EXPECT_EQ(rig.listen(), status(true, false, 48000, "Mic A", nullptr));
    rig.log.wait_for(kPitchFrameEvent, frames + 3);
    rig.host->stop_realtime();
}

TEST(DeviceLoss, AnOutputThatDisappearsIsReopenedByTheNextCommand) {
    Rig rig;
    rig.start();
    rig.send(command::StartMetronome{208.0f, 4, 0});
    rig.log.wait_for(kStatusEvent);
    rig.host->pump(kRate);
    rig.log.wait_for(kTickEvent, 2);
    ::testing::internal::CaptureStderr();
    rig.host->disconnect_output("sink removed");
    const auto lost = rig.log.wait_for(kStatusEvent, 2);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lost, status(false, false, 0, nullptr, "تعذّر تشغيل الصوت: sink removed"));
    EXPECT_NE(logged.find("output stream error: sink removed"), std::string::npos) << logged;
    EXPECT_EQ(rig.host->live_streams(), 0u);

    rig.send(command::StartMetronome{208.0f, 4, 0});
    EXPECT_EQ(rig.log.wait_for(kStatusEvent, 3), status(false, true, 48000, nullptr, nullptr));
    const std::size_t ticks = rig.log.count(kTickEvent);
    rig.host->pump(kRate);
    rig.log.wait_for(kTickEvent, ticks + 2);
}

TEST(Engine, RunsOnAThreadNamedTavloAudioUntilItIsDestroyed) {
    const auto named_threads = [] {
        std::size_t n = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            n += name == "tavlo-audio";
        }
        return n;
    };
    const std::size_t before = named_threads();
    {
        Rig rig;
        rig.start();
        rig.send(command::SetLatency{0.0});
        rig.sync();  // the thread has handled a command, so it is running under its name
        EXPECT_EQ(named_threads(), before + 1);
    }
    EXPECT_EQ(named_threads(), before);
}

}  // namespace
}  // namespace ludra::host::audio::testing
