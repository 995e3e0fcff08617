#include "lumo/strings.h"

#include "lumo/own/simd.h"
#include "lumo/scoped_ptr.h"
#include "lumo/uri.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>

TEST(Uri, GivesSchemeAndHost)
{
    static const struct
    {
        const char *text, *scheme, *host;
    } cases[] = {
        {"https://10.1.2.3:8443/p", "https", "10.1.2.3"},
        {"http://user:secret@host", "http", "host"},
        {"http://[::1]:8080/x", "http", "[::1]"},
        {"http://[fe80::2]", "http", "[fe80::2]"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const lumo::uri uri(c.text);
        EXPECT_EQ(uri.scheme(), c.scheme) << c.text;
        EXPECT_EQ(*c.scheme ? uri.host() : "", c.host) << c.text;
    }
    EXPECT_EQ(lumo::uri(nullptr).scheme(), "");
}

TEST(Uri, OwnsItsTextWhenCopied)
{
    std::string text = "http://first/";
    lumo::uri original(text.c_str());
    const lumo::uri copy(original);
    text.assign(text.size(), '!');
    original = "ftp://second/";
    EXPECT_EQ(copy.host(), "first");
    EXPECT_EQ(original.host(), "second");
    original = copy;
    EXPECT_EQ(original.host(), "first");
}

namespace {

std::string encoded_by(const lumo::simd::form& form, const std::string& text, const lumo::simd::byte_class& unsafe)
{
    std::string out(3 * text.size() + lumo::simd::percent_slack, '?');
    const char* end = form.percent_encode(text.data(), text.size(), out.data(), unsafe);
    out.resize(static_cast<std::size_t>(end - out.data()));
    EXPECT_EQ(text.size() + 2 * form.count(text.data(), text.size(), unsafe), out.size()) << form.name;
    return out;
}

// The rule written as plainly as can be: all but printable ASCII is unsafe in every class, and in this test's class so
// are odd bytes.
std::string encoded_by_rule(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02x", static_cast<unsigned char>(c));
        out += c >= ' ' && c % 2 == 0 ? std::string(1, c) : escape;
    }
    return out;
}

} // namespace

// Every form that this processor can run, not only the one that the library chooses. Which bytes are unsafe in a URL is
// tested with EscapeParams.
TEST(PercentEncoding, FollowsTheRuleInEveryForm)
{
    static constexpr lumo::simd::byte_class odd = lumo::simd::make_byte_class([](char c) { return c % 2 != 0; });
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string text(round % 50 == 0 ? 8192 + random() % 9000 : random() % 400, '\0');
        const unsigned rare = random() % 3 * 20 + 1; // every byte is any byte, or few are
        for (char& c : text)
            c = static_cast<char>(random() % rare == 0 ? random() : 'b');
        for (const lumo::simd::form* form = lumo::simd::forms();; ++form) {
            if (form->usable) {
                ASSERT_EQ(encoded_by(*form, text, odd), encoded_by_rule(text)) << form->name;
            }
            if (std::string_view(form->name) == "plain")
                break;
        }
    }
}

TEST(ScopedPtr, EndsWhatItOwnsExactlyOnce)
{
    const auto number = std::make_shared<int>(7); // counts its copies
    using owner = lumo::scoped_ptr<std::shared_ptr<int>>;
    owner first(new std::shared_ptr<int>(number)), second(std::move(first));
    second.Reset(new std::shared_ptr<int>(number));
    second.Reset(second.Get());
    EXPECT_FALSE(first);
    EXPECT_EQ(number.use_count(), 2);
    first.Reset(second.Detach());
    EXPECT_FALSE(second);
    second = std::move(first);
    EXPECT_EQ(*second, number);
    second.Reset();
    EXPECT_EQ(number.use_count(), 1);
}
