// The operator's outside program: started without a shell, with the question
// on its standard input and its answer read from its standard output, in its
// own process group so that whatever it starts is killed with it when late.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <semaphore>

#include "assist.h"

extern char** environ;

namespace ludra::service {

namespace {

// A few programs at once; each may hold a picture and a model's time.
std::counting_semaphore<4> running_slots(4);
// An answer is one short object; more than this is not one.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

class Pipe {
public:
    Pipe() {
        if (pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    bool ok() const { return fd_[0] >= 0; }
    int read_end() const { return fd_[0]; }
    int write_end() const { return fd_[1]; }
    void close_read() {
        if (fd_[0] >= 0) close(fd_[0]);
        fd_[0] = -1;
    }
    void close_write() {
        if (fd_[1] >= 0) close(fd_[1]);
        fd_[1] = -1;
    }

private:
    int fd_[2] = {-1, -1};
};

// The started program; killed with its whole group and reaped when let go
// before it has been waited for.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Its exit status, or nothing when it had not ended by `deadline`
    // (then it is killed).
    std::optional<int> wait_until(Clock::time_point deadline) {
        for (;;) {
            // Seen ended but not yet reaped, so its group id cannot have
            // passed to another process: whatever it left running goes.
            siginfo_t info{};
            errno = 0;
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                kill(-pid_, SIGKILL);
                int status = 0;
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            }
            if (errno == ECHILD || Clock::now() >= deadline) return std::nullopt;
            poll(nullptr, 0, 5);
        }
    }
    // Whatever it started in its group goes too, and nothing is left behind
    // holding the pipes.
    void kill_group() {
        if (pid_ > 0) kill(-pid_, SIGKILL);
    }

private:
    pid_t pid_;
};

std::optional<Diagnosis> read_answer(const std::string& out, bool setup, std::string& why) {
    const nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        why = "its answer is not one JSON object";
        return std::nullopt;
    }
    const nlohmann::json& d = parsed.contains("diagnosis") ? parsed["diagnosis"] : parsed;
    if (!d.is_object()) {
        why = "its diagnosis is not an object";
        return std::nullopt;
    }
    const auto confident = d.find("confident");
    const auto cause = d.find("cause");
    const auto saw = d.find("saw_ar");
    if (confident == d.end() || !confident->is_boolean() || cause == d.end() || !cause->is_string()) {
        why = "its diagnosis lacks a boolean confident or a text cause";
        return std::nullopt;
    }
    Diagnosis out_d;
    out_d.confident = confident->get<bool>();
    out_d.cause = cause->get<std::string>();
    if (!(setup ? is_setup_cause(out_d.cause) : is_mic_cause(out_d.cause))) {
        why = "its cause is not one of the " + std::string(setup ? "camera" : "microphone") + " causes";
        return std::nullopt;
    }
    if (saw != d.end() && !saw->is_null()) {
        if (!saw->is_string()) {
            why = "its saw_ar is not text";
            return std::nullopt;
        }
        std::string text = saw->get<std::string>();
        const auto first = text.find_first_not_of(" \t\r\n");
        text = first == std::string::npos ? std::string()
                                          : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
        std::size_t chars = 0;
        bool plain = true;
        for (const unsigned char c : text) {
            chars += (c & 0xC0) != 0x80;
            plain = plain && c >= 0x20 && c != 0x7F;
        }
        // A sentence the interface would not show is not passed on; the cause still is.
        if (plain && chars <= kMaxSawChars) out_d.saw_ar = std::move(text);
    }
    return out_d;
}

}  // namespace

std::optional<Diagnosis> ask_outside(const AssistOptions& options, const nlohmann::json& request, bool setup,
                                     std::string& why) {
    const Clock::time_point deadline = Clock::now() + options.command_timeout;
    if (!running_slots.try_acquire_until(deadline)) {
        why = "every slot for the program stayed busy";
        return std::nullopt;
    }
    struct Release {
        ~Release() { running_slots.release(); }
    } release;
    // A program that stops reading must end this write, not the service.
    static std::once_flag quiet_pipes;
    std::call_once(quiet_pipes, [] { std::signal(SIGPIPE, SIG_IGN); });

    const std::string input = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Pipe in, out;
    if (!in.ok() || !out.ok()) {
        why = "no pipes";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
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
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = options.command;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        why = "it could not be started (" + std::string(std::strerror(spawned)) + ")";
        return std::nullopt;
    }
    Child child(pid);
    in.close_read();
    out.close_write();
    fcntl(in.write_end(), F_SETFL, O_NONBLOCK);
    fcntl(out.read_end(), F_SETFL, O_NONBLOCK);

    // Feed the question and read the answer together, so that neither side
    // waits on a full pipe.
    std::size_t written = 0;
    std::string answer;
    bool reading = true;
    while (reading) {
        pollfd fds[2];
        nfds_t n = 0;
        fds[n++] = {out.read_end(), POLLIN, 0};
        const bool writing = in.write_end() >= 0;
        if (writing) fds[n++] = {in.write_end(), POLLOUT, 0};
        const int ready = poll(fds, n, ms_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            child.kill_group();
            why = "no answer within " + std::to_string(options.command_timeout.count()) + " ms";
            return std::nullopt;
        }
        if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = write(in.write_end(), input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A program that answers without reading it all may do so.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.close_write();
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char buf[4096];
            const ssize_t r = read(out.read_end(), buf, sizeof buf);
            if (r > 0) {
                answer.append(buf, static_cast<std::size_t>(r));
                if (answer.size() > kMaxAnswerBytes) {
                    child.kill_group();
                    why = "its answer passed " + std::to_string(kMaxAnswerBytes) + " bytes";
                    return std::nullopt;
                }
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                reading = false;
            }
        }
    }
    in.close_write();
    const auto status = child.wait_until(deadline);
    if (!status) {
        child.kill_group();
        why = "it did not end within " + std::to_string(options.command_timeout.count()) + " ms";
        return std::nullopt;
    }
    if (*status != 0) {
        why = "it ended with status " + std::to_string(*status);
        return std::nullopt;
    }
    return read_answer(answer, setup, why);
}

}  // namespace ludra::service
