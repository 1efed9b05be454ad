#include "capture.h"

#include <iostream>

#include "sample_convert.h"

namespace ludra::host::audio {

namespace {

template <class T, class Convert>
InputCallback first_channel(std::uint16_t channels, std::shared_ptr<SpscRing<float>> ring,
                            Convert convert) {
    const std::size_t stride = channels;
    return [stride, ring = std::move(ring), convert](const void* data, std::size_t frames) {
        const T* samples = static_cast<const T*>(data);
        for (std::size_t f = 0; f < frames; ++f) ring->push(convert(samples[f * stride]));
    };
}

}  // namespace

InputCallback make_capture_callback(SampleKind format, std::uint16_t channels,
                                    std::shared_ptr<SpscRing<float>> ring) {
    if (channels == 0) return [](const void*, std::size_t) {};
    switch (format) {
        case SampleKind::F32:
            return first_channel<float>(channels, std::move(ring), [](float v) { return v; });
        case SampleKind::I16:
            return first_channel<std::int16_t>(channels, std::move(ring), i16_to_float);
        case SampleKind::U16:
            return first_channel<std::uint16_t>(channels, std::move(ring), u16_to_float);
        case SampleKind::Other:
            break;
    }
    return [](const void*, std::size_t) {};
}

ErrorCallback make_error_callback(const char* prefix, std::shared_ptr<StreamFault> fault) {
    return [prefix, fault = std::move(fault)](const std::string& error) {
        std::cerr << prefix << error << std::endl;
        fault->raise(error);
    };
}

}  // namespace ludra::host::audio
