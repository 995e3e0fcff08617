// One blocking transfer at a time, against real servers on loopback.
// Labels: network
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

std::vector<std::string> logged;

// What the callbacks of a response heard.
struct Heard
{
    std::string body, headers;
    uint64_t expected = 0, received = 0;
    int32_t go_on = 1;

    template <std::string Heard::*text>
    static void on_bytes(void* user, const void* bytes, uint32_t count, tova_http_response*)
    {
        (static_cast<Heard*>(user)->*text).append(static_cast<const char*>(bytes), count);
    }
    static int32_t on_progress(void* user, uint64_t expected, uint64_t received)
    {
        auto* self = static_cast<Heard*>(user);
        self->expected = expected;
        self->received = received;
        return self->go_on;
    }
};

struct Http : testing::Test
{
    HttpServer server; // outlives the connection that a request keeps open
    support::ScratchFolder folder;
    tova_http h;
    tova_http_response r;
    Heard heard;

    Http()
    {
        logged.clear();
        tova_log_register([](int32_t, const char* message) { logged.emplace_back(message); });
        tova_http_initialize();
        tova_http_init(&h);
        tova_http_response_create(&r);
        tova_http_response_callback_set(&r, &heard, Heard::on_bytes<&Heard::body>, Heard::on_bytes<&Heard::headers>,
                                        Heard::on_progress);
        set(tova_http_url, server.url());
    }
    ~Http() override
    {
        tova_http_close(&h);
        tova_http_response_destroy(&r);
        tova_http_shutdown();
        tova_log_register(nullptr);
    }
    void set(int32_t option, const std::string& text) { tova_http_option_string_set(&h, option, text.c_str()); }
    int32_t request(int32_t method = tova_http_get) { return tova_http_request(&h, &r, method); }
    int32_t get(const std::string& url)
    {
        set(tova_http_url, url);
        return request();
    }
    void expect_one_log_line(int error)
    {
        EXPECT_EQ(std::vector{"Failed curl_easy_perform error " + std::to_string(error)}, logged);
        logged.clear();
    }
    // A header of every request so far, "-" where a request has none.
    std::string sent(const std::string& header) const
    {
        std::string all;
        for (const Request& request : server.requests())
            all += (request.has_header(header) ? request.header(header) : "-") + ' ';
        return all;
    }
};

TEST_F(Http, GetsABodyOverAConnectionThatItKeeps)
{
    const std::string body("a\0b", 3);
    server.answer([&](const Request&) { return Reply{200, body, {{"X-Answer", "42"}}}; });
    for (int round = 1; round <= 2; ++round) {
        heard = {};
        ASSERT_EQ(1, get(server.url("/x?y=1")));
        for (const auto& [number, expected] : {std::pair(tova_http_response_status, 200),
                                               {tova_http_response_expected, 3},
                                               {tova_http_response_received, 3},
                                               {tova_http_response_capacity, 1024}})
            EXPECT_EQ(expected, tova_http_response_number_get(&r, number)) << number;
        EXPECT_EQ(body, heard.body);
        EXPECT_NE(std::string::npos, heard.headers.find("X-Answer: 42\r\n"));
        EXPECT_EQ(std::pair(heard.expected, heard.received), std::pair(uint64_t{3}, uint64_t{3}));
    }
    EXPECT_EQ("tova-1.2 tova-1.2 ", sent("user-agent"));
    EXPECT_EQ("GET /x?y=1", server.requests()[0].method + " " + server.requests()[0].target);
    EXPECT_EQ(server.requests()[0].client_port, server.requests()[1].client_port);
    EXPECT_EQ(0u, logged.size());
}

TEST_F(Http, PostsExactlyTheGivenBytes)
{
    support::write_file(folder.file("input"), "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom\tinput\n");
    ASSERT_NE(nullptr, freopen(folder.file("input").c_str(), "r", stdin));
    const std::string data("a\0b\n\xFF", 5);
    tova_http_data_set(&h, data.data(), 5);
    EXPECT_EQ(1, request(tova_http_post));
    tova_http_response_callback_set(&r, nullptr, nullptr, nullptr, nullptr); // nobody listens any more
    tova_http_data_set(&h, nullptr, 5);                                      // neither for a body
    EXPECT_EQ(1, request(tova_http_post));
    tova_http_option_bool_set(&h, tova_http_use_cookies, 1); // nor for cookies from "-"
    EXPECT_EQ(1, request(7));
    EXPECT_EQ(0, lseek(0, 0, SEEK_CUR));
    EXPECT_EQ("5 0 - ", sent("content-length"));
    EXPECT_EQ("- - - ", sent("cookie"));
    EXPECT_EQ("POST" + data, server.requests()[0].method + server.requests()[0].body);
    EXPECT_EQ("GET", server.requests()[2].method);
}

