// ./ludra bench rooms: how many room members the service serves polling
// twice a second, in rooms of six, with the 99th-percentile poll under 100 ms.
// Once on SQLite in a temporary data folder and once on a throwaway
// PostgreSQL server (initdb in a temporary folder, reached only through a Unix
// socket there, with its default durability), each with the service started
// on 127.0.0.1 and two ways of connecting: a new connection for every poll,
// as the desktop host makes, and one kept-alive connection per member, as a
// browser keeps. Rooms are added twenty at a time; each step is measured for
// four seconds after a second to settle (a failing step once more, as other
// programs share the machine), until the 99th percentile passes
// 100 ms or 1,002 members (167 rooms) poll. The CPU time of the service, of
// the database server and of this client over each step says what bounds the
// figures. Human lines on stderr, the figures as JSON on the last line of
// stdout. Everything it starts is stopped and removed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "postgres_server.h"
#include "storage/storage.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace ludra::service;

constexpr int kRoomSize = 6;
constexpr int kRoomsPerStep = 20;
constexpr int kMaxRooms = 167;  // 1,002 members
constexpr double kP99LimitMs = 100;
constexpr auto kPollEvery = std::chrono::milliseconds(500);
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(4);
// Past this the run stops where it is, cleans up and reports what it has.
constexpr auto kDeadline = std::chrono::minutes(9);

const Clock::time_point started = Clock::now();

void log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// --- processes ----------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User plus system CPU seconds of a process; 0 once it is gone.
double cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// The CPU seconds of `root` and every process whose parent it is.
double cpu_of_tree(pid_t root) {
    double total = cpu_of(root);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (parent_of(pid) == root) total += cpu_of(pid);
    }
    return total;
}

