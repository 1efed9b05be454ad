// Runs the native analysis over raw float32 samples from standard input (or
// over the synthetic test take) in 128-sample blocks, as the audio worklet
// would, and prints each event as one JSON line. The command-line tools and
// the tests that compare the native library with the WebAssembly module use it.
//
// Standard input is read block by block and each block's events are printed
// before the next is read, so a stream of any length runs in flat memory and
// a full output pipe holds back the reading. A value that is not a finite
// number is printed as null, as the tools print it for the WebAssembly module.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "session.h"
#include "signal_helpers.h"

namespace {

constexpr std::size_t kBlock = 128;

void print_number(double v) {
    if (std::isfinite(v)) {
        std::printf("%.17g", v);
    } else {
        std::fputs("null", stdout);
    }
}

void print_events(std::span<const ludra::AnalysisEvent> events) {
    for (const auto& e : events) {
        if (e.kind == ludra::EventKind::Onset) {
            std::fputs("{\"kind\":\"onset\",\"t\":", stdout);
            print_number(e.t);
            std::fputs(",\"strength\":", stdout);
            print_number(e.strength);
        } else {
            std::fputs("{\"kind\":\"pitch\",\"t\":", stdout);
            print_number(e.t);
            std::fputs(",\"f0\":", stdout);
            if (e.kind == ludra::EventKind::PitchVoiced) {
                print_number(e.f0);
            } else {
                std::fputs("null", stdout);
            }
            std::fputs(",\"conf\":", stdout);
            print_number(e.conf);
            std::fputs(",\"rms\":", stdout);
            print_number(e.rms);
        }
        std::fputs("}\n", stdout);
    }
}

bool parse_profile(const char* text, ludra::InstrumentProfile& out) {
    float v[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        v[i] = std::strtof(p, &end);
        if (end == p || !std::isfinite(v[i])) return false;
        if (i < 3) {
            if (*end != ',') return false;
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    out = {v[0], v[1], v[2], v[3]};
    return true;
}

// The reason comes last: callers report the last line.
int usage(const char* why) {
    std::fputs("usage: ludra-analysis-pipe --rate HZ [--profile MINHZ,MAXHZ,FLOOR,SENSITIVITY] [--take]\n",
               stderr);
    std::fprintf(stderr, "ludra-analysis-pipe: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    float rate = 0.0f;
    bool take = false;
    bool has_profile = false;
    ludra::InstrumentProfile profile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--take") {
            take = true;
        } else if (arg == "--rate" && i + 1 < argc) {
            char* end = nullptr;
            rate = std::strtof(argv[++i], &end);
            // Any rate a WAV header can carry; the detectors cope with odd ones.
            if (*end != '\0' || !(rate > 0.0f && rate <= 1.0e7f)) {
                return usage("the rate must be a positive number of hertz, at most 10000000");
            }
        } else if (arg == "--profile" && i + 1 < argc) {
            if (!parse_profile(argv[++i], profile)) {
                return usage("the profile must be four numbers: MINHZ,MAXHZ,FLOOR,SENSITIVITY");
            }
            has_profile = true;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (rate == 0.0f) return usage("--rate is required");

    ludra::AnalysisSession session(rate);
    if (has_profile) session.set_profile(profile);

    const auto push = [&](const float* block, std::size_t n, std::uint64_t start) {
        const double t0 = static_cast<double>(start) / static_cast<double>(rate);
        print_events(session.push(std::span<const float>(block, n), t0));
    };
    std::uint64_t start = 0;
    if (take) {
        std::vector<float> samples(ludra::take_length(rate));
        ludra::build_take(samples.data(), static_cast<std::uint32_t>(samples.size()), rate);
        for (; start < samples.size(); start += kBlock) {
            push(samples.data() + start, std::min<std::size_t>(kBlock, samples.size() - start), start);
        }
    } else {
        float block[kBlock];
        std::size_t got;
        // fread fills the whole block unless the input ends; a last partial block is pushed as it is.
        while ((got = std::fread(block, sizeof(float), kBlock, stdin)) > 0) {
            push(block, got, start);
            start += got;
            if (got < kBlock) break;
        }
        if (std::ferror(stdin)) {
            std::fputs("ludra-analysis-pipe: cannot read standard input\n", stderr);
            return 1;
        }
    }

    return std::fflush(stdout) == 0 ? 0 : 1;
}
