// A throwaway PostgreSQL server for the tests of one process: made with
// initdb in a temporary folder, reachable only through a Unix socket there,
// trusting local connections, stopped and removed when the process ends.
#pragma once

#include <string>

namespace ludra::testing {

class PostgresServer {
public:
    // The process's server, started at the first call. Null when it cannot
    // start (no initdb on this machine, a failed start); `error` says why.
    static PostgresServer* shared(std::string& error);

    // A new empty database on the server, as a postgresql:// address.
    std::string new_database();
    // Removes a database new_database made, with whatever is connected to it.
    void drop_database(const std::string& url);

    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

private:
    PostgresServer() = default;
    bool start(std::string& error);
    std::string url_for(const std::string& database) const;

    std::string bin_;     // the folder of initdb, pg_ctl and postgres
    std::string folder_;  // everything of this server, socket included
    bool as_postgres_ = false;
    bool running_ = false;
    int next_ = 0;
};

}  // namespace ludra::testing
