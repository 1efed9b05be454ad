/*
 * Reads uploaded pages into scores by handing each one to an external program the operator names,
 * on a small pool of worker threads. start queues a job under mutex_; a worker takes it, and run
 * writes the bytes to a private file in the import folder. run_reader then spawns the program in
 * its own process group and gathers its standard output within the time-out, and the score or a
 * reason goes to storage through finish_import_job. open prepares the folder and fails jobs left
 * by earlier runs before the constructor starts the workers. The destructor sets stop_, which
 * makes any running reader be killed, and fails whatever still waits.
 */
#include "import_jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "scores.h"

// The service's own environment, passed unchanged to the reader by posix_spawn.
extern char** environ;

namespace ludra::service {

namespace {

using Clock = std::chrono::steady_clock;

// The whole text must be a base-ten number: "12" gives 12, while "", "12s", " 12" or a value
// beyond long long give nothing.
std::optional<long long> whole_number(const std::string& text) {
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Clamped to 0..100 ms, so a poll never sleeps past the deadline or long enough to miss a stop:
// 2500 ms left gives 100, and a passed deadline gives 0.
int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 100));
}

// The reader; killed with its whole group and reaped when let go before it
// has been waited for, so nothing it started outlives it.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Only while not yet reaped: the group is killed first, so waitpid cannot block on a reader
    // that would run on.
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Its exit status once ended; nothing while it runs.
    std::optional<int> ended() {
        siginfo_t info{};
        // Seen ended but not yet reaped, so its group id cannot have passed
        // to another process: whatever it left running goes with it.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
            return std::nullopt;
        }
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Marks it reaped, so the destructor and kill_group no longer signal a group id that may
        // have been reused.
        pid_ = -1;
        // A normal exit gives its code and death by a signal gives 128 plus its number, so SIGKILL
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    void kill_group() {
        if (pid_ > 0) kill(-pid_, SIGKILL);
    }

private:
    pid_t pid_;
};

// Removes the page once the reader is done with it, on every way out.
struct FileGone {
    std::string path;
    // An emptied path means there is nothing to remove; run clears it when the write failed.
    ~FileGone() {
        if (!path.empty()) unlink(path.c_str());
    }
};

bool write_private_file(const std::string& path, const std::string& bytes) {
    // Removes what an earlier job with the same id may have left, so the exclusive create below
    // can succeed.
    unlink(path.c_str());
    // O_EXCL with O_NOFOLLOW refuses a file or link put there in between, and 0600 limits the page
    // to the service's user.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + written, bytes.size() - written);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes or a real error ends the loop early, and the size check below then
        // fails the file.
        if (w <= 0) break;
        written += static_cast<std::size_t>(w);
    }
    // close can report a write error too, so its result counts.
    const bool ok = close(fd) == 0 && written == bytes.size();
    if (!ok) unlink(path.c_str());
    return ok;
}

// A folder only the service reads, holding nothing from before.
bool prepare_folder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the import folder " + folder;
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link with the folder's name fails the directory test; the
    // folder must also belong to the effective user, and its mode is forced to 0700.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        chmod(folder.c_str(), 0700) != 0) {
        error = "the import folder " + folder + " is not a folder of this service's own";
        return false;
    }
    std::error_code ec;
    // Errors while listing or removing are ignored, and the folder is still accepted.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
    return true;
}

}  // namespace

bool is_import_option(const std::string& flag) {
    return flag == "--import-command" || flag == "--import-daily-limit" || flag == "--import-timeout";
}

// True whenever the flag is one of the three import flags, even when its value is refused, in
// which case `error` is set; false means the flag is none of them.
bool parse_import_option(const std::string& flag, const std::string& value, ImportOptions& options,
                         std::string& error) {
    if (flag == "--import-command") {
        // No search through PATH: the operator names exactly what runs.
        if (value.empty() || value[0] != '/') {
            error = "--import-command takes the absolute path of a program, not '" + value + "'";
            return true;
        }
        options.command = value;
        return true;
    }
    if (flag == "--import-daily-limit") {
        const auto n = whole_number(value);
        if (!n || *n < 0 || *n > 100'000) {
            error = "--import-daily-limit takes a number from 0 to 100000, not '" + value + "'";
            return true;
        }
        options.daily_limit = static_cast<int>(*n);
        return true;
    }
    if (flag == "--import-timeout") {
        // The interface's upload waits 190 s, its polling six minutes.
        const auto n = whole_number(value);
        if (!n || *n < 1 || *n > 300) {
            error = "--import-timeout takes a number of seconds from 1 to 300, not '" + value + "'";
            return true;
        }
        options.timeout = std::chrono::seconds(*n);
        return true;
    }
    return false;
}

