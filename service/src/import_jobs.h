// Page reading in the background. A learner's photograph or PDF is written to
// a private folder, handed to the operator's reader program (run without a
// shell, in its own process group, killed when late) and deleted as soon as
// the reader has ended, whatever happened. What the reader answers is checked
// like any score before it is stored. Neither the file nor its content is
// ever logged.
//
// The reader is called as: READER FILE MIME, with standard input /dev/null.
// FILE is the page (named after the job, nothing of the learner's), MIME one
// of image/png, image/jpeg, image/gif, application/pdf. It prints one JSON
// object on standard output:
//   {"reason": "<reason>"}  when it cannot read the page, or
//   {"score": {"title"?, "bpm"?, "bpmStated"?, "notes": [{"q", "beats", "rest"}],
//              "gradeable"?, "reduced"?}}
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/storage.h"

namespace ludra::service {

struct ImportOptions {
    // The reader (absolute path, run without a shell); empty: every job fails "auth".
    std::string command;
    // Imports an account may start per day (UTC), counted in the storage.
    int daily_limit = 20;
    // How long the reader may take before it is killed ("slow"). The
    // interface polls for six minutes.
    std::chrono::seconds timeout{120};
    // Readers running at once; the rest wait their turn, at most `queued` of them.
    int workers = 2;
    std::size_t queued = 16;
};

// --import-command PATH, --import-daily-limit N, --import-timeout SECONDS.
bool is_import_option(const std::string& flag);
// True when `flag` is one of them; `error` is set when the value is wrong.
bool parse_import_option(const std::string& flag, const std::string& value, ImportOptions& options, std::string& error);

// A file may be this large, decoded.
inline constexpr std::size_t kMaxImportBytes = 8 * 1024 * 1024;
// The request: the file in Base64 (4/3 of it) and room for the few fields around.
inline constexpr std::size_t kMaxImportBody = 11'300'000;
// A reader's answer is one score of at most 400 notes; more is not an answer.
inline constexpr std::size_t kMaxReaderAnswer = 2 * 1024 * 1024;

// What a run of the reader came to.
struct ReaderRun {
    bool started = false;
    bool late = false;      // killed at the time-out
    bool overflow = false;  // wrote more than it may
    int status = -1;        // exit status when it ended by itself
    std::string out;
};

// Runs `program` with `args`, standard input /dev/null, standard output
// captured up to `max_out` bytes, in its own process group; killed with its
// group at `timeout` or when `stop` turns true.
ReaderRun run_reader(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout, std::size_t max_out, const std::atomic<bool>& stop);

class ImportJobs {
public:
    using Clock = std::function<std::int64_t()>;  // seconds since the Unix epoch

    // `folder` holds the files while they are read: made 0700 when missing,
    // emptied of what a previous run left. Empty: a private folder of its own
    // under the temporary directory, removed at the end. Without a reader
    // there is no folder (one left from before is removed). `sole_instance`: no
    // other instance shares the database, so every job still "running" from
    // before is over; otherwise only those older than any job can last.
    // Null, with `error` set, when the folder cannot be made.
    static std::unique_ptr<ImportJobs> open(Storage& storage, ImportOptions options, std::string folder,
                                            bool sole_instance, Clock now, std::string& error);
    ~ImportJobs();

    const ImportOptions& options() const { return options_; }
    const std::string& folder() const { return folder_; }
    std::int64_t now() const { return now_(); }

    // Starts job `job_id` on `bytes` of MIME `type`: in the background, or
    // failed at once when there is no reader ("auth") or too much is waiting.
    void start(std::int64_t job_id, std::string bytes, std::string type);

private:
    ImportJobs(Storage& storage, ImportOptions options, std::string folder, bool own_folder, Clock now);
    struct Job {
        std::int64_t id = 0;
        std::string bytes;
        std::string type;
    };
    void work();
    void run(Job& job);

    Storage& storage_;
    ImportOptions options_;
    std::string folder_;
    bool own_folder_ = false;
    Clock now_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

}  // namespace ludra::service
