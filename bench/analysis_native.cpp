// Times the native analysis per 128-sample render quantum on a low note (the
// 4096-sample window) and a middle note, with re-attacks so the attack
// detector does real work. Prints one JSON line; --write FILE also stores the
// audio as raw float32 so the WebAssembly run and aubio see the same samples.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "session.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 128;
constexpr int kRepetitions = 7;
constexpr double kLowSeconds = 3.0;

// Plucked-like notes: three harmonics under a decaying envelope, restarted
// every half second.
void append_note(std::vector<float>& out, double hz, double seconds) {
    const std::size_t n = static_cast<std::size_t>(seconds * kRate);
    const std::size_t pluck = static_cast<std::size_t>(0.5 * kRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double since = static_cast<double>(i % pluck) / kRate;
        const double env = std::min(1.0, since / 0.005) * std::exp(-2.0 * since);
        const double w = 2.0 * std::numbers::pi * hz * t;
        out.push_back(static_cast<float>(env * (0.3 * std::sin(w) + 0.12 * std::sin(2 * w) +
                                                 0.05 * std::sin(3 * w))));
    }
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<float> audio;
    append_note(audio, 82.41, kLowSeconds);   // E2: below 100 Hz, so the long window is used
    append_note(audio, 293.66, 3.0);  // D4

    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(audio.data(), sizeof(float), audio.size(), f) != audio.size()) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        std::fclose(f);
    }

    const std::size_t quanta = (audio.size() + kBlock - 1) / kBlock;
    // Per quantum, the fastest of several runs: what the code costs, not what
    // the scheduler happened to steal during one run.
    std::vector<double> best(quanta, 1e300);
    double total_wall = 0.0, total_cpu = 0.0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        ludra::AnalysisSession session(kRate);
        const double cpu_start = thread_cpu_seconds();
        for (std::size_t q = 0; q < quanta; ++q) {
            const std::size_t start = q * kBlock;
            const std::size_t n = std::min(kBlock, audio.size() - start);
            const auto t0 = std::chrono::steady_clock::now();
            const auto events = session.push(std::span<const float>(audio.data() + start, n),
                                             static_cast<double>(start) / kRate);
            const auto t1 = std::chrono::steady_clock::now();
            asm volatile("" : : "r"(events.data()) : "memory");
            const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
            best[q] = std::min(best[q], us);
            total_wall += us;
        }
        total_cpu += thread_cpu_seconds() - cpu_start;
    }

    double worst = 0.0, worst_low = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t q = 0; q < quanta; ++q) {
        if (best[q] > worst) {
            worst = best[q];
            worst_at = q;
        }
        // The low note alone: every fourth quantum completes a 4096-sample
        // pitch hop together with an attack hop.
        if (static_cast<double>(q * kBlock) < kLowSeconds * kRate) worst_low = std::max(worst_low, best[q]);
    }
    const double mean = total_wall / static_cast<double>(quanta * kRepetitions);
    const double audio_seconds = static_cast<double>(audio.size()) / kRate;
    const double realtime = audio_seconds * kRepetitions / total_cpu;
    std::printf(
        "{\"budgetUs\":%.1f,\"native\":{\"meanQuantumUs\":%.2f,\"worstQuantumUs\":%.2f,\"worstQuantumAtS\":%.3f,\"worstLowNoteQuantumUs\":%.2f},"
        "\"realtimeFactor\":%.1f,\"audioSeconds\":%.3f,\"repetitions\":%d}\n",
        kBlock / kRate * 1e6, mean, worst, static_cast<double>(worst_at * kBlock) / kRate, worst_low, realtime, audio_seconds, kRepetitions);
    return 0;
}
