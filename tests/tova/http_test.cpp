// One blocking transfer at a time, against real servers on loopback.
#include "lumo/tova/runtime.h"
#include "lumo/tova/tova-web.h"
#include "support/http_server.h"
#include "support/ports.h"
#include "support/proxies.h"
#include "support/raw_server.h"
#include "support/scratch.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using support::HttpServer;
using support::RawServer;
using support::Reply;
using support::Request;

namespace {

std::vector<std::pair<int32_t, std::string>> logged;

// What the callbacks of a response heard.
struct Heard
{
    std::string body, headers;
    uint64_t expected = 0, received = 0;
    int progress_calls = 0;
    int32_t go_on = 1;
    tova_http_response* response = nullptr;

    static void on_body(void* user, const void* bytes, uint32_t count, tova_http_response* r)
    {
        static_cast<Heard*>(user)->body.append(static_cast<const char*>(bytes), count);
        static_cast<Heard*>(user)->response = r;
    }
    static void on_header(void* user, const void* bytes, uint32_t count, tova_http_response*)
    {
        static_cast<Heard*>(user)->headers.append(static_cast<const char*>(bytes), count);
    }
    static int32_t on_progress(void* user, uint64_t expected, uint64_t received)
    {
        auto* self = static_cast<Heard*>(user);
        self->expected = expected;
        self->received = received;
        ++self->progress_calls;
        return self->go_on;
    }
};

struct Http : testing::Test
{
    HttpServer server; // outlives the connection that a request keeps open
    tova_http h;
    tova_http_response r;
    Heard heard;

    Http()
    {
        logged.clear();
        tova_log_register([](int32_t level, const char* message) { logged.emplace_back(level, message); });
        tova_http_initialize(0);
        tova_http_init(&h);
        tova_http_response_create(&r);
        tova_http_response_callback_set(&r, &heard, Heard::on_body, Heard::on_header, nullptr);
    }
    ~Http() override
    {
        tova_http_close(&h);
        tova_http_response_destroy(&r);
        tova_http_shutdown();
        tova_log_register(nullptr);
    }
    int32_t get(const std::string& url)
    {
        tova_http_option_string_set(&h, tova_http_url, url.c_str());
        return tova_http_request(&h, &r, tova_http_get);
    }
    void expect_one_log_line(const char* line)
    {
        ASSERT_EQ(1u, logged.size());
        EXPECT_EQ(std::make_pair(2, std::string(line)), logged[0]);
    }
};

TEST_F(Http, GetsABodyAndHeadersAndKeepsItsHandle)
{
    server.answer([](const Request&) { return Reply{200, std::string("a\0b", 3), {{"X-Answer", "42"}}}; });
    for (int round = 1; round <= 2; ++round) {
        heard = {};
        ASSERT_EQ(1, get(server.url("/x?y=1")));
        EXPECT_EQ(200, tova_http_response_number_get(&r, tova_http_response_status));
        EXPECT_EQ(3, tova_http_response_number_get(&r, tova_http_response_received));
        EXPECT_EQ(std::string("a\0b", 3), heard.body);
        EXPECT_EQ(&r, heard.response);
        EXPECT_NE(std::string::npos, heard.headers.find("X-Answer: 42\r\n"));
    }
    const auto requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/x?y=1", requests[0].target);
    EXPECT_EQ("tova-1.2", requests[0].header("user-agent"));
    EXPECT_FALSE(requests[0].has_header("cookie"));
    EXPECT_EQ(requests[0].client_port, requests[1].client_port);
    EXPECT_EQ(0u, logged.size());
    EXPECT_STREQ("", tova_http_response_string_get(&r, tova_http_response_error));
}

TEST_F(Http, PostsItsDataByteForByteAndGetsAgainAfterwards)
{
    const std::string url = server.url();
    tova_http_option_string_set(&h, tova_http_url, url.c_str());
    const char data[] = {'a', 0, 'b', '\n', static_cast<char>(0xFF)};
    tova_http_data_set(&h, data, sizeof data);
    EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_post));
    tova_http_data_set(&h, nullptr, 5);
    EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_post)); // no data, no reading from standard input
    EXPECT_EQ(1, tova_http_request(&h, &r, 7));
    const auto requests = server.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ(std::string(data, sizeof data), requests[0].body);
    EXPECT_EQ("POST", requests[1].method);
    EXPECT_EQ("0", requests[1].header("content-length"));
    EXPECT_EQ("GET", requests[2].method);
}