// On a stop or a passed deadline the result is marked late, and on more than `max_out` bytes it is
// marked overflow; either way the group is killed and status is not set.
ReaderRun run_reader(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout, std::size_t max_out, const std::atomic<bool>& stop) {
    ReaderRun run;
    const Clock::time_point deadline = Clock::now() + timeout;
    int out[2];
    // O_CLOEXEC keeps both ends out of the reader; the dup2 below gives it a copy of the write end
    // as its standard output, which does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The service's sockets and files stay the service's.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own group, to be killed whole; the signals the service blocks or
    // ignores are the program's again.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // Group id 0 makes the child lead a new group whose id is its pid, the group kill(-pid) in
    // Child reaches.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv holds the program's path, then the arguments, then a null pointer; its strings live in
    // `words` until the spawn is done.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end must go, or the pipe would never report its end once the
    // reader closes its output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    run.started = true;
    // From here the child is killed and reaped on any way out of this function.
    Child child(pid);
    // A read never blocks, so EAGAIN just sends the loop back to its stop and deadline check.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    bool reading = true;
    // Read until the answer ends, then wait for the program itself; both
    // within the one time-out, looking at `stop` at least every 100 ms.
    for (;;) {
        if (stop.load() || Clock::now() >= deadline) {
            child.kill_group();
            run.late = true;
            break;
        }
        if (reading) {
            pollfd p{out[0], POLLIN, 0};
            const int ready = poll(&p, 1, ms_until(deadline));
            // Nothing yet within up to 100 ms, or a poll error: back to the stop and deadline
            // check.
            if (ready <= 0) continue;
            char buf[8192];
            const ssize_t r = read(out[0], buf, sizeof buf);
            if (r > 0) {
                run.out.append(buf, static_cast<std::size_t>(r));
                // Exactly `max_out` bytes are still accepted; one more refuses the whole answer.
                if (run.out.size() > max_out) {
                    child.kill_group();
                    run.overflow = true;
                    break;
                }
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                reading = false;
            }
            continue;
        }
        if (const auto status = child.ended()) {
            run.status = *status;
            break;
        }
        // The exit is checked every 5 ms rather than waited for, so the deadline and `stop` still
        // apply.
        poll(nullptr, 0, 5);
    }
    close(out[0]);
    return run;  // a program still running is killed and reaped here, with its group
}

std::unique_ptr<ImportJobs> ImportJobs::open(Storage& storage, ImportOptions options, std::string folder,
                                             bool sole_instance, Clock now, std::string& error) {
    bool own = false;
    if (options.command.empty()) {
        // No page is ever written without a reader; what an earlier run with
        // one left goes.
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    } else if (folder.empty()) {
        // mkdtemp replaces the X's in place with a unique suffix and creates the folder with mode
        // 0700; owning it means the destructor removes it.
        std::string tmpl = (std::filesystem::temp_directory_path() / "ludra-import-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            error = "cannot make a private import folder under " + std::filesystem::temp_directory_path().string();
            return nullptr;
        }
        folder = tmpl;
        own = true;
    }
    if (!options.command.empty() && !prepare_folder(folder, error)) return nullptr;
    // Without a given clock, times are whole seconds since the epoch.
    if (!now) now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    // A job of a stopped instance will never end by itself. Where other
    // instances may be reading, only jobs older than any reading can last
    // (waiting its turn included) are theirs no longer.
    const std::int64_t started = now();
    // For example, a 120 s time-out with 8 queued places and 2 workers gives 120 × (1 + 8 / 2) +
    // 60 = 660 s: the longest wait in the queue plus the reading, and a minute to spare.
    const std::int64_t longest =
        options.timeout.count() * (1 + static_cast<std::int64_t>(options.queued) / std::max(1, options.workers)) + 60;
    // As sole instance the cut-off is started + 1, so jobs stamped in this very second are
    // included; otherwise it is started - longest.
    storage.fail_import_jobs_before(sole_instance ? started + 1 : started - longest, started);
    return std::unique_ptr<ImportJobs>(
        new ImportJobs(storage, std::move(options), std::move(folder), own, std::move(now)));
}

