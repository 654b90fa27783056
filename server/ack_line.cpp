/*
 * Parses one acknowledgement line, a type followed by tags with quoted values, into a dhext_line.
 * The helpers move a shared cursor forward through the buffer, and the result is allocated only
 * after the whole line has passed, so a refusal has nothing to free.
 */
#include "ack_line.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dhxdr.h"

namespace jumbra {

namespace {

constexpr size_t kToken = 64, kValue = 64, kMesg = 200;

bool token_char(unsigned char c)
{
    return g_ascii_isalnum(c) || c == '_';
}

/* A token at p (blanks before it skipped); "" at the line's end. False on
 * a syntax error. */
bool read_token(const char *&p, const char *end, std::string &out)
{
    out.clear();
    while (p < end && *p == ' ')
        p++;
    while (p < end && token_char(static_cast<unsigned char>(*p))) {
        // Exactly 64 characters pass; a 65th is an error rather than being cut off.
        if (out.size() == kToken)
            return false;
        out += *p++;
    }
    if (p < end && (*p == '\r' || *p == '\n'))
        return true;
    // The blank after a token is consumed. Anything else, such as a quote right behind a tag, is a
    // syntax error.
    if (p < end && *p == ' ')
        return !out.empty() && (p++, true);
    return false;
}

/* A quoted value, escapes undone; at most `most` characters of valid UTF-8
 * with no control characters. */
bool read_value(const char *&p, const char *end, size_t most, std::string &out)
{
    out.clear();
    while (p < end && *p == ' ')
        p++;
    if (p >= end || *p++ != '"')
        return false;
    bool literal = false;
    while (p < end) {
        const char c = *p++;
        if (!literal && c == '\\') {
            literal = true;
            continue;
        }
        // The limit is in characters: 64 times "é" passes although it is 128 bytes.
        if (!literal && c == '"')
            return g_utf8_validate(out.data(), gssize(out.size()), nullptr) &&
                   size_t(g_utf8_strlen(out.data(), gssize(out.size()))) <= most;
        literal = false;
        // Unsigned, because bytes of UTF-8 above 0x7f could be negative as char and look like
        // control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
        out += c;
    }
    return false;
}

// Copies the terminator too. Values hold no NUL, as control characters are refused, so the C
// string is complete.
char *dup(const std::string &s)
{
    return static_cast<char *>(std::memcpy(std::malloc(s.size() + 1), s.c_str(), s.size() + 1));
}

} // namespace

dhext_line *ack_line_utf8(const char *p, size_t n)
{
    const char *end = p + n;
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', n));
    if (!nl || nl + 1 != end)
        return nullptr; /* one whole line, nothing behind it */
    std::string type, tag, value;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!read_token(p, end, type) || type.empty())
        return nullptr;
    for (;;) {
        if (!read_token(p, end, tag))
            return nullptr;
        if (tag.empty())
            break;
        const bool mesg = type == "Error" && tag == "mesg";
        if (!read_value(p, end, mesg ? kMesg : kValue, value))
            return nullptr;
        pairs.emplace_back(tag, value);
    }
    // An empty tag leaves p on '\r' or '\n'. One '\r' may precede the line feed; one elsewhere
    // fails the next test.
    if (*p == '\r')
        p++;
    if (p != nl)
        return nullptr;
    auto *line = static_cast<dhext_line *>(std::calloc(1, sizeof(dhext_line)));
    line->type = dup(type);
    line->n = int(pairs.size());
    // The extra slot leaves a null pointer at the end and keeps the size above zero for a line
    // without tags.
    line->tags = static_cast<char **>(std::calloc(pairs.size() + 1, sizeof(char *)));
    line->values = static_cast<char **>(std::calloc(pairs.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < pairs.size(); i++) {
        line->tags[i] = dup(pairs[i].first);
        line->values[i] = dup(pairs[i].second);
    }
    return line;
}

} // namespace jumbra
