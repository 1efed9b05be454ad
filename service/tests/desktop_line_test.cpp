// The desktop line's transport against the real service over HTTPS: the
// windowless engine signs in to an account the staff opened, with the
// certificate checked against the test's own authority.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "tls_fixture.h"

namespace ludra::service {
namespace {

using namespace tls_test;
using Json = nlohmann::json;

// Wraps a path in single quotes so the shell that std::system starts takes it as one word, e.g.
// /tmp/a b becomes '/tmp/a b'.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Each test gets its own workspace, a running HTTPS service, and one account made with the admin
// program before any engine command is run.
class DesktopLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<ServiceProcess>(space_.https_args());
        // A port of 0 means the service never printed its listening line; its first output line,
        // if any, is shown instead.
        ASSERT_GT(service_->port(), 0) << service_->first_line().value_or("(no line)");
        // The admin program reads the password from standard input, which the redirect in the
        // command below feeds from this file.
        std::ofstream(space_.base / "password") << "a long enough secret\n";
        const std::string add = std::string("'") + LUDRA_SERVICE_ADMIN_BINARY + "' --data " +
                                quoted(space_.base / "data") + " account add layla --name 'ليلى' < " +
                                quoted(space_.base / "password") + " >/dev/null";
        // A non-zero shell status means the account was not added, and every test signs in or
        // talks to that service, so set-up stops here.
        ASSERT_EQ(std::system(add.c_str()), 0);
    }

    // The engine's reply to one command line, as {"ok", "value"|"error"}.
    Json engine(const Json& command, const fs::path& ca = certificates().ca) {
        // One JSON command on one line, fed to the engine's standard input by the redirect below.
        std::ofstream(space_.base / "in.jsonl") << command.dump() << "\n";
        // The authority file given as --service-ca decides whether the engine accepts the
        // service's certificate; a test passes another file to make it refuse.
        const std::string run = std::string("'") + LUDRA_ENGINE_BINARY + "' --virtual --service-base https://127.0.0.1:" +
                                std::to_string(service_->port()) + " --service-ca " + quoted(ca) +
                                " < " + quoted(space_.base / "in.jsonl") + " > " + quoted(space_.base / "out.jsonl") +
                                " 2>/dev/null";
        // EXPECT rather than ASSERT, because gtest's fatal assertions compile only in functions
        // that return void.
        EXPECT_EQ(std::system(run.c_str()), 0);
        std::ifstream out(space_.base / "out.jsonl");
        // Only the first line that is an object with a "reply" key is taken; any other output line
        // is skipped, and the whole object is returned so callers read "ok" and "value".
        for (std::string line; std::getline(out, line);) {
            Json parsed = Json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("reply")) return parsed;
        }
        // With no reply a failure is recorded and an empty object is returned.
        ADD_FAILURE() << "the engine gave no reply";
        return Json::object();
    }

    Workspace space_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(DesktopLineTest, SignsInAndIsRefusedAWrongPasswordInTheServicesWords) {
    // The outer "ok" is the engine's own status for the command; "value" holds the service's
    // answer, which carries an "ok" of its own.
    const Json ok = engine({{"cmd", "account_login"}, {"args", {{"username", "layla"}, {"password", "a long enough secret"}}}});
    ASSERT_EQ(ok["ok"], true) << ok.dump();
    const Json& signed_in = ok["value"];
    ASSERT_EQ(signed_in["ok"], true) << signed_in.dump();
    EXPECT_EQ(signed_in["body"]["token"]["account"]["username"], "layla");
    EXPECT_TRUE(signed_in["body"]["token"]["raw"].is_string());

    const Json bad = engine({{"cmd", "account_login"}, {"args", {{"username", "layla"}, {"password", "not the secret"}}}});
    // A wrong password still completes the command; the service's failure code and message arrive
    // in "value" unchanged.
    EXPECT_EQ(bad["value"], (Json{{"ok", false}, {"failure", "bad_creds"}, {"message", "اسم الدخول أو كلمة السر غير صحيحة."}}));
}

TEST_F(DesktopLineTest, AsksForAnAccount) {
    const Json asked = engine({{"cmd", "account_request"},
                               {"args", {{"username", "samir_k"}, {"nameAr", "سمير"}, {"contact", ""}, {"note", ""}}}});
    EXPECT_EQ(asked["value"], (Json{{"ok", true}, {"body", {{"message", "وصل طلبك."}}}})) << asked.dump();

    // The same service is not talked to by a program that does not trust it.
    const Json untrusted = engine({{"cmd", "account_request"}, {"args", {{"username", "nour"}, {"nameAr", "نور"}}}},
                                  certificates().rogue_cert);
    EXPECT_EQ(untrusted["value"]["ok"], false) << untrusted.dump();
}

}  // namespace
}  // namespace ludra::service