ImportJobs::ImportJobs(Storage& storage, ImportOptions options, std::string folder, bool own_folder, Clock now)
    : storage_(storage),
      options_(std::move(options)),
      folder_(std::move(folder)),
      own_folder_(own_folder),
      now_(std::move(now)) {
    if (options_.command.empty()) return;
    // At least one worker even when `workers` is zero or negative; without a command there are
    // none, and start finishes every job itself.
    for (int i = 0; i < std::max(1, options_.workers); ++i) workers_.emplace_back([this] { work(); });
}

ImportJobs::~ImportJobs() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker between its predicate check and its wait cannot miss the
        // wake-up; a worker inside run_reader sees it through the atomic and kills its reader.
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    // What was still waiting will not be read by this instance.
    for (const Job& job : waiting_) {
        try {
            storage_.finish_import_job(job.id, std::nullopt, "failed", now_());
        } catch (const std::exception&) {
        }
    }
    if (own_folder_) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

// Without a reader the job ends at once with "auth"; a full queue or a stopping service ends it
// with "failed".
void ImportJobs::start(std::int64_t job_id, std::string bytes, std::string type) {
    if (options_.command.empty()) {
        storage_.finish_import_job(job_id, std::nullopt, "auth", now_());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (waiting_.size() < options_.queued && !stop_) {
            waiting_.push_back({job_id, std::move(bytes), std::move(type)});
            wake_.notify_one();
            return;
        }
    }
    // Storage is written outside the lock, so a slow store does not hold up the workers.
    storage_.finish_import_job(job_id, std::nullopt, "failed", now_());
}

void ImportJobs::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            // Stopping wins over waiting jobs, which the destructor fails.
            if (stop_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            run(job);
        } catch (const std::exception& e) {
            // Sizes and reasons only: nothing of the page.
            std::fprintf(stderr, "ludra-service: import job %lld: %s\n", static_cast<long long>(job.id), e.what());
        }
    }
}

void ImportJobs::run(Job& job) {
    std::string reason = "failed";
    std::optional<NewScore> score;
    {
        // Named by job id inside the private folder; FileGone unlinks it when this block ends.
        FileGone file{folder_ + "/job-" + std::to_string(job.id)};
        if (!write_private_file(file.path, job.bytes)) {
            // write_private_file has already removed what it made, and the reason stays "failed".
            file.path.clear();
        } else {
            // Frees the page's memory while the reader runs, since the file now holds it.
            job.bytes = std::string();
            const ReaderRun r = run_reader(options_.command, {file.path, job.type},
                                           std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout),
                                           kMaxReaderAnswer, stop_);
            if (!r.started) {
                reason = "failed";
            } else if (r.late) {
                // A kill caused by stopping the service is "failed"; a real time-out is "slow".
                reason = stop_ ? "failed" : "slow";
            } else if (r.overflow) {
                reason = "shape";
            } else {
                ReaderVerdict v = read_reader_answer(r.out, r.status);
                if (v.score) {
                    NewScore s;
                    s.title = v.score->title;
                    s.source = "read";
                    s.bpm = v.score->bpm;
                    s.bpm_stated = v.score->bpm_stated;
                    s.notes = notes_text(v.score->notes);
                    s.reviewed = false;
                    s.gradeable = v.score->gradeable;
                    s.shared = false;
                    s.reduced = v.score->reduced;
                    score = std::move(s);
                } else {
                    reason = v.reason;
                }
            }
        }
    }  // the page is gone before anything is stored
    // With a score, reason still holds "failed", and storage is given both.
    storage_.finish_import_job(job.id, score, reason, now_());
}

}  // namespace ludra::service