TEST_F(Http, CountsStatus200To302AsSuccess)
{
    tova_http_option_bool_set(&h, tova_http_follow_redirects, 0);
    for (int status : {200, 204, 299, 300, 301, 302, 303, 304, 400, 404, 407, 500, 599}) {
        RawServer raw("HTTP/1.1 " + std::to_string(status) + " Odd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(status <= 302, get(raw.url())) << status;
        EXPECT_EQ(status, r.status);
    }
    EXPECT_EQ(0u, logged.size());
    RawServer informational("HTTP/1.1 199 Wait\r\n\r\n"); // and nothing after it
    EXPECT_EQ(0, get(informational.url()));
    EXPECT_EQ(1u, logged.size());
}

TEST_F(Http, FollowsRedirectsUnlessToldNotToAndLosesNoPostOnTheWay)
{
    int status = 0;
    server.answer([&](const Request& request) {
        return request.target == "/first" ? Reply{status, "moved", {{"Location", "/second"}}} : Reply{200, "here"};
    });
    tova_http_data_set(&h, "data", 4);
    tova_http_option_string_set(&h, tova_http_url, server.url("/first").c_str());
    for (int32_t method : {tova_http_get, tova_http_post})
        for (int given : {301, 302, 303}) {
            status = given;
            heard = {};
            EXPECT_EQ(1, tova_http_request(&h, &r, method));
            EXPECT_EQ(200, r.status);
            EXPECT_EQ("here", heard.body);
            const Request last = server.requests().back();
            const bool posted = method == tova_http_post && status != 303; // 303 says: taken, look there
            EXPECT_EQ(posted ? "POST" : "GET", last.method) << status;
            EXPECT_EQ(posted ? "data" : "", last.body) << status;
        }
    tova_http_option_bool_set(&h, tova_http_follow_redirects, 0);
    status = 302;
    EXPECT_EQ(1, get(server.url("/first")));
    EXPECT_EQ(302, r.status);
    EXPECT_EQ("heremoved", heard.body);
}

TEST_F(Http, FollowsNoRedirectOutOfHttpNorInACircle)
{
    const std::pair<std::string, const char*> cases[] = {{"ftp://127.0.0.1/x", "Failed curl_easy_perform error 1"},
                                                         {"file:///etc/passwd", "Failed curl_easy_perform error 1"},
                                                         {server.url(), "Failed curl_easy_perform error 47"}};
    for (const auto& [location, line] : cases) {
        logged.clear();
        server.answer([to = location](const Request&) { return Reply{302, "", {{"Location", to}}}; });
        EXPECT_EQ(0, get(server.url()));
        expect_one_log_line(line);
    }
    EXPECT_EQ(1u + 1 + 51, server.count());
    EXPECT_EQ(0, get("file:///etc/passwd"));
    EXPECT_EQ("", heard.body);
}

TEST_F(Http, ReadsCookiesFromItsFileOnlyWhenToldTo)
{
    support::ScratchFolder folder;
    const std::string jar = folder.file("jar");
    support::write_file(jar, "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom\tfile\n");
    server.answer([](const Request&) { return Reply{200, "", {{"Set-Cookie", "from=server"}}}; });
    tova_http_option_string_set(&h, tova_http_cookie_file, jar.c_str());
    EXPECT_EQ(1, get(server.url()));
    EXPECT_EQ(1, get(server.url())); // what the server set is kept between requests all the same
    tova_http_close(&h);
    tova_http_option_bool_set(&h, tova_http_use_cookies, 1);
    tova_http_option_string_set(&h, tova_http_cookie_file, jar.c_str());
    EXPECT_EQ(1, get(server.url()));
    support::write_file(jar, "127.0.0.1\tFALSE\t/\tFALSE\t0\tlate\tfile\n");
    tova_http_option_string_set(&h, tova_http_cookie_file, "-");
    EXPECT_EQ(1, get(server.url())); // the file of the request before is not read again
    const auto requests = server.requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_FALSE(requests[0].has_header("cookie"));
    EXPECT_EQ("from=server", requests[1].header("cookie"));
    EXPECT_EQ("from=file", requests[2].header("cookie"));
    EXPECT_EQ("from=server", requests[3].header("cookie"));
    EXPECT_FALSE(requests[2].has_header("user-agent")); // closing released that text too
}

TEST_F(Http, NeverReadsCookiesFromStandardInput)
{
    support::ScratchFolder folder;
    support::write_file(folder.file("input"), "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom\tinput\n");
    ASSERT_NE(nullptr, freopen(folder.file("input").c_str(), "r", stdin));
    tova_http_option_bool_set(&h, tova_http_use_cookies, 1);
    EXPECT_EQ(1, get(server.url()));
    EXPECT_EQ(0, lseek(0, 0, SEEK_CUR));
    EXPECT_FALSE(server.requests().at(0).has_header("cookie"));
}

TEST_F(Http, ReplacesThePathAndWithItSchemeAndUserAndThenSpeaksHttpWhateverTheHostsName)
{
    RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    tova_http_option_string_set(&h, tova_http_proxy, ("127.0.0.1:" + std::to_string(proxy.port())).c_str());
    tova_http_option_string_set(&h, tova_http_path, "/c");
    tova_http_option_string_set(&h, tova_http_user_agent, "other");
    EXPECT_EQ(1, get("https://user:word@ftp.example.org:99/a/b?q"));
    ASSERT_EQ(1u, proxy.requests().size());
    const std::string request = proxy.requests()[0];
    EXPECT_EQ(0u, request.find("GET http://ftp.example.org:99/c HTTP/1.1\r\nHost: ftp.example.org:99\r\n"
                               "User-Agent: other\r\n"))
        << request;
    EXPECT_EQ(std::string::npos, request.find("Authorization"));
}

TEST_F(Http, ReportsProgressAndIsStoppedByIt)
{
    server.answer([](const Request&) { return Reply{200, std::string(300'000, 'x')}; });
    tova_http_response_callback_set(&r, &heard, Heard::on_body, nullptr, Heard::on_progress);
    EXPECT_EQ(1, get(server.url()));
    EXPECT_EQ(300'000u, heard.expected);
    EXPECT_EQ(300'000u, heard.received);
    EXPECT_EQ(300'000, tova_http_response_number_get(&r, tova_http_response_expected));
    EXPECT_EQ(0, tova_http_response_number_get(&r, tova_http_response_cancelled));
    heard = {};
    heard.go_on = 0;
    EXPECT_EQ(0, get(server.url()));
    EXPECT_EQ(1, heard.progress_calls);
    EXPECT_EQ(1, tova_http_response_number_get(&r, tova_http_response_cancelled));
    EXPECT_EQ(-1, r.status);
    expect_one_log_line("Failed curl_easy_perform error 42");
}

TEST_F(Http, ReportsARefusedConnectionWithOneLogLine)
{
    support::HeldPort port;
    setenv("http_proxy", port.url().c_str(), 1);
    EXPECT_EQ(1, get(server.url())); // no proxy is taken from the environment
    unsetenv("http_proxy");
    EXPECT_EQ(0, get(port.url()));
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ(0, r.cancelled);
    EXPECT_NE(0u, strlen(tova_http_response_string_get(&r, tova_http_response_error)));
    expect_one_log_line("Failed curl_easy_perform error 7");
    EXPECT_EQ(1, get(server.url())); // the next request starts afresh
    EXPECT_STREQ("", tova_http_response_string_get(&r, tova_http_response_error));
}

TEST_F(Http, GivesUpAfterItsTimeOut)
{
    RawServer raw([](RawServer::Connection& connection) { connection.hang(); });
    tova_http_option_number_set(&h, tova_http_timeout, 1);
    EXPECT_EQ(0, get(raw.url()));
    EXPECT_EQ(-1, r.status);
    expect_one_log_line("Failed curl_easy_perform error 28");
}

TEST_F(Http, OptionsKeepTheirValuesAndUnknownOnesAreRefused)
{
    static const char* const first_texts[] = {"", "tova-1.2", "", "-", "", "", "", "", ""};
    for (int32_t i = 0; i <= 8; ++i)
        EXPECT_STREQ(first_texts[i], tova_http_option_string_get(&h, i)) << i;
    for (int32_t i = -1; i <= 9; ++i)
        EXPECT_EQ(1, tova_http_option_string_set(&h, i, std::to_string(i).c_str()));
    for (int32_t i = -1; i <= 9; ++i)
        EXPECT_EQ(i >= 0 && i <= 8 ? std::to_string(i) : "", tova_http_option_string_get(&h, i));
    EXPECT_EQ(60, tova_http_option_number_get(&h, tova_http_connect_timeout));
    EXPECT_EQ(30, tova_http_option_number_get(&h, tova_http_timeout));
    EXPECT_EQ(1, tova_http_option_bool_get(&h, tova_http_follow_redirects));
    for (int32_t i = -1; i < 8; ++i) {
        const bool number = i == 0 || i == 1, yes_or_no = i >= 0 && i <= 5 && i != 3 && i != 4;
        EXPECT_EQ(number, tova_http_option_number_set(&h, i, 100 + i)) << i;
        EXPECT_EQ(number ? 100 + i : 0, tova_http_option_number_get(&h, i)) << i;
        EXPECT_EQ(yes_or_no, tova_http_option_bool_set(&h, i, 1)) << i;
        EXPECT_EQ(yes_or_no, tova_http_option_bool_get(&h, i)) << i;
    }
    for (int32_t proxy : {tova_http_proxy, tova_http_proxy_second})
        EXPECT_STREQ("", tova_http_option_string_get(&h, proxy)) << "option 4 empties both proxies";
    EXPECT_GE(h._proxy._capacity, 256u);
    EXPECT_EQ(1024, tova_http_response_number_get(&r, tova_http_response_capacity));
    EXPECT_EQ(0, tova_http_response_number_get(&r, 99));
    EXPECT_STREQ("", tova_http_response_string_get(&r, 99));
}

TEST_F(Http, SendsNothingWhileDisabledAndForgetsItsTextsWhenEnabled)
{
    EXPECT_EQ(0, tova_http_request(&h, &r, tova_http_get)); // no URL
    tova_http_option_bool_set(&h, tova_http_disabled, 1);
    EXPECT_EQ(0, get(server.url()));
    EXPECT_EQ(0u, server.count());
    tova_http_option_bool_set(&h, tova_http_disabled, 0);
    EXPECT_STREQ("", tova_http_option_string_get(&h, tova_http_url));
    EXPECT_EQ(1, get(server.url()));
    EXPECT_EQ(0u, logged.size());
}

struct HttpToFile : Http
{
    support::ScratchFolder folder;
    std::string path = folder.file("target");

    int32_t fetch(const std::string& url)
    {
        tova_http_option_string_set(&h, tova_http_url, url.c_str());
        return tova_http_to_file(&h, path.c_str());
    }
    size_t files() const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder.path()), {}));
    }
};

TEST_F(HttpToFile, WritesTheWholeBodyInPlaceOfWhatWasThere)
{
    const std::string body(1'000'000, 'x');
    server.answer([&](const Request&) { return Reply{200, body}; });
    EXPECT_EQ(1, fetch(server.url()));
    EXPECT_EQ(body, support::read_file(path));
    server.answer([](const Request&) { return Reply{200, "short"}; });
    EXPECT_EQ(1, fetch(server.url()));
    EXPECT_EQ("short", support::read_file(path));
    EXPECT_EQ(1u, files());
}

TEST_F(HttpToFile, LeavesNothingBehindAndWhatWasThereAloneWhenItFails)
{
    HttpServer missing(404);
    RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nhalf a file");
    support::HeldPort refused;
    for (const size_t before : {0, 1}) {
        if (before)
            support::write_file(path, "kept");
        for (const std::string& url : {missing.url(), cut.url(), refused.url(), std::string()})
            EXPECT_EQ(0, fetch(url)) << url;
        EXPECT_EQ(before, files());
    }
    EXPECT_EQ("kept", support::read_file(path));
    path = folder.file("no/where");
    EXPECT_EQ(0, fetch(server.url()));
    EXPECT_EQ(0u, server.count());
}

TEST_F(HttpToFile, FollowsNoLinkLaidOutAtItsNeighboursName)
{
    support::write_file(folder.file("victim"), "kept");
    for (int number = 0; number < 50; ++number)
        std::filesystem::create_symlink("victim",
                                        path + '.' + std::to_string(getpid()) + '-' + std::to_string(number) + ".part");
    server.answer([](const Request&) { return Reply{200, "new"}; });
    EXPECT_EQ(1, fetch(server.url()));
    EXPECT_EQ("new", support::read_file(path));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ("kept", support::read_file(folder.file("victim")));
}

TEST_F(HttpToFile, StopsWhenTheDiskTakesNoMore)
{
    server.answer([](const Request&) { return Reply{200, std::string(1'000'000, 'x')}; });
    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit small = {100'000, before.rlim_max};
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const int32_t result = fetch(server.url());
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0u, files());
}

// Through a real proxy that asks for a login.
struct HttpProxy : Http
{
    HttpProxy() { tova_http_option_string_set(&h, tova_http_url, server.url().c_str()); }
    void go_through(const support::ProxyProgram& proxy, const char* user, const char* password)
    {
        tova_http_option_string_set(&h, tova_http_proxy, proxy.text().c_str());
        tova_http_option_string_set(&h, tova_http_proxy_user, user);
        tova_http_option_string_set(&h, tova_http_proxy_password, password);
    }
};

TEST_F(HttpProxy, LetsARequestWithItsLoginThrough)
{
    support::Tinyproxy proxy({"alice", "secret"});
    go_through(proxy, "alice", "secret");
    EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_get)) << r._error;
    EXPECT_EQ(200, r.status);
    tova_http_data_set(&h, "data", 4);
    EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_post)) << r._error;
    const auto requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("data", requests[1].body);
    EXPECT_TRUE(requests[0].has_header("via"));
    EXPECT_FALSE(requests[0].has_header("proxy-authorization"));
}

