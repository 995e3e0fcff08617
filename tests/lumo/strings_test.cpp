#include "lumo/strings.h"

#include "lumo/dir.h"
#include "lumo/percent.h"
#include "lumo/scoped_ptr.h"
#include "lumo/simd.h"
#include "lumo/uri.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

// What the layer below is tested for itself is only reached through here.
TEST(Text, IsFormattedWholeAndDecodedByCodePoints)
{
    char buffer[6] = "?????";
    EXPECT_EQ(lumo::sprintf_safe(buffer, sizeof buffer, "%s-%d", "abc", 7), 5);
    EXPECT_STREQ(buffer, "abc-7");
    EXPECT_EQ(lumo::utf8_to_wide("") + lumo::utf8_to_wide(std::string("\0x", 2)), L"");
    EXPECT_EQ(lumo::utf8_to_wide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!\xC3"), L"a\u00E9\u20AC\U0001F600!\uFFFD");
}

TEST(Uri, GivesSchemeAndHost)
{
    static const struct
    {
        const char *text, *scheme, *host;
    } cases[] = {
        {"https://10.1.2.3:8443/p", "https", "10.1.2.3"},
        {"http://user:secret@host:80/a?b=c:d", "http", "host"},
        {"http://host", "http", "host"},
        {"http://[::1]:8080/x", "http", "[::1]"},
        {"http://[fe80::2]", "http", "[fe80::2]"},
        {"10.1.2.3", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const lumo::uri uri(c.text);
        EXPECT_EQ(uri.scheme(), c.scheme) << c.text;
        if (*c.scheme != '\0') {
            EXPECT_EQ(uri.host(), c.host) << c.text;
        }
    }
    EXPECT_EQ(lumo::uri(nullptr).scheme(), "");
}

TEST(Uri, OwnsItsTextWhenCopiedAndAssigned)
{
    std::string text = "http://first/";
    lumo::uri original(text.c_str());
    const lumo::uri copy(original);
    text.assign(text.size(), '!');
    original = "ftp://second/";
    EXPECT_EQ(copy.scheme() + copy.host(), "httpfirst");
    EXPECT_EQ(original.scheme() + original.host(), "ftpsecond");
    original = copy;
    EXPECT_EQ(original.host(), "first");
    EXPECT_NE(std::string(lumo::g_uri_unsafe_characters).find('_'), std::string::npos);
}

TEST(Dir, OfTheProcessHoldsTheRunningProgram)
{
    EXPECT_EQ(lumo::dir::process(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

namespace {

std::string encoded(std::string_view text)
{
    std::string out = ">";
    lumo::percent_encode(text, out);
    EXPECT_EQ(out.size() - 1, lumo::percent_encoded_size(text));
    return out.substr(1);
}

// The rule in its plainest words.
std::string encoded_by_rule(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keeps = byte >= 0x21 && byte <= 0x7A &&
                           std::string_view(";/?:@&=+$\"<>%\\^[]`,@#_").find(c) == std::string_view::npos;
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02x", byte);
        out += keeps ? std::string(1, c) : escape;
    }
    return out;
}

} // namespace

TEST(PercentEncoding, KeepsWhatIsSafe)
{
    EXPECT_EQ(encoded("a b_c/d~"), "a%20b%5fc%2fd%7e");
    EXPECT_EQ(encoded(""), "");
    EXPECT_EQ(encoded("Zz09-.!*'()"), "Zz09-.!*'()");
    std::string all(256, '\0');
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<char>(i);
    EXPECT_EQ(encoded(all), encoded_by_rule(all));
}

TEST(PercentEncoding, FollowsTheRuleForTextOfAnyLengthAndKind)
{
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string text(round % 50 == 0 ? 8192 + random() % 9000 : random() % 150, '\0');
        const unsigned kind = random() % 4;
        for (char& c : text)
            c = static_cast<char>(kind == 0   ? random()
                                  : kind == 1 ? 'a' + random() % 26
                                  : kind == 2 ? '"'
                                              : ' ' + random() % 95);
        ASSERT_EQ(encoded(text), encoded_by_rule(text));
    }
}

// Whatever form this processor would choose, the others that it can run are looked at as well.
TEST(PercentEncoding, IsTheSameInEveryForm)
{
    static constexpr lumo::simd::byte_class odd = lumo::simd::make_byte_class([](char c) { return c % 2 != 0; });
    std::mt19937 random(17);
    for (const lumo::simd::form* form = lumo::simd::forms();; ++form) {
        const bool last = std::string(form->name) == "plain";
        for (int round = 0; form->usable && round < 2000; ++round) {
            std::string text(random() % 400, '\0'), expected;
            const bool few = round % 3 == 0;
            for (char& c : text)
                c = static_cast<char>(few && random() % 40 != 0 ? 'b' : random());
            for (const char c : text) {
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02x", static_cast<unsigned char>(c));
                expected += odd.holds[static_cast<unsigned char>(c)] ? escape : std::string(1, c);
            }
            std::string out(3 * text.size() + lumo::simd::percent_slack, '?');
            out.resize(
                static_cast<std::size_t>(form->percent_encode(text.data(), text.size(), out.data(), odd) - out.data()));
            ASSERT_EQ(out, expected) << form->name;
            ASSERT_EQ(text.size() + 2 * form->count(text.data(), text.size(), odd), expected.size()) << form->name;
        }
        if (last)
            break;
    }
}

namespace {

struct Counted
{
    explicit Counted(int& count) : alive(count) { ++alive; }
    ~Counted() { --alive; }
    int& alive;
};

} // namespace

TEST(ScopedPtr, EndsWhatItOwnsExactlyOnce)
{
    int alive = 0;
    lumo::scoped_ptr<Counted> first(new Counted(alive));
    lumo::scoped_ptr<Counted> second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(alive, 1);
    second.Reset(new Counted(alive));
    EXPECT_EQ(alive, 1);
    second.Reset(second.Get());
    EXPECT_EQ(alive, 1);
    Counted* given = second.Detach();
    EXPECT_FALSE(second);
    first.Reset(given);
    second = std::move(first);
    EXPECT_EQ(&second->alive, &alive);
    EXPECT_EQ((*second).alive, 1);
    second.Reset();
    EXPECT_EQ(alive, 0);
    const lumo::scoped_array<int> numbers(new int[3]{1, 2, 3});
    EXPECT_EQ(numbers[2], 3);
}
