// Camera and microphone assistance: the routes served in this process over
// each backend (a temporary SQLite file, a PostgreSQL database of the test's
// own) with a clock the test moves, the rules on pictures made here with
// libjpeg, the daily limit across two instances on one database, and the
// operator's outside program played by small scripts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "accounts.h"
#include "api.h"
#include "api_assist.h"
#include "assist.h"
#include "online.h"
#include "options.h"
#include "postgres_server.h"
#include "storage/storage.h"

// Runs the camera and microphone assist routes from end to end. Each parameterised test gets a
// fresh temporary folder and, for PostgreSQL, a database of its own. serve() starts one or more
// in-process HTTP instances, each with its own storage handle and an Accounts whose clock reads
// the shared atomic now_, so adding seconds to now_ moves time for every instance. person() writes
// an account, grant and token straight into storage and returns the raw bearer token, which call()
// sends with a POST and turns into an Answer. The pure rule functions are also tested directly,
// outside programs are played by shell scripts, and the last tests spawn the real service and
// admin binaries; environ, declared here, hands this process's environment to the spawned service.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ludra::service;
using ludra::testing::PostgresServer;

// The parameter of AssistTest: postgres also needs the shared PostgresServer, while sqlite needs
// nothing beyond the test's folder.
enum class Backend { sqlite, postgres };

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter in
// failure messages, instead of dumping the enum's raw bytes.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::sqlite ? "SQLite" : "PostgreSQL"); }

// 2027-01-15T08:00:00Z.
constexpr std::int64_t kStart = 1'800'000'000;