double machine_cpu() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    double user = 0, nice = 0, system = 0;
    in >> user >> nice >> system;
    return (user + nice + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// --- the service ----------------------------------------------------------------

class Service {
public:
    // `site`: a folder with a stand-in page and module; only /api/ is asked.
    Service(const fs::path& repo, const fs::path& site, const std::vector<std::string>& storage) {
        std::vector<std::string> argv{(repo / "build/ludra-service").string(),
                                      "--root", (site / "web").string(),
                                      "--wasm", (site / "module.wasm").string(),
                                      "--port", "0"};
        argv.insert(argv.end(), storage.begin(), storage.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = spawn(argv, out[1], -1);
        close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        out_ = out[0];
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) port_ = std::stoi(m[1]);
    }
    ~Service() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// --- the load: one thread, one socket per member, epoll ------------------------

struct Member {
    std::string request;  // the whole poll, ready to send
    int fd = -1;
    std::size_t sent = 0;
    std::string in;
    bool busy = false;
    Clock::time_point due;      // when this poll was meant to go
    Clock::time_point next;     // the next one
};

struct Sample {
    double ms;
    bool ok;
};

class Load {
public:
    Load(int port, bool keep_alive) : port_(port), keep_alive_(keep_alive) { ep_ = epoll_create1(EPOLL_CLOEXEC); }
    ~Load() {
        stop();
        for (auto& m : members_) {
            if (m.fd >= 0) close(m.fd);
        }
        close(ep_);
    }

    void add(const std::string& token, const std::string& code) {
        std::lock_guard lock(mutex_);
        pending_.push_back({token, code});
    }
    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Sample> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(samples_, {});
    }

private:
    void loop() {
        std::mt19937 random(7);
        using Due = std::pair<Clock::time_point, std::size_t>;
        std::priority_queue<Due, std::vector<Due>, std::greater<>> schedule;
        std::vector<epoll_event> events(1024);
        members_.reserve(2048);
        while (running_) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [token, code] : pending_) {
                    Member m;
                    const std::string body = Json{{"code", code}, {"qIndex", 138}, {"cents", -7}}.dump();
                    m.request = "POST /api/rooms/poll HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nAccept: */*\r\nContent-Length: " +
                                std::to_string(body.size()) + (keep_alive_ ? "\r\n" : "\r\nConnection: close\r\n") +
                                "\r\n" + body;
                    // Spread over the half second, as members join at any moment.
                    m.next = Clock::now() + std::chrono::microseconds(random() % 500'000);
                    members_.push_back(std::move(m));
                    schedule.push({members_.back().next, members_.size() - 1});
                }
                pending_.clear();
            }
            const auto now = Clock::now();
            while (!schedule.empty() && schedule.top().first <= now) {
                const std::size_t i = schedule.top().second;
                schedule.pop();
                Member& m = members_[i];
                m.next += kPollEvery;
                schedule.push({m.next, i});
                if (m.busy) continue;  // the last one has not come back: this tick is skipped, its wait counted there
                send_poll(i, m.next - kPollEvery);
            }
            int timeout = 5;
            if (!schedule.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(schedule.top().first - Clock::now());
                timeout = static_cast<int>(std::clamp<long>(wait.count(), 0, 5));
            }
            const int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), timeout);
            for (int k = 0; k < n; ++k) handle(events[static_cast<std::size_t>(k)]);
        }
    }

    void connect_member(std::size_t i) {
        Member& m = members_[i];
        m.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(m.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = i;
        epoll_ctl(ep_, EPOLL_CTL_ADD, m.fd, &ev);
    }

    void drop(Member& m) {
        if (m.fd >= 0) {
            epoll_ctl(ep_, EPOLL_CTL_DEL, m.fd, nullptr);
            close(m.fd);
        }
        m.fd = -1;
    }

    void send_poll(std::size_t i, Clock::time_point due) {
        Member& m = members_[i];
        m.busy = true;
        m.due = due;
        m.sent = 0;
        m.in.clear();
        if (m.fd < 0) {
            connect_member(i);
        } else {
            write_some(m);
        }
    }

    void write_some(Member& m) {
        while (m.sent < m.request.size()) {
            const ssize_t w = ::send(m.fd, m.request.data() + m.sent, m.request.size() - m.sent, MSG_NOSIGNAL);
            if (w <= 0) return;
            m.sent += static_cast<std::size_t>(w);
        }
    }

    void finish(Member& m, bool ok, bool close_after) {
        const double latency = ms_between(m.due, Clock::now());
        {
            std::lock_guard lock(mutex_);
            samples_.push_back({latency, ok});
        }
        m.busy = false;
        if (close_after || !keep_alive_) drop(m);
    }

    void handle(const epoll_event& ev) {
        Member& m = members_[ev.data.u64];
        if (m.fd < 0) return;
        if (ev.events & EPOLLOUT) write_some(m);
        if (ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            char buf[16384];
            bool closed = false;
            for (;;) {
                const ssize_t r = recv(m.fd, buf, sizeof buf, 0);
                if (r > 0) {
                    m.in.append(buf, static_cast<std::size_t>(r));
                    continue;
                }
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
                break;
            }
            if (m.busy) {
                const auto head_end = m.in.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::string head = m.in.substr(0, head_end);
                    std::transform(head.begin(), head.end(), head.begin(), ::tolower);
                    const auto cl = head.find("content-length:");
                    const std::size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
                    if (m.in.size() >= head_end + 4 + length) {
                        const bool ok = head.rfind("http/1.1 200", 0) == 0;
                        finish(m, ok, head.find("connection: close") != std::string::npos || closed);
                        return;
                    }
                }
                if (closed) {
                    // A kept-alive connection the service closed while idle:
                    // send again on a new one, still counted from the tick.
                    const bool nothing = m.in.empty();
                    drop(m);
                    if (nothing && keep_alive_) {
                        m.sent = 0;
                        connect_member(ev.data.u64);
                    } else {
                        finish(m, false, true);
                    }
                }
            } else if (closed) {
                drop(m);
            }
        }
    }

    int port_;
    bool keep_alive_;
    int ep_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> pending_;
    std::vector<Sample> samples_;
    std::vector<Member> members_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

// --- one backend, one way of connecting -----------------------------------------