TEST_F(Http, CountsStatus200To302AsSuccess)
{
    tova_http_option_bool_set(&h, tova_http_follow_redirects, 0);
    for (int status : {200, 204, 302, 303, 400}) {
        RawServer raw("HTTP/1.1 " + std::to_string(status) + " Odd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(status <= 302, get(raw.url())) << status;
        EXPECT_EQ(status, r.status);
    }
    EXPECT_EQ(0u, logged.size());
    RawServer informational("HTTP/1.1 199 Wait\r\n\r\n"); // and nothing after it
    EXPECT_EQ(0, get(informational.url()));
}

TEST_F(Http, KeepsAPostThroughRedirects)
{
    int status = 0;
    server.answer([&](const Request& request) {
        return request.target == "/first" ? Reply{status, "moved", {{"Location", "/second"}}} : Reply{200, "here"};
    });
    tova_http_data_set(&h, "data", 4);
    set(tova_http_url, server.url("/first"));
    for (int32_t method : {tova_http_get, tova_http_post})
        for (int given : {301, 302, 303}) {
            status = given;
            EXPECT_EQ(1, request(method));
            const Request last = server.requests().back();
            const bool posted = method == tova_http_post && status != 303; // 303 says: taken, look there
            EXPECT_EQ(posted ? "POST /second data" : "GET /second ", last.method + " " + last.target + " " + last.body)
                << status;
        }
}

TEST_F(Http, ReportsAFailureWithOneLogLine)
{
    support::HeldPort refused;
    RawServer silent([](RawServer::Connection& connection) { connection.hang(); });
    tova_http_option_number_set(&h, tova_http_timeout, 1);
    server.answer([&](const Request& request) {
        const std::string to = request.target == "/ftp" ? "ftp://127.0.0.1/x" : "/circle";
        return request.target == "/collect" ? Reply{} : Reply{302, "", {{"Location", to}}};
    });
    const std::pair<std::string, int> cases[] = {
        {refused.url(), 7},      {silent.url(), 28},        {server.url("/circle"), 47},
        {server.url("/ftp"), 1}, {"file:///etc/passwd", 1}, // a redirect does not leave http, nor does a URL
    };
    for (const auto& [url, error] : cases) {
        EXPECT_EQ(0, get(url));
        EXPECT_EQ(-1, r.status);
        EXPECT_EQ(0, r.cancelled);
        EXPECT_STRNE("", tova_http_response_string_get(&r, tova_http_response_error));
        expect_one_log_line(error);
        EXPECT_EQ(1, get(server.url()));
        EXPECT_STREQ("", tova_http_response_string_get(&r, tova_http_response_error));
    }
    EXPECT_EQ("", heard.body);
    heard.go_on = 0; // which is no failure, and told apart
    EXPECT_EQ(0, request());
    EXPECT_EQ(1, tova_http_response_number_get(&r, tova_http_response_cancelled));
    expect_one_log_line(42);
}

TEST_F(Http, ReadsCookiesFromItsFileOnlyWhenToldTo)
{
    const std::string jar = folder.file("jar");
    support::write_file(jar, "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom\tfile\n");
    server.answer([](const Request&) { return Reply{200, "", {{"Set-Cookie", "from=server"}}}; });
    set(tova_http_cookie_file, jar);
    EXPECT_EQ(1, request());
    EXPECT_EQ(1, request()); // what the server set is kept between requests all the same
    tova_http_close(&h);
    tova_http_option_bool_set(&h, tova_http_use_cookies, 1);
    set(tova_http_cookie_file, jar);
    EXPECT_EQ(1, get(server.url()));
    support::write_file(jar, "127.0.0.1\tFALSE\t/\tFALSE\t0\tlate\tfile\n");
    set(tova_http_cookie_file, "-");
    EXPECT_EQ(1, request()); // the file of the request before is not read again
    EXPECT_EQ("- from=server from=file from=server ", sent("cookie"));
    EXPECT_EQ("tova-1.2 tova-1.2 - - ", sent("user-agent")); // closing released that text too
}

TEST_F(Http, DropsSchemeAndUserWithAReplacedPath)
{
    RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    set(tova_http_proxy, "127.0.0.1:" + std::to_string(proxy.port()));
    set(tova_http_path, "/c");
    set(tova_http_user_agent, "other");
    EXPECT_EQ(1, get("https://user:word@ftp.example.org:99/a/b?q"));
    ASSERT_EQ(1u, proxy.requests().size());
    const std::string expected =
        "GET http://ftp.example.org:99/c HTTP/1.1\r\nHost: ftp.example.org:99\r\nUser-Agent: other\r\n";
    EXPECT_EQ(expected, proxy.requests()[0].substr(0, expected.size()));
    EXPECT_EQ(std::string::npos, proxy.requests()[0].find("Authorization"));
}

TEST_F(Http, RefusesOptionsThatItDoesNotKnow)
{
    for (int32_t i = -1; i < 11; ++i) {
        const bool number = i == 0 || i == 1, yes_or_no = i >= 0 && i <= 5 && i != 3 && i != 4;
        EXPECT_EQ(1, tova_http_option_string_set(&h, i, std::to_string(i).c_str()));
        EXPECT_EQ(i >= 0 && i <= 8 ? std::to_string(i) : "", tova_http_option_string_get(&h, i));
        EXPECT_EQ(number, tova_http_option_number_set(&h, i, 100 + i)) << i;
        EXPECT_EQ(number ? 100 + i : 0, tova_http_option_number_get(&h, i)) << i;
        EXPECT_EQ(yes_or_no, tova_http_option_bool_set(&h, i, 1)) << i;
        EXPECT_EQ(yes_or_no, tova_http_option_bool_get(&h, i)) << i;
    }
    for (int32_t proxy : {tova_http_proxy, tova_http_proxy_second})
        set(proxy, "set");
    tova_http_option_bool_set(&h, tova_http_reset_proxies, 1);
    for (int32_t proxy : {tova_http_proxy, tova_http_proxy_second})
        EXPECT_STREQ("", tova_http_option_string_get(&h, proxy));
    EXPECT_EQ(0, tova_http_response_number_get(&r, 99));
    EXPECT_STREQ("", tova_http_response_string_get(&r, 99));
}

TEST_F(Http, SendsNothingWhileDisabled)
{
    tova_http_option_bool_set(&h, tova_http_disabled, 1);
    EXPECT_EQ(0, request());
    tova_http_option_bool_set(&h, tova_http_disabled, 0);
    EXPECT_EQ(0, request()); // no URL any more
    EXPECT_EQ(0u, server.count());
    EXPECT_EQ(1, get(server.url()));
}

struct HttpToFile : Http
{
    std::string path = folder.file("target");

    int32_t fetch(const std::string& url)
    {
        set(tova_http_url, url);
        return tova_http_to_file(&h, path.c_str());
    }
    void expect_alone(const std::string& text)
    {
        EXPECT_EQ(text, support::read_file(path));
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(folder.path()), {}));
    }
};

