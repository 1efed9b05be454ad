// The capture and render callbacks must not allocate: they run on the audio
// layer's real-time threads. This binary counts every allocation made while
// a thread is inside a device callback of the virtual host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio_test_support.h"

namespace {
std::atomic<std::size_t> callback_allocations{0};
}

void* operator new(std::size_t size) {
    if (ludra::host::audio::in_device_callback) callback_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ludra::host::audio::testing {
namespace {

}  // namespace
}  // namespace ludra::host::audio::testing

namespace ludra::host::audio {
void PrintTo(const SampleFormat& f, std::ostream* os) { *os << f.name(); }
}  // namespace ludra::host::audio

namespace ludra::host::audio::testing {
namespace {

class CallbackAllocations : public ::testing::TestWithParam<SampleFormat> {};

TEST_P(CallbackAllocations, NoneWhileCapturingAndRenderingEverything) {
    const SampleFormat format = GetParam();
    Rig rig(false);
    rig.host->add_input(device("Mic", 2, kRate, format));
    rig.host->set_output(device("Speakers", 2, kRate, format));
    rig.start();
    EXPECT_TRUE(rig.listen()["listening"]);
    rig.send(command::StartMetronome{208.0f, 3, 2});
    std::vector<MelodyNoteArg> notes;
    for (std::uint32_t i = 0; i < 300; ++i) notes.push_back({130 + static_cast<std::int32_t>(i % 20), i * 7, 400});
    rig.send(command::PlayMelody{notes});
    for (int i = 0; i < 12; ++i) rig.send(command::PlayTone{138 + i, 300});
    rig.send(command::MeasureLatency{});
    rig.sync();

    const std::size_t before = callback_allocations.load();
    for (int i = 0; i < 3; ++i) {
        rig.host->pump(kRate / 2);
        rig.send(command::PlayTone{150, 200});
        if (i == 1) rig.send(command::StopMelody{});
        rig.sync();
    }
    EXPECT_EQ(callback_allocations.load() - before, 0u);
    rig.log.wait_for(kTickEvent, 4);  // the render callback ran
    rig.log.wait_for(kPitchFrameEvent, 100);  // and so did the capture callback
}

INSTANTIATE_TEST_SUITE_P(Formats, CallbackAllocations,
                         ::testing::Values(SampleFormat::f32(), SampleFormat::i16(), SampleFormat::u16()),
                         [](const auto& info) { return info.param.name(); });

TEST(CallbackAllocations, TheCounterSeesAnAllocationInsideACallback) {
    // Guards the test above against a flag that is never set or a new that is never called.
    const std::size_t before = callback_allocations.load();
    auto host = std::make_shared<VirtualHost>();
    host->set_output(device("Speakers"));
    auto out = host->default_output_device();
    auto stream = out->build_output_stream(
        device("Speakers").config, [](void*, std::size_t) { std::vector<int> v(100); (void)v; },
        [](const std::string&) {});
    ASSERT_TRUE(stream);
    ASSERT_FALSE(stream.value()->play());
    host->pump(256);
    EXPECT_GT(callback_allocations.load(), before);
}

}  // namespace
}  // namespace ludra::host::audio::testing
