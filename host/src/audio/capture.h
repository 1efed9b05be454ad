// The capture side of the engine: what the input callback does with each
// device buffer. Kept apart so that the conversion can be read on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device.h"
#include "ring.h"

namespace ludra::host::audio {

/** Raised by a stream's error callback, read by the engine thread. Only the first error is kept. */
class StreamFault {
public:
    void raise(const std::string& error) {
        if (claimed_.exchange(true)) return;
        text_ = error;
        raised_.store(true, std::memory_order_release);
    }
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    /** Valid once raised() is true. */
    const std::string& text() const { return text_; }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> raised_{false};
    std::string text_;
};

/**
 * The input data callback for a stream of `channels` interleaved samples in
 * `format` (F32, I16 or U16): the first channel of every frame is converted
 * to f32 and pushed into `ring`; a full ring drops the sample.
 */
InputCallback make_capture_callback(SampleKind format, std::uint16_t channels,
                                    std::shared_ptr<SpscRing<float>> ring);

/** Logs every error with `prefix` and raises `fault`. */
ErrorCallback make_error_callback(const char* prefix, std::shared_ptr<StreamFault> fault);

}  // namespace ludra::host::audio