struct Seeded {
    std::vector<std::string> tokens;
};

Seeded seed(Storage& storage, int count) {
    Seeded out;
    const std::int64_t now = std::time(nullptr);
    for (int i = 0; i < count; ++i) {
        Account a;
        a.username = "bench" + std::to_string(i);
        a.name_ar = "عازف " + std::to_string(i);
        a.created_at = now;
        const auto added = storage.add_account(a);
        const std::string raw = random_secret();
        storage.add_token(secret_hash(raw), {added->id, now, now + 24 * 3600});
        out.tokens.push_back(raw);
    }
    return out;
}

Json ramp(const fs::path& repo, const fs::path& site, const std::vector<std::string>& storage_args, const Seeded& people,
          bool keep_alive, pid_t database_pid) {
    Service service(repo, site, storage_args);
    if (service.port() <= 0) throw std::runtime_error("the service did not start");
    Load load(service.port(), keep_alive);
    load.start();
    httplib::Client setup("127.0.0.1", service.port());
    setup.set_read_timeout(30, 0);
    Json steps = Json::array();
    int best = 0;
    std::string bound = "reached " + std::to_string(kMaxRooms * kRoomSize) + " members";
    std::size_t next_person = 0;
    for (int rooms = kRoomsPerStep;; rooms = std::min(rooms + kRoomsPerStep, kMaxRooms)) {
        if (Clock::now() - started > kDeadline) {
            bound = "stopped at the benchmark's time limit";
            break;
        }
        const int members = rooms * kRoomSize;
        bool passed = false;
        // Open the new rooms and fill them; the polls go on meanwhile.
        while (next_person < static_cast<std::size_t>(members)) {
            const std::string& host = people.tokens[next_person];
            const httplib::Headers auth{{"Authorization", "Bearer " + host}};
            const auto made = setup.Post("/api/rooms/create", auth,
                                         Json{{"kind", "together"}, {"exerciseId", "u1-e1"}, {"instrumentId", "oud"}}.dump(),
                                         "application/json");
            if (!made || made->status != 200) throw std::runtime_error("could not open a room");
            const std::string code = Json::parse(made->body)["room"]["code"];
            load.add(host, code);
            for (int k = 1; k < kRoomSize; ++k) {
                const std::string& token = people.tokens[next_person + static_cast<std::size_t>(k)];
                const auto joined = setup.Post("/api/rooms/join", {{"Authorization", "Bearer " + token}},
                                               Json{{"code", code}, {"instrumentId", "violin"}}.dump(), "application/json");
                if (!joined || joined->status != 200) throw std::runtime_error("could not join a room");
                load.add(token, code);
            }
            next_person += kRoomSize;
        }
        // A step that fails is measured once more before it counts: on a
        // shared machine one burst of another program's work can spoil it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::this_thread::sleep_for(kSettle);
            load.take();
            const double service_cpu0 = cpu_of(service.pid());
            const double db_cpu0 = database_pid > 0 ? cpu_of_tree(database_pid) : 0;
            const double self_cpu0 = cpu_of(getpid());
            const double machine0 = machine_cpu();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(kMeasure);
            const std::vector<Sample> samples = load.take();
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            const double service_cpu = (cpu_of(service.pid()) - service_cpu0) / seconds;
            const double db_cpu = database_pid > 0 ? (cpu_of_tree(database_pid) - db_cpu0) / seconds : 0;
            const double self_cpu = (cpu_of(getpid()) - self_cpu0) / seconds;
            const double machine = (machine_cpu() - machine0) / seconds;
            std::vector<double> ms;
            int failed = 0;
            for (const Sample& s : samples) {
                ms.push_back(s.ms);
                failed += !s.ok;
            }
            const double p50 = percentile(ms, 50), p99 = percentile(ms, 99);
            const double rate = static_cast<double>(samples.size()) / seconds;
            const auto round1 = [](double v) { return std::round(v * 10) / 10; };
            steps.push_back(Json{{"members", members},
                                 {"pollsPerSecond", round1(rate)},
                                 {"p50Ms", round1(p50)},
                                 {"p99Ms", round1(p99)},
                                 {"failed", failed},
                                 {"cpu", {{"service", round1(service_cpu)},
                                          {"database", round1(db_cpu)},
                                          {"client", round1(self_cpu)},
                                          {"machine", round1(machine)}}}});
            char line[256];
            std::snprintf(line, sizeof line,
                          "  %4d members: %6.0f polls/s, p50 %6.1f ms, p99 %7.1f ms, %d failed; CPU cores: service %.2f, "
                          "database %.2f, client %.2f, machine %.2f",
                          members, rate, p50, p99, failed, service_cpu, db_cpu, self_cpu, machine);
            log(line);
            // Under load the polls must still come twice a second.
            const bool kept_up = rate >= 0.9 * members * 2;
            if (p99 < kP99LimitMs && failed == 0 && kept_up) {
                best = members;
                passed = true;
                break;
            }
            if (attempt == 0) continue;
            const double others = std::max(0.0, machine - service_cpu - db_cpu - self_cpu);
            const double busiest = std::max({service_cpu, db_cpu, self_cpu, others});
            const char* who = busiest == service_cpu ? "the service"
                              : busiest == db_cpu    ? "the database server"
                              : busiest == self_cpu  ? "this client"
                                                     : "other programs on the machine";
            char why[256];
            std::snprintf(why, sizeof why,
                          "at %d members p99 %.1f ms, %d failed, %.0f of %d polls/s; the machine's 2 cores %.0f%% busy, "
                          "most of it %s",
                          members, p99, failed, rate, members * 2, machine * 50, who);
            bound = why;
        }
        if (!passed || rooms == kMaxRooms) break;
    }
    load.stop();
    return Json{{"members", best}, {"boundBy", bound}, {"steps", steps}};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path repo = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    signal(SIGPIPE, SIG_IGN);
    Json result;
    try {
        for (const bool postgres : {false, true}) {
            const char* name = postgres ? "postgres" : "sqlite";
            std::unique_ptr<ludra::testing::PostgresServer> database;
            std::string database_url;
            std::string tmpl = (fs::temp_directory_path() / "ludra-bench-rooms-XXXXXX").string();
            if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
            const fs::path dir = tmpl;
            fs::create_directories(dir / "web");
            std::ofstream(dir / "web/index.html") << "<!doctype html>\n";
            std::ofstream(dir / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
            std::vector<std::string> storage_args{"--data", (dir / "data").string()};
            if (postgres) {
                log("PostgreSQL: starting a throwaway server (initdb in a temporary folder, Unix socket only)");
                std::string error;
                // The server's own defaults: every commit reaches the disk.
                database = ludra::testing::PostgresServer::start_new(true, error);
                if (!database) throw std::runtime_error(error);
                database_url = database->new_database();
                storage_args = {"--db", database_url};
            }
            std::string error;
            Seeded people;
            {
                auto storage = open_storage((dir / "data").string(), database_url, error);
                if (!storage) throw std::runtime_error(error);
                people = seed(*storage, kMaxRooms * kRoomSize);
            }
            for (const bool keep_alive : {false, true}) {
                const char* how = keep_alive ? "keptAlive" : "newConnectionEachPoll";
                log(std::string(name) + ", " + (keep_alive ? "one kept-alive connection per member" : "a new connection per poll") + ":");
                result[name][how] = ramp(repo, dir, storage_args, people, keep_alive, database ? database->pid() : -1);
                log("  served " + std::to_string(result[name][how]["members"].get<int>()) + " members; bound: " +
                    result[name][how]["boundBy"].get<std::string>());
            }
            database.reset();
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } catch (const std::exception& e) {
        log(std::string("ludra bench rooms: ") + e.what());
        std::printf("%s\n", Json{{"error", e.what()}, {"partial", result}}.dump().c_str());
        return 1;
    }
    std::printf("%s\n", result.dump().c_str());
    return 0;
}