// A greyscale JPEG of `w`×`h` whose pixel (x, y) is grey(x, y).
std::string jpeg_of(int w, int h, const std::function<int(int, int)>& grey, int quality = 60) {
    // The picture is compressed into a buffer that libjpeg allocates itself. out and size only
    // hold the final bytes once jpeg_finish_compress has run.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // With the standard error manager, a libjpeg error ends the process instead of returning to
    // this function.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    // One component in the greyscale colour space. These must be set before jpeg_set_defaults,
    // which chooses its settings from in_color_space.
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // TRUE forces baseline-compatible quantisation tables, so any quality from 1 to 100 gives an
    // ordinary baseline JPEG.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w));
    // Rows are written top to bottom, one scanline per call, and grey is called for every pixel in
    // row-major order. noisy_picture depends on this order: its generator is drawn in exactly this
    // sequence, so the same seed gives the same bytes.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        // The cast keeps only the low byte, so callers must return values from 0 to 255.
        for (int x = 0; x < w; ++x) row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(grey(x, y));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied out before the buffer is released with std::free, which matches the
    // malloc that jpeg_mem_dest uses when it allocates the buffer itself.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// The default 160×90 size is the one AssistRules checks through measure_jpeg's width and height.
std::string uniform(int grey, int w = 160, int h = 90) {
    return jpeg_of(w, h, [grey](int, int) { return grey; });
}

// A bright window all round a dark figure in the middle.
std::string backlit_picture() {
    // The dark block covers x from 41 to 119 and y from 19 to 71 at grey 30, and everything else
    // is grey 230. measure_jpeg should therefore report a centre near 30/255 ≈ 0.118 and a border
    // near 230/255 ≈ 0.902.
    return jpeg_of(160, 90, [](int x, int y) { return x > 40 && x < 120 && y > 18 && y < 72 ? 30 : 230; });
}

// Grain everywhere: a large file, as a camera's picture of a real room is.
std::string noisy_picture(int w = 512, int h = 288) {
    // The fixed seed makes the grain identical on every run. Quality 90 keeps the noise, so a
    // 512×288 picture stays well over the 100 000 bytes one test asserts.
    std::mt19937 random(7);
    return jpeg_of(w, h, [&random](int, int) { return static_cast<int>(random() % 256); }, 90);
}

// Standard base64 with the usual alphabet and '=' padding, written here so the tests build request
// bodies without relying on the code under test.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes 24 bits and then four 6-bit indices. For example
    // "Man" (77, 97, 110) gives n = 0x4D616E, whose indices 19, 22, 5 and 46 spell "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    // After the loop, zero, one or two bytes remain. With 4 input bytes the loop stops at i = 3,
    // so one byte is left and becomes two characters and "==". Two leftover bytes become three
    // characters and one "=".
    if (i + 1 == bytes.size()) {
        const auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// With the default luminance 0.5, hand scale 0.2 and failing "light", the numbers alone point to
// nothing, so the picture decides the answer; a uniform grey picture gives "unknown".
Json setup_body(const std::string& picture, double luminance = 0.5, double hand_scale = 0.2,
                const std::string& failing = "light") {
    return Json{{"instrument", "oud"},
                {"failing", failing},
                {"quality", {{"luminance", luminance}, {"handScale", hand_scale}, {"detectionRate", 0.9}, {"fps", 30}}},
                {"frameBase64", base64(picture)}};
}

// snr is a Json rather than a double so a caller can send null, which the route must accept.
Json mic_body(const std::string& failing, Json snr, double dropout, double conf, double silent) {
    return Json{{"source", "song"},
                {"failing", failing},
                {"quality", {{"snrDb", snr}, {"dropoutRate", dropout}, {"medianConf", conf}, {"silentShare", silent}}}};
}

// status stays 0 when no response arrived at all. body holds a discarded value when the reply was
// not JSON.
struct Answer {
    int status = 0;
    Json body;
};

// A refusal must carry the expected status, a matching code and an error text in Arabic. The
// object check is an ASSERT because value() throws on anything that is not an object.
void expect_refusal(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << a.body;
    ASSERT_TRUE(a.body.is_object()) << a.body;
    EXPECT_EQ(a.body.value("code", ""), code) << a.body;
    const std::string error = a.body.value("error", "");
    EXPECT_NE(error.find("\xD8"), std::string::npos) << error;  // an Arabic sentence
}

// The ASSERTs stop the test before the diagnosis is read from a reply that is not a 200 or has no
// diagnosis object.
void expect_diagnosis(const Answer& a, bool confident, const std::string& cause) {
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(a.body["diagnosis"].is_object()) << a.body;
    const Json& d = a.body["diagnosis"];
    EXPECT_EQ(d["confident"], confident) << d;
    EXPECT_EQ(d["cause"], cause) << d;
    EXPECT_TRUE(d["saw_ar"].is_string()) << d;
}

// One service instance: its own handle on the database, its accounts and routes.
struct Instance {
    // Each instance opens its own handle, so two instances share state only through the database,
    // as two service processes would.
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Accounts> accounts;
    httplib::Server http;
    std::thread listener;
    int port = 0;
    // The server is stopped first because listen_after_bind blocks until stop(). Joining the
    // listener before that would hang. Members are then destroyed in reverse order, so accounts
    // goes before the storage it refers to.
    ~Instance() {
        http.stop();
        if (listener.joinable()) listener.join();
    }
};

// Parameterised over Backend. Each test owns a temporary folder, the test's own storage handle
// storage_ (used to set up accounts and change grants mid-test), any number of served instances,
// and the shared clock now_.
class AssistTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed through
        // data() and then kept as the folder path.
        std::string tmpl = (fs::temp_directory_path() / "ludra-assist-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        if (GetParam() == Backend::postgres) {
            std::string why;
            // The server is shared across tests and not owned here. For SQLite, url_ stays empty,
            // and TearDown relies on that emptiness to skip dropping a database.
            server_ = PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        }
        storage_ = open();
        ASSERT_TRUE(storage_) << error_;
    }
    void TearDown() override {
        // Instances go first, so their servers stop and their storage handles close before the
        // database is dropped and the folder is removed.
        instances_.clear();
        storage_.reset();
        if (server_ && !url_.empty()) server_->drop_database(url_);
        fs::remove_all(dir_);
    }

    fs::path data_dir() const { return dir_ / "data"; }
    // Every call opens a new handle on the same data. On failure it returns null and leaves the
    // reason in error_.
    std::unique_ptr<Storage> open() { return open_storage(data_dir().string(), url_, error_); }

    // A new instance serving the assist routes with `options`.
    Instance& serve(const AssistOptions& options = {}) {
        // The instance lives on the heap so the reference handed back, and the pointer captured by
        // the listener thread, stay valid when instances_ grows.
        auto in = std::make_unique<Instance>();
        in->storage = open();
        EXPECT_TRUE(in->storage) << error_;
        // Listener threads call this clock while the test thread changes now_, which is why now_
        // is atomic and read with load().
        in->accounts = std::make_unique<Accounts>(*in->storage, AccountOptions{}, [this] { return now_.load(); });
        Api api;
        add_assist_routes(api, *in->accounts, options);
        api.install(in->http);
        // Port 0 is never used, so the OS picks a free port and bind_to_any_port returns it.
        in->port = in->http.bind_to_any_port("127.0.0.1");
        EXPECT_GT(in->port, 0);
        Instance* p = in.get();
        in->listener = std::thread([p] { p->http.listen_after_bind(); });
        while (!in->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        instances_.push_back(std::move(in));
        return *p;
    }

    // A signed-in learner, with the assist grant unless told otherwise; the bearer token.
    std::string person(const std::string& username, bool granted = true) {
        // The account, grant and token are written straight through the test's own handle, so
        // served instances only see them through the database.
        Account a;
        a.username = username;
        a.name_ar = "اسم " + username;
        a.created_at = now_;
        const auto added = storage_->add_account(a);
        EXPECT_TRUE(added);
        if (granted) storage_->set_grant(added->id, Grant::assist, true);
        // Only the hash of the raw secret is stored. The raw value is what a client sends as its
        // bearer token.
        const std::string raw = random_secret();
        // The token is valid for 30 days from now_. The first test moves 31 days ahead to see it
        // refused as expired.
        storage_->add_token(secret_hash(raw), {added->id, now_, now_ + 30 * 86400});
        return raw;
    }
    // Meant for usernames created by person(), whose lookup always finds an account.
    std::int64_t id_of(const std::string& username) { return storage_->account_by_name(username)->id; }

    // Each call builds its own client, so the threads in the concurrency test never share one. The
    // 60-second read timeout leaves room for the outside-program tests.
    static Answer call(const Instance& at, const std::string& token, const std::string& path, const std::string& body,
                       const std::string& type = "application/json") {
        httplib::Client c("127.0.0.1", at.port);
        c.set_read_timeout(std::chrono::seconds(60));
        httplib::Headers headers;
        // An empty token sends no Authorization header at all, which is how the 401 cases are
        // made.
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        const auto res = c.Post(path.c_str(), headers, body, type.c_str());
        Answer a;
        if (!res) return a;
        a.status = res->status;
        // Parsing without exceptions turns a non-JSON reply into a discarded value, which
        // expect_refusal's is_object check rejects.
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }
    static Answer setup(const Instance& at, const std::string& token, const Json& body) {
        return call(at, token, "/api/assist", body.dump());
    }
    static Answer mic(const Instance& at, const std::string& token, const Json& body) {
        return call(at, token, "/api/assist/mic", body.dump());
    }

    // Everything the data folder holds besides the database's own files.
    std::vector<std::string> stray_files() const {
        // It collects file names only, searched recursively. The SQLite file and its -wal and -shm
        // companions are left out, and a missing folder gives an empty list.
        std::vector<std::string> out;
        if (!fs::exists(data_dir())) return out;
        for (const auto& e : fs::recursive_directory_iterator(data_dir())) {
            const std::string name = e.path().filename().string();
            if (name != "ludra.db" && name != "ludra.db-wal" && name != "ludra.db-shm") out.push_back(name);
        }
        return out;
    }

    // Not owned. It is null for the SQLite backend.
    PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path dir_;
    std::string error_;
    std::unique_ptr<Storage> storage_;
    std::vector<std::unique_ptr<Instance>> instances_;
    // It starts at kStart. Tests move it forward with += while instances read it from other
    // threads.
    std::atomic<std::int64_t> now_{kStart};
};

// The same picture and sound are used throughout, so each refusal below can only come from the
// account's state, never from the body.
TEST_P(AssistTest, OnlyGrantedAccountsInGoodStandingMayAsk) {
    const Instance& at = serve();
    const std::string granted = person("samir");
    const std::string plain = person("lina", false);
    const Json picture = setup_body(backlit_picture());
    const Json sound = mic_body("silent", 0, 1, 0, 1);

    // An empty token and a 64-character token never issued both give 401 on both routes. An
    // ungranted account gives 403 even with the empty body "{}", which would otherwise be invalid.
    for (const char* path : {"/api/assist", "/api/assist/mic"}) {
        SCOPED_TRACE(path);
        expect_refusal(call(at, "", path, "{}"), 401, "auth");
        expect_refusal(call(at, std::string(64, 'a'), path, "{}"), 401, "auth");
        // The grant is checked before the body is read.
        expect_refusal(call(at, plain, path, "{}"), 403, "not_granted");
    }
    expect_refusal(setup(at, plain, picture), 403, "not_granted");
    expect_refusal(mic(at, plain, sound), 403, "not_granted");

    const Answer seen = setup(at, granted, picture);
    expect_diagnosis(seen, true, "backlit");
    EXPECT_EQ(seen.body["diagnosis"]["saw_ar"], "الأطراف أسطع بكثير من الوسط");
    // Silence throughout (snr 0, no pitch, silent share 1) with failing "silent" is answered
    // confidently as wrongDevice.
    expect_diagnosis(mic(at, granted, sound), true, "wrongDevice");

    // Withdrawn, suspended or expired: refused at once, as on every other route.
    storage_->set_grant(id_of("samir"), Grant::assist, false);
    expect_refusal(setup(at, granted, picture), 403, "not_granted");
    storage_->set_grant(id_of("samir"), Grant::assist, true);
    storage_->set_suspended(id_of("samir"), true);
    expect_refusal(setup(at, granted, picture), 403, "revoked");
    expect_refusal(mic(at, granted, sound), 403, "revoked");
    storage_->set_suspended(id_of("samir"), false);
    expect_diagnosis(mic(at, granted, sound), true, "wrongDevice");
    // 31 days passes the token's 30-day end, so the token itself is refused with 401 rather than
    // 403.
    now_ += 31 * 86400;
    expect_refusal(mic(at, granted, sound), 401, "auth");
}

// With a limit of 3 and two instances on one database, the count must live in storage and must
// cover the camera and microphone routes together.
TEST_P(AssistTest, TheDailyLimitIsSharedByInstancesAndStartsAgainNextDay) {
    AssistOptions options;
    options.daily_limit = 3;
    const Instance& a = serve(options);
    const Instance& b = serve(options);
    const std::string samir = person("samir");
    const std::string lina = person("lina");
    const Json picture = setup_body(uniform(128));
    const Json sound = mic_body("unstable", 20, 0.2, 0.7, 0.3);

    // Both routes draw on one count, whichever instance answers.
    EXPECT_EQ(setup(a, samir, picture).status, 200);
    // Samir's three questions go through both instances and both routes. The fourth is refused on
    // either route and either instance.
    EXPECT_EQ(mic(b, samir, sound).status, 200);
    EXPECT_EQ(setup(b, samir, picture).status, 200);
    expect_refusal(setup(a, samir, picture), 429, "limit");
    expect_refusal(mic(b, samir, sound), 429, "limit");
    // Another learner has a count of its own.
    EXPECT_EQ(mic(a, lina, sound).status, 200);

    // A day later (UTC) the count starts again.
    now_ += 86400;
    // One day later Samir's count is empty again. Lina's question from the first day also stops
    // counting.
    EXPECT_EQ(mic(b, samir, sound).status, 200);

    // Many at once through both instances: exactly the limit gets through.
    now_ += 86400;
    // Two days after the start, ten parallel requests alternate between instances (odd i to a,
    // even i to b). Exactly 3 answers and 7 refusals means the limit is checked and taken in one
    // step inside the database, with no race between handles.
    std::atomic<int> answered{0}, limited{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            const Answer r = mic(i % 2 ? a : b, lina, sound);
            if (r.status == 200) ++answered;
            if (r.status == 429) ++limited;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), 3);
    EXPECT_EQ(limited.load(), 7);
}

