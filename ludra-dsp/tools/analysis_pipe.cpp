// Runs the native analysis over raw float32 samples from standard input (or
// over the synthetic test take) in 128-sample blocks, as the audio worklet
// would, and prints each event as one JSON line. The command-line tools and
// the tests that compare the native library with the WebAssembly module use it.
#include <cmath>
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

int usage(const char* why) {
    std::fprintf(stderr, "ludra-analysis-pipe: %s\n", why);
    std::fputs("usage: ludra-analysis-pipe --rate HZ [--profile MINHZ,MAXHZ,FLOOR,SENSITIVITY] [--take]\n",
               stderr);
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

    std::vector<float> samples;
    if (take) {
        samples.resize(ludra::take_length(rate));
        ludra::build_take(samples.data(), static_cast<std::uint32_t>(samples.size()), rate);
    } else {
        float buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, sizeof(float), 4096, stdin)) > 0) {
            samples.insert(samples.end(), buffer, buffer + got);
        }
    }

    for (std::size_t start = 0; start < samples.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, samples.size() - start);
        const double t0 = static_cast<double>(start) / static_cast<double>(rate);
        print_events(session.push(std::span<const float>(samples.data() + start, n), t0));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
