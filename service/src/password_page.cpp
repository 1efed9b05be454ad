/*
 * Serves the page where a learner sets a password from a one-time link. GET checks the link and
 * shows the form; POST checks it again, compares the two entries, applies check_password and
 * spends the link. Every answer goes through answer(), which wraps a body in the self-contained
 * page and sets no-store, a narrow content policy and no referrer. refuse() turns a link state
 * into its error page, and text from the request or from check_password is escaped before it
 * enters the HTML.
 */
#include "password_page.h"

#include <cstdio>
#include <string>

namespace ludra::service {

namespace {

// Escapes the five characters that matter in HTML text and quoted attributes, so the token can sit
// inside value="…" and an error cannot add markup; "a<b" becomes "a&lt;b".
std::string escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Self-contained: no script, no outside file, so the policy below can shut
// everything else out.
std::string page(const std::string& body) {
    // `body` is inserted raw: callers pass fixed markup and escape anything else first.
    return R"(<!doctype html>
<html lang="ar" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>لودرا — كلمة السر</title>
<style>
body { font-family: system-ui, sans-serif; background: #f6f3ee; color: #222; margin: 0; }
main { max-width: 26rem; margin: 3rem auto; padding: 1.5rem; background: #fff; border-radius: 0.75rem; }
h1 { font-size: 1.4rem; margin-block-start: 0; }
label { display: block; margin-block: 1rem 0.3rem; }
input { width: 100%; box-sizing: border-box; padding: 0.5rem; font-size: 1rem; }
button { margin-block-start: 1.2rem; padding: 0.6rem 1.4rem; font-size: 1rem; }
.page__error { color: #a00; }
</style>
</head>
<body><main>
)" + body + "\n</main></body>\n</html>\n";
}

std::string form(const std::string& token, const std::string& error) {
    std::string body = "<h1>اختر كلمة السر</h1>\n<p>ثمانية أحرف على الأقل. اكتبها مرتين.</p>\n";
    // The error is escaped, and the password fields are always sent empty, so nothing typed comes
    // back.
    if (!error.empty()) body += "<p class=\"page__error\" role=\"alert\">" + escape(error) + "</p>\n";
    // The hidden `t` field carries the token from the GET link into the POST body.
    body += "<form method=\"post\" action=\"/account/password\">\n"
            "<input type=\"hidden\" name=\"t\" value=\"" + escape(token) + "\">\n"
            "<label for=\"password\">كلمة السر</label>\n"
            "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" minlength=\"8\" required>\n"
            "<label for=\"password2\">كلمة السر مرة ثانية</label>\n"
            "<input id=\"password2\" name=\"password2\" type=\"password\" autocomplete=\"new-password\" minlength=\"8\" required>\n"
            "<button type=\"submit\">احفظ</button>\n</form>";
    return body;
}

void answer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // style-src 'unsafe-inline' allows the page's own style block and form-action 'self' lets the
    // form post back here; all else is refused.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(page(body), "text/html; charset=utf-8");
}

// The page for a link that cannot be used; false when the link is valid.
bool refuse(httplib::Response& res, LinkState state) {
    switch (state) {
        case LinkState::valid: return false;
        case LinkState::unknown:
            answer(res, 404, "<h1>الرابط غير صحيح</h1>\n<p>لا أعرف هذا الرابط. تأكد أنك نسخته كاملاً، أو اطلب رابطاً جديداً من إدارة لودرا.</p>");
            return true;
        case LinkState::used:
            answer(res, 410, "<h1>استُعمل هذا الرابط</h1>\n<p>الرابط يعمل مرة واحدة، وقد اختيرت به كلمة سر. إن نسيتها فاطلب رابطاً جديداً من إدارة لودرا.</p>");
            return true;
        case LinkState::expired:
            answer(res, 410, "<h1>انتهت صلاحية الرابط</h1>\n<p>اطلب رابطاً جديداً من إدارة لودرا.</p>");
            return true;
    }
    // Reached only for a value outside the four cases, which is then treated as valid.
    return false;
}

}  // namespace

void add_password_page(httplib::Server& server, Accounts& accounts) {
    server.Get(kPasswordPagePath, [&accounts](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.get_param_value("t");
        try {
            if (refuse(res, accounts.link_state(token))) return;
            answer(res, 200, form(token, ""));
        } catch (const std::exception& e) {
            // The log line holds the exception text only, not the token.
            std::fprintf(stderr, "ludra-service: password page failed: %s\n", e.what());
            answer(res, 500, "<h1>تعذّر إتمام الطلب</h1>\n<p>حاول بعد قليل.</p>");
        }
    });
    server.Post(kPasswordPagePath, [&accounts](const httplib::Request& req, httplib::Response& res) {
        // A body over 16 KiB is refused with 413 before the link is looked up or a password
        // checked.
        if (req.body.size() > 16 * 1024) {
            answer(res, 413, "<h1>الطلب أكبر من المسموح</h1>");
            return;
        }
        const std::string token = req.get_param_value("t");
        const std::string password = req.get_param_value("password");
        const std::string again = req.get_param_value("password2");
        try {
            // The link is checked before the passwords, so a dead link gets its own page instead
            // of the form again.
            if (refuse(res, accounts.link_state(token))) return;
            if (password != again) {
                answer(res, 400, form(token, "الكلمتان غير متطابقتين. اكتبها مرتين كما هي."));
                return;
            }
            // check_password gives a reason when the password is refused; it is shown in the form,
            // escaped.
            if (const auto why = check_password(password)) {
                answer(res, 400, form(token, *why));
                return;
            }
            // Checked again as the link is spent: two tabs may race.
            if (refuse(res, accounts.set_password_with_link(token, password))) return;
            answer(res, 200, "<h1>حُفظت كلمة السر</h1>\n<p>عد إلى لودرا وسجّل الدخول باسمك وكلمتك الجديدة.</p>");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ludra-service: password page failed: %s\n", e.what());
            answer(res, 500, "<h1>تعذّر إتمام الطلب</h1>\n<p>حاول بعد قليل.</p>");
        }
    });
}

}  // namespace ludra::service