// The limit of 1 is what proves that no refused body was counted: a single counted refusal would
// turn the later valid question into a 429.
TEST_P(AssistTest, BadBodiesAreRefusedWithTheirCodesAndNotCounted) {
    AssistOptions options;
    options.daily_limit = 1;
    const Instance& at = serve(options);
    const std::string samir = person("samir");
    const std::string grey = uniform(128);
    // Null removes the key. snrDb is the one exception: it is set to an explicit null there,
    // because a null snrDb is valid and must be sendable.
    const auto with = [&](Json body, const std::string& key, Json value) {
        if (value.is_null() && key != "snrDb") {
            body.erase(key);
        } else {
            body[key] = value;
        }
        return body.dump();
    };
    // Inside quality, a discarded value means "remove the key", since plain null must stay
    // sendable for snrDb.
    const auto with_quality = [&](Json body, const std::string& key, Json value) {
        if (value.is_discarded()) {
            body["quality"].erase(key);
        } else {
            body["quality"][key] = value;
        }
        return body.dump();
    };
    const Json camera = setup_body(grey);
    const Json sound = mic_body("unstable", 20, 0.2, 0.7, 0.3);
    const std::string frame = base64(grey);
    const std::string grain = noisy_picture(160, 90);
    // Half of a grainy picture stops inside the compressed data. A uniform picture cut the same
    // way could be decoded to plain grey without any error.
    const std::string cut = grain.substr(0, grain.size() / 2);
    const Json gone = Json::value_t::discarded;
    struct Case {
        const char* what;
        const char* path;
        std::string body;
        int status;
        const char* code;
    };
    // Every case is a body a client might send, each paired with the status and code expected. The
    // 600 kB picture and the padded mic body show that size is checked before content and answered
    // with 413 rather than 400.
    const Case cases[] = {
        {"not JSON", "/api/assist", "{instrument: oud", 400, "invalid"},
        {"an array", "/api/assist/mic", "[1]", 400, "invalid"},
        {"no instrument", "/api/assist", with(camera, "instrument", nullptr), 400, "invalid"},
        {"instrument in capitals", "/api/assist", with(camera, "instrument", "Oud"), 400, "invalid"},
        {"instrument too long", "/api/assist", with(camera, "instrument", std::string(33, 'a')), 400, "invalid"},
        {"instrument a number", "/api/assist", with(camera, "instrument", 7), 400, "invalid"},
        {"unknown check", "/api/assist", with(camera, "failing", "lighting"), 400, "invalid"},
        {"a microphone test on the camera", "/api/assist", with(camera, "failing", "silent"), 400, "invalid"},
        {"no quality", "/api/assist", with(camera, "quality", nullptr), 400, "invalid"},
        {"quality a list", "/api/assist", with(camera, "quality", Json::array({0.5, 0.2, 0.9, 30})), 400, "invalid"},
        {"luminance above 1", "/api/assist", with_quality(camera, "luminance", 1.5), 400, "invalid"},
        {"luminance as text", "/api/assist", with_quality(camera, "luminance", "0.5"), 400, "invalid"},
        {"negative hand scale", "/api/assist", with_quality(camera, "handScale", -0.1), 400, "invalid"},
        {"no detection rate", "/api/assist", with_quality(camera, "detectionRate", gone), 400, "invalid"},
        {"fps past 1000", "/api/assist", with_quality(camera, "fps", 5000), 400, "invalid"},
        {"no picture", "/api/assist", with(camera, "frameBase64", nullptr), 400, "invalid"},
        {"picture not base64", "/api/assist", with(camera, "frameBase64", "@@@@"), 400, "invalid"},
        {"picture with a data-URL prefix", "/api/assist", with(camera, "frameBase64", "data:image/jpeg;base64," + frame),
         400, "invalid"},
        {"picture with line breaks", "/api/assist", with(camera, "frameBase64", frame.substr(0, 76) + "\n" + frame.substr(76)),
         400, "invalid"},
        {"picture a PNG", "/api/assist", with(camera, "frameBase64", base64("\x89PNG\r\n\x1a\n" + std::string(100, 'x'))),
         400, "invalid"},
        {"picture cut off", "/api/assist", with(camera, "frameBase64", base64(cut)), 400, "invalid"},
        {"picture too wide", "/api/assist", with(camera, "frameBase64", base64(uniform(128, 2100, 8))), 400, "invalid"},
        {"picture past 600 kB", "/api/assist", with(camera, "frameBase64", base64(grey + std::string(600'000, '\0'))),
         413, "too_large"},
        {"no source", "/api/assist/mic", with(sound, "source", nullptr), 400, "invalid"},
        {"source with signs", "/api/assist/mic", with(sound, "source", "song!"), 400, "invalid"},
        {"a camera check on the microphone", "/api/assist/mic", with(sound, "failing", "light"), 400, "invalid"},
        {"snr above 80", "/api/assist/mic", with_quality(sound, "snrDb", 81), 400, "invalid"},
        {"snr below -20", "/api/assist/mic", with_quality(sound, "snrDb", -21), 400, "invalid"},
        {"snr as text", "/api/assist/mic", with_quality(sound, "snrDb", "12"), 400, "invalid"},
        {"no snr", "/api/assist/mic", with_quality(sound, "snrDb", gone), 400, "invalid"},
        {"dropout above 1", "/api/assist/mic", with_quality(sound, "dropoutRate", 1.01), 400, "invalid"},
        {"no median conf", "/api/assist/mic", with_quality(sound, "medianConf", gone), 400, "invalid"},
        {"negative silence", "/api/assist/mic", with_quality(sound, "silentShare", -0.5), 400, "invalid"},
        {"body past the mic limit", "/api/assist/mic", with(sound, "pad", std::string(70 * 1024, 'x')), 413, "too_large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refusal(call(at, samir, c.path, c.body), c.status, c.code);
    }
    // A valid body under the wrong content type is refused with 415 and code "invalid".
    expect_refusal(call(at, samir, "/api/assist/mic", sound.dump(), "text/plain"), 415, "invalid");
    // None of them was counted: the one question of the day is still there.
    EXPECT_EQ(mic(at, samir, sound).status, 200);
    // The one question allowed today succeeded just before, so this one hits the limit, which
    // shows the limit was still fully available after every refusal above.
    expect_refusal(mic(at, samir, sound), 429, "limit");
    // snrDb may be null (no silence to measure): an answer, not a refusal.
    const std::string lina = person("lina");
    // Lina is a fresh account because Samir's daily question is used up. A null snrDb gives an
    // answer that is not confident, with cause unknown.
    expect_diagnosis(call(at, lina, "/api/assist/mic", with_quality(sound, "snrDb", nullptr)), false, "unknown");
}

// The name generator gives the instantiations readable suffixes instead of indices.
INSTANTIATE_TEST_SUITE_P(Backends, AssistTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

// The rules, straight on the numbers and on pictures made here.
TEST(AssistRules, TheCameraRulesAnswerOnlyWhatThePictureAndNumbersShow) {
    // Each case pairs a picture with the luminance and hand scale a client would report. The
    // picture is measured with measure_jpeg and fed to diagnose_setup the way the route does.
    struct Case {
        const char* what;
        std::string picture;
        double luminance;
        double hand_scale;
        bool confident;
        const char* cause;
    };
    // The picture can outweigh the numbers: a reported dark window with a mid-grey picture stays
    // unknown, and a backlit picture is called backlit even at luminance 0.1. A centre only 150
    // against 200 is not contrast enough, and hand scale 0 means no palm was measured.
    const Case cases[] = {
        {"bright frame round a dark centre", backlit_picture(), 0.5, 0.2, true, "backlit"},
        {"backlit with a low mean luminance too", backlit_picture(), 0.1, 0.2, true, "backlit"},
        {"uniformly dark", uniform(20), 0.5, 0.2, true, "dark"},
        {"dim picture, dark window", uniform(60), 0.15, 0.2, true, "dark"},
        {"dark window, bright picture now", uniform(128), 0.1, 0.2, false, "unknown"},
        {"plain mid-grey", uniform(128), 0.5, 0.2, false, "unknown"},
        {"plain bright", uniform(220), 0.8, 0.2, false, "unknown"},
        {"centre a little darker only", jpeg_of(160, 90, [](int x, int y) { return x > 40 && x < 120 && y > 18 && y < 72 ? 150 : 200; }),
         0.6, 0.2, false, "unknown"},
        {"palm too wide", uniform(128), 0.5, 0.5, true, "tooClose"},
        {"palm tiny", uniform(128), 0.5, 0.03, true, "tooFar"},
        {"no palm measured", uniform(128), 0.5, 0.0, false, "unknown"},
        {"palm at the limits", uniform(128), 0.5, 0.45, false, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto light = measure_jpeg(c.picture);
        ASSERT_TRUE(light);
        SetupQuestion q;
        q.failing = "light";
        q.luminance = c.luminance;
        q.hand_scale = c.hand_scale;
        q.light = *light;
        const Diagnosis d = diagnose_setup(q);
        EXPECT_EQ(d.confident, c.confident);
        EXPECT_EQ(d.cause, c.cause);
        // A sentence is present exactly when the diagnosis is confident.
        EXPECT_EQ(d.saw_ar.empty(), !c.confident) << d.saw_ar;
    }
    const auto light = measure_jpeg(backlit_picture());
    ASSERT_TRUE(light);
    // The 0.03 tolerance allows for JPEG loss around the edges of the dark block.
    EXPECT_NEAR(light->centre, 30 / 255.0, 0.03);
    EXPECT_NEAR(light->border, 230 / 255.0, 0.03);
    EXPECT_EQ(light->width, 160);
    EXPECT_EQ(light->height, 90);
}

TEST(AssistRules, TheMicrophoneRulesFollowTheFailingTestAndTheNumbers) {
    struct Case {
        const char* what;
        const char* failing;
        std::optional<double> snr;
        double dropout, conf, silent;
        bool confident;
        const char* cause;
    };
    // The rules check that the numbers fit the failing test the client claims. For example,
    // "silent" with a silent share of only 0.5 gives unknown, and a missing snr gives unknown even
    // for numbers that would otherwise read as noisy.
    const Case cases[] = {
        {"six seconds of silence", "silent", 0, 1, 0, 1, true, "wrongDevice"},
        {"only noise over the gate", "silent", 3, 0.9, 0.3, 0.95, true, "wrongDevice"},
        {"a pitched note, mostly under the gate", "silent", 12, 0.2, 0.8, 0.95, true, "tooQuiet"},
        {"pitched but hardly over the silence", "silent", 4, 0.2, 0.8, 0.95, false, "unknown"},
        {"loud but unpitched blips", "silent", 20, 0.9, 0.3, 0.95, false, "unknown"},
        {"silent claimed, the numbers say otherwise", "silent", 0, 1, 0, 0.5, false, "unknown"},
        {"no pitch, noise close to the note", "undetected", 5, 0.7, 0.4, 0.3, true, "noisy"},
        {"no pitch, far over the silence", "undetected", 55, 0.8, 0.3, 0.3, true, "tooLoud"},
        {"far over the silence, some pitch", "undetected", 55, 0.55, 0.55, 0.3, false, "unknown"},
        {"no pitch at a plain level", "undetected", 25, 0.7, 0.4, 0.3, false, "unknown"},
        {"undetected claimed for a silent take", "undetected", 5, 0.7, 0.4, 0.95, false, "unknown"},
        {"shaky pitch in noise", "unstable", 12, 0.3, 0.7, 0.3, true, "noisy"},
        {"shaky pitch, quiet room", "unstable", 20, 0.3, 0.7, 0.3, false, "unknown"},
        {"unstable claimed, steady pitch", "unstable", 12, 0.1, 0.9, 0.3, false, "unknown"},
        {"no silence measured", "undetected", std::nullopt, 0.7, 0.4, 0.3, false, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MicQuestion q;
        q.source = "song";
        q.failing = c.failing;
        q.snr_db = c.snr;
        q.dropout_rate = c.dropout;
        q.median_conf = c.conf;
        q.silent_share = c.silent;
        const Diagnosis d = diagnose_mic(q);
        EXPECT_EQ(d.confident, c.confident);
        EXPECT_EQ(d.cause, c.cause);
        EXPECT_EQ(d.saw_ar.empty(), !c.confident) << d.saw_ar;
    }
    // Source and median_conf keep their defaults here. The snr of 5.4 shows up in the sentence as
    // 5, with no decimals.
    MicQuestion noisy;
    noisy.failing = "undetected";
    noisy.snr_db = 5.4;
    noisy.dropout_rate = 0.7;
    noisy.silent_share = 0.3;
    EXPECT_EQ(diagnose_mic(noisy).saw_ar, "الصوت أعلى من ضجيج الغرفة بـ 5 dB فقط");
}

TEST(AssistRules, OnlyWholeJpegsAndStrictBase64AreRead) {
    bool too_large = false;
    // decode_base64 takes the text, a byte limit and a flag that it sets when the decoded size
    // would pass the limit.
    EXPECT_EQ(decode_base64("aGVsbG8=", 100, too_large), "hello");
    EXPECT_EQ(decode_base64("aGVsbA==", 100, too_large), "hell");
    EXPECT_FALSE(decode_base64("aGVsbG9=", 100, too_large));  // stray bits under the padding
    EXPECT_FALSE(decode_base64("aGVsbG8", 100, too_large));   // unpadded
    EXPECT_FALSE(decode_base64("aGV sbG8=", 100, too_large));
    EXPECT_FALSE(decode_base64("", 100, too_large));
    // "hello" is 5 bytes against a limit of 4, so the decode fails and raises too_large, telling
    // an oversized picture apart from a malformed one.
    EXPECT_FALSE(decode_base64("aGVsbG8=", 4, too_large));
    EXPECT_TRUE(too_large);

    const std::string grey = uniform(128);
    EXPECT_TRUE(measure_jpeg(grey));
    // The first 20 bytes stop inside the headers.
    EXPECT_FALSE(measure_jpeg(grey.substr(0, 20)));  // in the headers
    // Cut in the picture's data, which the decoder would fill with grey.
    const std::string grain = noisy_picture();
    EXPECT_TRUE(measure_jpeg(grain));
    EXPECT_FALSE(measure_jpeg(grain.substr(0, grain.size() / 2)));
    // A JPEG start followed by junk is refused, not read as a picture.
    EXPECT_FALSE(measure_jpeg(std::string("\xFF\xD8\xFF") + std::string(500, 'x')));
    // A picture 2100 rows tall is refused, just as the 2100-wide one is on the route, while
    // 512×288 passes.
    EXPECT_FALSE(measure_jpeg(uniform(100, 8, 2100)));
    EXPECT_TRUE(measure_jpeg(uniform(100, 512, 288)));
}

// The operator's outside program, played by scripts.
class AssistProgramTest : public AssistTest {
protected:
    // A script in the test's folder, made executable; its path.
    std::string script(const std::string& name, const std::string& body) {
        // Scripts live under the test's folder, so TearDown removes them.
        const fs::path path = dir_ / "programs" / name;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the script is flushed
        // and no longer open for writing when it is made executable and later run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // Read, write and execute for the owner only; the permissions are replaced, not added to.
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // Each call starts a fresh instance with its own options. The 10-second timeout and limit of
    // 30 are defaults loose enough not to interfere unless a test asks otherwise.
    const Instance& serve_with(const std::string& program, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                               int limit = 30) {
        AssistOptions options;
        options.command = program;
        options.command_timeout = timeout;
        options.daily_limit = limit;
        return serve(options);
    }
    // Scripts append process ids here, one per line, for the test to read back.
    std::string pid_file() const { return (dir_ / "programs" / "pids").string(); }
};

// Gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
    // kill with signal 0 only checks existence. ESRCH means the process is gone, while another
    // error, such as EPERM, means it still exists.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows ") " after the command name, which may itself contain ')', hence
    // rfind. For "123 (sh) Z 1 …" the ')' is at index 7 and text[9] is 'Z'.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The answering script replies to a setup question with a padded sentence wrapped in "diagnosis",
// and to a mic question with a bare object whose sentence is the byte count of its input. Both
// reply shapes must therefore be accepted, and the exact request that was sent can be checked.
TEST_P(AssistProgramTest, TheProgramAnswersWhatItReadsAndANaughtyOneGivesTheFailure) {
    // Says what it was asked: the kind, and whether the picture came whole.
    const std::string answering = script("answer.sh", R"sh(input=$(cat)
case "$input" in *'"kind":"setup"'*) kind=setup ;; *'"kind":"mic"'*) kind=mic ;; *) kind=none ;; esac
case "$input" in *'"frameBase64":"/9j/'*'"'*) picture=yes ;; *) picture=no ;; esac
if [ "$kind" = setup ] && [ "$picture" = yes ]; then
  printf '{"diagnosis":{"confident":true,"cause":"sleeves","saw_ar":"  الكمّ يغطّي الرسغ  "}}\n'
elif [ "$kind" = mic ]; then
  printf '{"confident":true,"cause":"tooLoud","saw_ar":"%s"}' "$(printf '%s' "$input" | wc -c)"
else
  printf '{"confident":false,"cause":"unknown","saw_ar":"%s %s"}' "$kind" "$picture"
fi
)sh");
    const std::string samir = person("samir");
    const Instance& at = serve_with(answering);
    // A large picture, more than a pipe holds, that the rules would call unknown.
    const std::string picture = noisy_picture();
    // The body is larger than a pipe's buffer, so the service has to keep writing while the
    // program reads, or both would block.
    ASSERT_GT(picture.size(), 100'000u);
    const Json camera = setup_body(picture);
    ::testing::internal::CaptureStderr();
    // stderr is captured from here until the naughty and hasty cases are done, so the log checks
    // see every failure in this test.
    const Answer seen = setup(at, samir, camera);
    expect_diagnosis(seen, true, "sleeves");
    // The spaces the program put round the sentence are trimmed.
    EXPECT_EQ(seen.body["diagnosis"]["saw_ar"], "الكمّ يغطّي الرسغ");
    const Json sound = mic_body("unstable", 20, 0.2, 0.7, 0.3);
    const Answer heard = mic(at, samir, sound);
    expect_diagnosis(heard, true, "tooLoud");
    // wc -c counted exactly the bytes of mic_request_json's compact dump, with no newline added.
    // The MicQuestion fields are given in order: source, failing, snr, dropout, confidence, silent
    // share.
    EXPECT_EQ(heard.body["diagnosis"]["saw_ar"], std::to_string(mic_request_json(MicQuestion{"song", "unstable", 20, 0.2, 0.7, 0.3}).dump().size()));

    // What a program may not answer gives the failure, never a made-up result.
    struct Case {
        const char* what;
        std::string body;
    };
    // Each script reads its input first, so the only fault is in what it answers: text that is not
    // JSON, trailing data, a cause not accepted for the camera, a mistyped field, a failing exit
    // after a good answer, no output, or output that never ends, which the service must cut off.
    const Case naughty[] = {
        {"garbage", "cat >/dev/null; echo 'the hands look fine to me'\n"},
        {"two objects", "cat >/dev/null; echo '{\"confident\":true,\"cause\":\"dark\"}{\"x\":1}'\n"},
        {"a cause not on the list", "cat >/dev/null; echo '{\"confident\":true,\"cause\":\"sunburn\",\"saw_ar\":\"\"}'\n"},
        {"a microphone cause for the camera", "cat >/dev/null; echo '{\"confident\":true,\"cause\":\"tooLoud\",\"saw_ar\":\"\"}'\n"},
        {"confident as text", "cat >/dev/null; echo '{\"confident\":\"yes\",\"cause\":\"dark\",\"saw_ar\":\"\"}'\n"},
        {"a good answer, then a failing exit", "cat >/dev/null; echo '{\"confident\":true,\"cause\":\"dark\",\"saw_ar\":\"\"}'; exit 3\n"},
        {"nothing at all", "cat >/dev/null\n"},
        {"an endless answer", "cat >/dev/null; yes '{\"confident\":true,'\n"},
    };
    int n = 0;
    for (const auto& c : naughty) {
        SCOPED_TRACE(c.what);
        // n gives each script its own file name. Each gets a fresh instance because an instance's
        // program is fixed by its options.
        const Instance& bad = serve_with(script("naughty" + std::to_string(n++) + ".sh", c.body));
        expect_refusal(setup(bad, samir, camera), 502, "failed");
    }

    // A sentence the interface would not show is dropped; the cause stays.
    const std::string wordy = script("wordy.sh", "cat >/dev/null; printf '{\"confident\":true,\"cause\":\"hidden\",\"saw_ar\":\"" +
                                                     std::string(181, 'x') + "\"}'\n");
    const Answer long_said = setup(serve_with(wordy), samir, camera);
    expect_diagnosis(long_said, true, "hidden");
    // A sentence of 181 characters is replaced by an empty one, while the confident cause
    // survives.
    EXPECT_EQ(long_said.body["diagnosis"]["saw_ar"], "");
    // Answering without reading the question is the program's business.
    const std::string hasty =
        script("hasty.sh", "exec 0<&-\nsleep 0.2\necho '{\"confident\":true,\"cause\":\"background\",\"saw_ar\":\"\"}'\n");
    // The hasty program closes its input before reading, so the service's write meets a closed
    // pipe. The answer the program prints afterwards is still used.
    expect_diagnosis(setup(serve_with(hasty), samir, camera), true, "background");
    const std::string log = ::testing::internal::GetCapturedStderr();

    // The log says what failed and how large the picture was, never what it held.
    EXPECT_NE(log.find("picture " + std::to_string(picture.size()) + " bytes"), std::string::npos) << log;
    // The log names the picture's size but must contain neither its base64 text nor the garbage a
    // program printed.
    EXPECT_EQ(log.find(camera["frameBase64"].get<std::string>().substr(0, 64)), std::string::npos);
    EXPECT_EQ(log.find("the hands look fine"), std::string::npos);
    // Nothing was written beside the database.
    EXPECT_EQ(stray_files(), std::vector<std::string>{});
}

TEST_P(AssistProgramTest, ALateProgramIsKilledWithWhatItStartedAndItsQuestionStillCounts) {
    // The script starts a 30-second sleep in the background and records its pid and its own. It
    // then reads its input and waits, so it never answers in time.
    const std::string sleeper = script("sleeper.sh", "sleep 30 &\necho $! >> '" + pid_file() + "'\necho $$ >> '" +
                                                         pid_file() + "'\ncat >/dev/null\nwait\n");
    const std::string samir = person("samir");
    // An 800 ms timeout and a limit of 2 let this test see both the kill and the counting of
    // failed questions.
    const Instance& at = serve_with(sleeper, std::chrono::milliseconds(800), 2);
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    expect_refusal(mic(at, samir, mic_body("silent", 0, 1, 0, 1)), 502, "failed");
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Well under the child's 30 seconds, so the service did not wait for the background sleep.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(log.find("no answer within 800 ms"), std::string::npos) << log;
    std::ifstream pids(pid_file());
    std::vector<pid_t> seen;
    for (pid_t p; pids >> p;) seen.push_back(p);
    // Both the script and its background child must have written their ids before the service
    // killed them.
    ASSERT_EQ(seen.size(), 2u);
    for (const pid_t p : seen) {
        // The killed program's own child is adopted elsewhere and may take a moment to go.
        for (int i = 0; i < 200 && !ended(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Up to 200 tries of 10 ms each, about 2 seconds, for each recorded process to be gone or
        // left as a zombie.
        EXPECT_TRUE(ended(p)) << p;
    }
    // A failed question counts like any other.
    expect_refusal(setup(at, samir, setup_body(uniform(128))), 502, "failed");
    // The timed-out mic question and this failed setup question filled the limit of 2, so the
    // third is refused.
    expect_refusal(setup(at, samir, setup_body(uniform(128))), 429, "limit");
}

// The program tests run only on SQLite, since what they test does not depend on the backend.
INSTANTIATE_TEST_SUITE_P(Backends, AssistProgramTest, ::testing::Values(Backend::sqlite),
                         [](const auto&) { return std::string("SQLite"); });

// The service binary with the operator's flags, started with the signals at
// their defaults (this test process ignores SIGPIPE, which a child would inherit).
class ServiceProcess {
public:
    // Spawns the binary with stdout on a pipe and reads its first line to learn the port. If that
    // line never comes, port_ stays 0.
    ServiceProcess(const std::vector<std::string>& args) {
        int out[2];
        // O_CLOEXEC keeps both ends out of the child. The child still gets the write end as its
        // stdout, because dup2 leaves the new descriptor without the flag.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigfillset(&defaults);
        // Every signal is set back to its default disposition in the child; without this, SIGPIPE
        // would stay ignored as it is in this process.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // posix_spawn takes mutable char pointers, so the arguments are copied into strings this
        // function owns.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv[0] is the binary's full path, since posix_spawn does not search PATH.
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // Closing the parent's write end means the read loop sees end-of-file if the child exits
        // before printing a line.
        close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 60000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        const auto colon = line.rfind(':');
        if (line.rfind("listening on http://127.0.0.1:", 0) == 0 && colon != std::string::npos) {
            port_ = std::atoi(line.c_str() + colon + 1);
        }
    }
    ~ServiceProcess() { stop(); }
    // How it ended: its exit status, or 128 + the signal that ended it.
    int stop() {
        // After the first stop, pid_ is -1, so the destructor's own call does nothing and returns
        // -1.
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // For example, a process ended by SIGKILL (9) gives 137, and a clean exit after SIGTERM
        // gives 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // With WNOHANG, waitpid returns 0 while the child still runs.
    bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

int run_admin(const std::vector<std::string>& words, const std::string& input) {
    // The input file's name includes this process's id, so parallel test processes do not collide.
    // The file becomes the admin command's stdin.
    const std::string dir = (fs::temp_directory_path() / ("ludra-assist-admin-" + std::to_string(getpid()))).string();
    std::ofstream(dir) << input;
    std::string command = std::string(LUDRA_SERVICE_ADMIN_BINARY);
    for (const auto& w : words) command += " '" + w + "'";
    // It returns the raw status from std::system, which is 0 only when the command ran and exited
    // with 0.
    const int status = std::system((command + " < '" + dir + "' > /dev/null").c_str());
    fs::remove(dir);
    return status;
}

// Runs the real binary with an assist program that closes its input. The service must survive
// repeated writes into a closed pipe with SIGPIPE at its default, keep answering, and then exit
// cleanly.
TEST(AssistService, TheServiceRunsTheOperatorsProgramAndOutlivesOneThatStopsReading) {
    std::string tmpl = (fs::temp_directory_path() / "ludra-assist-svc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path base = tmpl;
    fs::create_directories(base / "site");
    std::ofstream(base / "site/index.html") << "<!doctype html>\n";
    // A four-byte file for --wasm, written in binary mode so the leading zero byte is kept.
    std::ofstream(base / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
    const fs::path program = base / "hasty.sh";
    // Shuts its input at once, so every write past the pipe's buffer meets a closed pipe.
    std::ofstream(program) << "#!/bin/sh\nexec 0<&-\nsleep 0.2\n"
                              "echo '{\"confident\":true,\"cause\":\"background\",\"saw_ar\":\"\"}'\n";
    // Owner-only execute permission is enough, since the service runs as the same user.
    fs::permissions(program, fs::perms::owner_all);
    const std::string data = (base / "data").string();
    // The password is read from stdin. The same words log in below.
    ASSERT_EQ(run_admin({"--data", data, "account", "add", "samir", "--name", "سمير"}, "long enough\n"), 0);
    ASSERT_EQ(run_admin({"--data", data, "account", "grant", "samir", "assist"}, ""), 0);

    // Port 0 makes the service pick a port and print it on its first line. The daily limit of 2
    // lets the third request below prove the count.
    ServiceProcess service({LUDRA_SERVICE_BINARY, "--root", (base / "site").string(), "--wasm",
                            (base / "module.wasm").string(), "--port", "0", "--data", data, "--assist-command",
                            program.string(), "--assist-daily-limit", "2"});
    ASSERT_GT(service.port(), 0);
    httplib::Client c("127.0.0.1", service.port());
    c.set_read_timeout(std::chrono::seconds(60));
    const auto login = c.Post("/api/auth/login", Json{{"username", "samir"}, {"password", "long enough"}}.dump(),
                              "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200) << login->body;
    const std::string token = Json::parse(login->body)["token"]["raw"];
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    const std::string body = setup_body(noisy_picture()).dump();
    // Each request sends a picture larger than a pipe holds, so both writes run into the closed
    // input.
    for (int i = 0; i < 2; ++i) {
        const auto res = c.Post("/api/assist", auth, body, "application/json");
        ASSERT_TRUE(res) << "the service is gone";
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(Json::parse(res->body)["diagnosis"]["cause"], "background");
    }
    const auto limited = c.Post("/api/assist", auth, body, "application/json");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    // Alive after both broken pipes, then exit status 0 on SIGTERM.
    EXPECT_TRUE(service.alive());
    EXPECT_EQ(service.stop(), 0);
    // Only the database is in the data folder.
    for (const auto& e : fs::directory_iterator(data)) {
        // Every entry must be named ludra.db or begin with it, so no picture or program output was
        // saved.
        EXPECT_EQ(e.path().filename().string().rfind("ludra.db", 0), 0u) << e.path();
    }
    fs::remove_all(base);
}

TEST(AssistOptions, TheOperatorSetsTheLimitTheProgramAndItsTime) {
    std::string error;
    // The three assist flags are parsed into parsed->assist. The timeout is given in whole
    // seconds.
    const auto parsed = parse_options({"--root", "r", "--wasm", "w", "--data", "d", "--assist-daily-limit", "5",
                                       "--assist-command", "/usr/bin/true", "--assist-timeout", "12"},
                                      error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->assist.daily_limit, 5);
    EXPECT_EQ(parsed->assist.command, "/usr/bin/true");
    EXPECT_EQ(parsed->assist.command_timeout, std::chrono::seconds(12));
    const auto defaults = parse_options({"--root", "r", "--wasm", "w"}, error);
    ASSERT_TRUE(defaults);
    // Without flags, the limit is 30 and there is no program.
    EXPECT_EQ(defaults->assist.daily_limit, 30);
    EXPECT_EQ(defaults->assist.command, "");

    // Refused: program paths that are not absolute, a negative or non-numeric limit, a timeout of
    // 0, 36 or 1.5, and a flag given without its value.
    const std::vector<std::vector<std::string>> refused = {
        {"--assist-command", "answer.sh"},     {"--assist-command", "bin/answer"}, {"--assist-daily-limit", "-1"},
        {"--assist-daily-limit", "many"},      {"--assist-timeout", "0"},          {"--assist-timeout", "36"},
        {"--assist-timeout", "1.5"},           {"--assist-daily-limit"},
    };
    for (const auto& words : refused) {
        SCOPED_TRACE(words[0] + " " + (words.size() > 1 ? words[1] : ""));
        std::vector<std::string> args{"--root", "r", "--wasm", "w"};
        args.insert(args.end(), words.begin(), words.end());
        error.clear();
        EXPECT_FALSE(parse_options(args, error));
        // The error names the flag at fault.
        EXPECT_NE(error.find(words[0]), std::string::npos) << error;
    }

    // A program that cannot run stops the start, not a learner's question.
    std::string tmpl = (fs::temp_directory_path() / "ludra-assist-opt-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    AssistOptions missing;
    // The path is inside a fresh empty folder, so it cannot exist.
    missing.command = tmpl + "/no-such-program";
    error.clear();
    // Opening fails at start-up, and the error names the flag, instead of the failure surfacing
    // later on a learner's question.
    EXPECT_FALSE(open_online(tmpl + "/data", "", AccountOptions{}, error, missing));
    EXPECT_NE(error.find("--assist-command"), std::string::npos) << error;
    fs::remove_all(tmpl);
}

}  // namespace