TEST_F(HttpToFile, LeavesWhatWasThereAloneWhenItFails)
{
    HttpServer missing(404);
    RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nhalf a file");
    support::write_file(path, "kept");
    for (const std::string& url : {missing.url(), cut.url(), std::string()})
        EXPECT_EQ(0, fetch(url)) << url;
    expect_alone("kept");
    const std::string whole(1'000'000, 'x');
    server.answer([&](const Request&) { return Reply{200, whole}; });
    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit small = {100'000, before.rlim_max}; // a disk that takes no more
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(0, fetch(server.url()));
    setrlimit(RLIMIT_FSIZE, &before);
    expect_alone("kept");
    EXPECT_EQ(1, fetch(server.url()));
    expect_alone(whole);
    path = folder.file("no/where");
    EXPECT_EQ(0, fetch(server.url()));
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

TEST_F(Http, GoesThroughItsProxyWithItsLoginAsTyped)
{
    const char* const odd = "p:w@rd %41%zz+/\xC3\xA9";
    support::Squid proxy({"al@ice", odd});
    set(tova_http_proxy, proxy.text());
    const std::tuple<const char*, const char*, int> logins[] = {
        {"al@ice", odd, 1}, {"", odd, 0}, {"al@ice", "wrong", 0}, {"al@ice", odd, 1}};
    for (const auto& [user, password, passes] : logins) { // the first before libcurl knows that it will be asked
        set(tova_http_proxy_user, user);
        set(tova_http_proxy_password, password);
        EXPECT_EQ(passes, request());
        EXPECT_EQ(passes ? 200 : 407, r.status);
    }
    tova_http_data_set(&h, "data", 4);
    setenv("no_proxy", "*", 1); // leads nobody around the chosen proxy
    EXPECT_EQ(1, request(tova_http_post)) << r._error;
    unsetenv("no_proxy");
    tova_http_option_bool_set(&h, tova_http_reset_proxies, 1); // set aside, it is asked no more,
    setenv("http_proxy", proxy.text().c_str(), 1);             // and none is taken from the environment
    EXPECT_EQ(1, request());
    unsetenv("http_proxy");
    EXPECT_EQ("- - - - ", sent("proxy-authorization"));
    const auto requests = server.requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("data", requests[2].body);
    EXPECT_TRUE(requests[2].has_header("via"));
    EXPECT_FALSE(requests[3].has_header("via"));
}

} // namespace
