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

std::string encoded_by(const lumo::simd::form& form, const std::string& text, const lumo::simd::byte_class& unsafe)
{
    std::string out(3 * text.size() + lumo::simd::percent_slack, '?');
    const char* end = form.percent_encode(text.data(), text.size(), out.data(), unsafe);
    out.resize(static_cast<std::size_t>(end - out.data()));
    EXPECT_EQ(text.size() + 2 * form.count(text.data(), text.size(), unsafe), out.size()) << form.name;
    return out;
}

// The rule in its plainest words.
template <class Keeps>
std::string encoded_by_rule(std::string_view text, Keeps keeps)
{
    std::string out;
    for (const char c : text) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02x", static_cast<unsigned char>(c));
        out += keeps(static_cast<unsigned char>(c)) ? std::string(1, c) : escape;
    }
    return out;
}

bool is_safe(unsigned char byte)
{
    return byte >= 0x21 && byte <= 0x7A &&
           std::string_view(";/?:@&=+$\"<>%\\^[]`,@#_").find(static_cast<char>(byte)) == std::string_view::npos;
}

} // namespace

TEST(PercentEncoding, KeepsWhatIsSafe)
{
    EXPECT_EQ(encoded("a b_c/d~") + encoded("") + encoded("Zz09-.!*'()"), "a%20b%5fc%2fd%7eZz09-.!*'()");
    std::string all(256, '\0');
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<char>(i);
    EXPECT_EQ(encoded(all), encoded_by_rule(all, is_safe));
}

// Whatever form this processor would choose, the others that it can run are looked at as well, with another class.
TEST(PercentEncoding, FollowsTheRuleForTextOfAnyLengthAndKindInEveryForm)
{
    static constexpr lumo::simd::byte_class odd = lumo::simd::make_byte_class([](char c) { return c % 2 != 0; });
    const auto is_even = [](unsigned char byte) { return !odd.holds[byte]; };
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string text(round % 50 == 0 ? 8192 + random() % 9000 : random() % 400, '\0');
        const unsigned kind = random() % 5;
        for (char& c : text)
            c = static_cast<char>(kind == 0   ? random()
                                  : kind == 1 ? 'a' + random() % 26
                                  : kind == 2 ? '"'
                                  : kind == 3 ? random() % 40 ? 'b' : random()
                                              : ' ' + random() % 95);
        ASSERT_EQ(encoded(text), encoded_by_rule(text, is_safe));
        for (const lumo::simd::form* form = lumo::simd::forms();; ++form) {
            if (form->usable) {
                ASSERT_EQ(encoded_by(*form, text, odd), encoded_by_rule(text, is_even)) << form->name;
            }
            if (std::string_view(form->name) == "plain")
                break;
        }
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
    second.Reset(new Counted(alive));
    second.Reset(second.Get());
    EXPECT_TRUE(!first && alive == 1);
    Counted* given = second.Detach();
    EXPECT_FALSE(second);
    first.Reset(given);
    second = std::move(first);
    EXPECT_TRUE(&second->alive == &alive && (*second).alive == 1);
    second.Reset();
    EXPECT_EQ(alive, 0);
    const lumo::scoped_array<int> numbers(new int[3]{1, 2, 3});
    EXPECT_EQ(numbers[2], 3);
}
