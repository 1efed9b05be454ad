/*
 * Starts and stops a private PostgreSQL server for tests. find_bin picks the server's programs,
 * start runs initdb and then pg_ctl in a fresh temporary folder so the server listens only on a
 * Unix socket there, and the destructor stops the server and deletes the folder. shared keeps one
 * server per process in function statics, while start_new hands the caller a server it owns.
 * new_database and drop_database reach the server's "postgres" database through libpq at the
 * address url_for builds from the folder. The program folder, temporary folder and root flag that
 * start sets are read again by the destructor and by url_for.
 */
#include "postgres_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace ludra::testing {

namespace {

namespace fs = std::filesystem;

// The newest PostgreSQL's programs that Debian installed, else initdb on PATH.
std::string find_bin() {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code overload leaves the loop empty instead of throwing when /usr/lib/postgresql
    // does not exist.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(entry.path() / "bin/initdb")) found.push_back(entry.path() / "bin");
    }
    if (!found.empty()) {
        // Orders by the version folder's number, e.g. .../15/bin before .../16/bin, so back() is
        // the highest; atoi gives 0 for a name that is not a number, which sorts it first.
        std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
            return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
        });
        return found.back().string();
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // PATH entries are tried in order, and the first one holding an executable initdb
            // wins; empty entries are skipped.
            if (!dir.empty() && access((fs::path(dir) / "initdb").c_str(), X_OK) == 0) return dir;
        }
    }
    // An empty string is how start learns that no programs were found.
    return "";
}

// Runs to its end with both outputs appended to `log`; the exit status.
int run(std::vector<std::string> argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so that a child never waits on the test's own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order, so this dup2 comes after the open and sends standard error to the
    // same log file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    // argv is taken by value, so data() yields the writable char pointers that posix_spawn's
    // argument array needs.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a full path, as every caller builds it.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure returns -1, like an abnormal exit, so callers see a non-zero result either
    // way.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void exec_sql(const std::string& url, const std::string& sql) {
    PGconn* c = PQconnectdb(url.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        // The message is copied before PQfinish, which frees the connection it belongs to.
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot reach the test database server: " + why);
    }
    PGresult* r = PQexec(c, sql.c_str());
    // COMMAND_OK covers statements such as CREATE and DROP, and TUPLES_OK covers statements that
    // return rows.
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // Copied before PQclear frees the result holding the text.
    const std::string why = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error(sql + ": " + why);
}

}  // namespace

PostgresServer* PostgresServer::shared(std::string& error) {
    // Both statics live for the whole process: the server is made at the first call, and a failure
    // message is kept so later calls neither retry nor lose the reason.
    static std::unique_ptr<PostgresServer> server;
    static std::string failure;
    if (!server && failure.empty()) {
        std::unique_ptr<PostgresServer> s(new PostgresServer());
        // Kept only when start succeeds; otherwise the object is destroyed here, and its
        // destructor removes any folder it made.
        if (s->start(false, failure)) server = std::move(s);
    }
    error = failure;
    return server.get();
}

std::unique_ptr<PostgresServer> PostgresServer::start_new(bool durable, std::string& error) {
    std::unique_ptr<PostgresServer> server(new PostgresServer());
    if (!server->start(durable, error)) return nullptr;
    return server;
}

bool PostgresServer::start(bool durable, std::string& error) {
    bin_ = find_bin();
    if (bin_.empty()) {
        error =
            "PostgreSQL's initdb is not installed (looked in /usr/lib/postgresql/*/bin and on PATH); "
            "install Debian's postgresql package (./ludra setup does)";
        return false;
    }
    // mkdtemp overwrites the XXXXXX in place, so tmpl then holds the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "ludra-pg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        error = "cannot make a temporary folder for PostgreSQL";
        return false;
    }
    folder_ = tmpl;
    // PostgreSQL refuses to run as root: then its own system user runs it.
    as_postgres_ = geteuid() == 0;
    if (as_postgres_) {
        const passwd* pw = getpwnam("postgres");
        // The folder goes to the postgres user so that initdb and the server, running as that
        // user, can write the data and the socket inside it.
        if (!pw || chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error = "running as root, but there is no 'postgres' user to run PostgreSQL as";
            return false;
        }
    }
    const std::string log = folder_ + "/setup.log";
    const std::string data = folder_ + "/data";
    // Prefixes runuser when running as root; argv is taken by value, so each caller's own list is
    // left unchanged.
    auto as_server = [&](std::vector<std::string> argv) {
        if (as_postgres_) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        return argv;
    };
    // -U ludra names the superuser that url_for connects as, -A trust lets it in without a
    // password, and --no-sync skips flushing the new cluster to disk.
    if (run(as_server({bin_ + "/initdb", "-D", data, "-U", "ludra", "-A", "trust", "-E", "UTF8", "--no-locale",
                       "--no-sync"}),
            log) != 0) {
        error = "initdb failed: " + read_all(log);
        return false;
    }
    // Only the socket in our folder, and no durability unless asked: the data
    // dies with the test anyway.
    std::string options = "-c listen_addresses='' -k " + folder_;
    if (!durable) options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    // -w makes pg_ctl wait, for up to the 60 seconds of -t, until the server accepts connections,
    // so a true result means a ready server.
    if (run(as_server({bin_ + "/pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-o", options, "-w", "-t", "60",
                       "start"}),
            log) != 0) {
        error = "PostgreSQL did not start: " + read_all(log) + read_all(folder_ + "/server.log");
        return false;
    }
    // Set only after pg_ctl reported success, so the destructor stops only a server that really
    // started.
    running_ = true;
    std::ifstream pidfile(data + "/postmaster.pid");
    // The first value in postmaster.pid is the postmaster's process id.
    pidfile >> pid_;
    return true;
}

PostgresServer::~PostgresServer() {
    if (running_) {
        // Immediate mode skips the orderly shutdown, since the data folder is deleted right after.
        std::vector<std::string> argv{bin_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"};
        if (as_postgres_) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        run(argv, folder_ + "/setup.log");
    }
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string PostgresServer::url_for(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + folder_ + "&user=ludra";
}

std::string PostgresServer::new_database() {
    // Process id plus a counter that only grows, e.g. ludra_test_4242_0 and then
    // ludra_test_4242_1; only letters, digits and underscores, so the name can go into SQL
    // unquoted.
    const std::string name = "ludra_test_" + std::to_string(getpid()) + "_" + std::to_string(next_++);
    // Issued through the "postgres" database that initdb always creates.
    exec_sql(url_for("postgres"), "CREATE DATABASE " + name);
    return url_for(name);
}

void PostgresServer::drop_database(const std::string& url) {
    // The name lies between ":///" and "?", e.g. ludra_test_4242_0 out of the address new_database
    // returned.
    const auto start = url.find(":///") + 4;
    const std::string name = url.substr(start, url.find('?') - start);
    // WITH (FORCE) ends sessions still connected to the database, which would otherwise block the
    // drop; IF EXISTS makes a second drop do nothing.
    exec_sql(url_for("postgres"), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

}  // namespace ludra::testing
