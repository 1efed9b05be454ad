// A throwaway PostgreSQL server for the tests of one process (or a bench):
// made with initdb in a temporary folder, reachable only through a Unix socket
// there, trusting local connections, stopped and removed when it is let go.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace ludra::testing {

class PostgresServer {
public:
    // The process's server, started at the first call. Null when it cannot
    // start (no initdb on this machine, a failed start); `error` says why.
    static PostgresServer* shared(std::string& error);
    // A server of the caller's own. The tests' server skips writing commits
    // to the disk; `durable` keeps the server's defaults, for measuring.
    static std::unique_ptr<PostgresServer> start_new(bool durable, std::string& error);

    // The postmaster's process id.
    pid_t pid() const { return pid_; }

    // A new empty database on the server, as a postgresql:// address.
    std::string new_database();
    // Removes a database new_database made, with whatever is connected to it.
    void drop_database(const std::string& url);

    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

private:
    PostgresServer() = default;
    bool start(bool durable, std::string& error);
    std::string url_for(const std::string& database) const;

    std::string bin_;     // the folder of initdb, pg_ctl and postgres
    std::string folder_;  // everything of this server, socket included
    bool as_postgres_ = false;
    bool running_ = false;
    int next_ = 0;
    pid_t pid_ = -1;
};

}  // namespace ludra::testing
