// For tests that speak TLS to a server of their own: a throwaway
// certificate authority, a server certificate for 127.0.0.1 signed by it,
// and a self-signed "rogue" one, made with openssl once per test process
// and removed at its end. Shared by the service's and the host's tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ludra::test_certs {

namespace fs = std::filesystem;

struct Certificates {
    fs::path dir;
    fs::path ca, server_cert, server_key, rogue_cert, rogue_key;

    ~Certificates() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};

inline const Certificates& certificates() {
    static const Certificates made = [] {
        Certificates c;
        c.dir = fs::temp_directory_path() / ("ludra-test-ca-" + std::to_string(::getpid()));
        fs::create_directories(c.dir);
        c.ca = c.dir / "ca.crt";
        c.server_cert = c.dir / "server.crt";
        c.server_key = c.dir / "server.key";
        c.rogue_cert = c.dir / "rogue.crt";
        c.rogue_key = c.dir / "rogue.key";
        std::ofstream(c.dir / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string commands =
            "cd '" + c.dir.string() + "' && " + "openssl req -x509" + key +
            " -keyout ca.key -out ca.crt -days 2 -subj /CN=ludra-test-ca && " + "openssl req" + key +
            " -keyout server.key -out server.csr -subj /CN=127.0.0.1 && " +
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile san.cnf -out server.crt && " +
            "openssl req -x509" + key + " -keyout rogue.key -out rogue.crt -days 2 -subj /CN=127.0.0.1 "
                                        "-addext subjectAltName=IP:127.0.0.1";
        if (std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
        return c;
    }();
    return made;
}

}  // namespace ludra::test_certs