TEST_F(HttpProxy, RefusesARequestWithoutALoginAndSendsNoEmptyOne)
{
    support::Tinyproxy proxy({"alice", "secret"});
    go_through(proxy, "", "unused");
    EXPECT_EQ(0, tova_http_request(&h, &r, tova_http_get));
    EXPECT_EQ(407, r.status);
    go_through(proxy, "alice", "wrong");
    EXPECT_EQ(0, tova_http_request(&h, &r, tova_http_get));
    EXPECT_EQ(401, r.status);
    EXPECT_EQ(0u, server.count());
    tova_http_option_string_set(&h, tova_http_proxy, ""); // set aside, it is asked no more
    EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_get));
    EXPECT_FALSE(server.requests().at(0).has_header("via"));
}

TEST_F(HttpProxy, TakesALoginAsTyped)
{
    {
        support::Squid proxy({"al@ice", "p:w@rd %zz+/\xC3\xA9"});
        go_through(proxy, "al@ice", "p:w@rd %zz+/\xC3\xA9");
        EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_get)) << r._error;
        EXPECT_EQ(1u, server.count());
    }
    support::Squid proxy({"alice", "p%41ss"});
    go_through(proxy, "alice", "p%41ss");
    tova_http_request(&h, &r, tova_http_get); // some libcurls fail here: docs/limits.md
    EXPECT_EQ(1, tova_http_request(&h, &r, tova_http_get)) << r.status;
}

} // namespace
