// A URL taken apart, and the characters that a form value must not hold unescaped.
//
// Nothing is checked, decoded or completed: a text that is no URL gives parts that make no sense, or none. By the form
// of RFC 3986, `scheme://user:password@host:port/path`:
//
// | text                          | scheme | host      |
// |-------------------------------|--------|-----------|
// | https://10.1.2.3:8443/p       | https  | 10.1.2.3  |
// | http://user:secret@host/a     | http   | host      |
// | http://[::1]:8080/x           | http   | [::1]     |
// | 10.1.2.3                      | none   | none      |
#pragma once

#include "lumo/tova/tova-web.h"

#include <string>

namespace lumo {

/// Printable characters that are percent-encoded in form values all the same. Deliberate: the underscore is among them,
/// because servers have received it encoded since the first version.
inline constexpr char g_uri_unsafe_characters[] = ";/?:@&=+$\"<>%\\^[]`,@#_";

/// A URL and its parts. Owns its text; one thread at a time. May throw std::bad_alloc wherever it copies a text.
class TOVA_API uri
{
public:
    /// Takes a copy of `text` and takes it apart; null counts as empty.
    explicit uri(const char* text);
    /// Takes a copy apart anew.
    uri(const uri& other);
    /// Takes another text apart.
    uri& operator=(const char* text);
    /// Takes a copy apart anew.
    uri& operator=(const uri& other);
    ~uri() = default;

    /// The text before the first ":"; empty when there is none.
    std::string scheme() const;

    /// The host without port and user information; empty when there is none.
    std::string host() const;

private:
    /// Points into _text, so both change together.
    tova_uri _parts;
    std::string _text;
};

} // namespace lumo
