/* The text lines of the handshake: a type word, then blank-separated
 * tag "value" pairs, then a line feed. A line may come in any number of
 * transfers; nothing may follow it before the other side has its answer. */
#include "dhxdr.h"
#include "dhxdr_io.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Reads and writes handshake lines on the streams of dhext_connection.
// dhext_subprotocol0_read_line takes the type with the token reader, then alternates token and
// value until an empty token marks the line's end, copying each result because both readers return
// static buffers. The finished dhext_line owns its strings and is released by
// dhext_subprotocol0_free_line. Writing goes the other way: the line is built in one buffer with
// its values quoted, then written and flushed.
constexpr int kTokenMax = 64;
constexpr int kValueMax = 64;
constexpr int kLongValueMax = 200;

char *dup_string(const char *s)
{
    size_t n = strlen(s) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy)
        memcpy(copy, s, n);
    return copy;
}

bool is_token_char(int c)
{
    return c == '_' || isalnum(c);
}

/* Appends one pair; the line owns tag and value from here on, even when
 * growing the arrays fails. */
bool append_pair(dhext_line *line, char *tag, char *value)
{
    // Each grown array is stored at once, since realloc may have freed the old block. The count
    // rises only when both entries are set, so freeing the line never touches an unset slot.
    size_t n = static_cast<size_t>(line->n) + 1;
    char **tags = static_cast<char **>(realloc(line->tags, n * sizeof *tags));
    if (tags)
        line->tags = tags;
    char **values = tags ? static_cast<char **>(realloc(line->values, n * sizeof *values)) : nullptr;
    if (values)
        line->values = values;
    if (!tags || !values || !tag || !value) {
        free(tag);
        free(value);
        return false;
    }
    line->tags[line->n] = tag;
    line->values[line->n] = value;
    line->n++;
    return true;
}

/* Bytes the other side sent after the line: the line is refused. */
bool drop_trailing(DhExtIO *io)
{
    bool any = false;
    // This ends at the buffered bytes only where the stream may not fetch more; otherwise
    // dhext_io_getc would go on to the source.
    while (dhext_io_getc(io) >= 0)
        any = true;
    return any;
}

bool holds_line_feed(const DhExtIO *io)
{
    const unsigned char *p = io->rp;
    for (unsigned n = dhext_io_held(io); n > 0; n--) {
        if (*p == '\n')
            return true;
        if (++p == io->buffer + DHEXT_IO_RING)
            p = io->buffer;
    }
    return false;
}

/* Fetches behind what is held. Bytes that began the buffer still count as
 * its first transfer: the text fallback wants all of them. */
int fetch_more(DhExtIO *io)
{
    const bool first = (io->mode & DHEXT_IO_PACKET) && io->rp == io->buffer;
    int r = dhext_io_filbuf(io, 1);
    if (first && io->rp == io->buffer)
        io->mode |= DHEXT_IO_PACKET;
    return r;
}

/* The stream does not fetch by itself while a line is parsed, so the whole
 * line is gathered first: until its line feed, the end of the data, a
 * failed read (the handshake's deadline ends the transport's wait), or a
 * full ring, which no line of ours comes near. */
void gather_line(DhExtIO *io)
{
    while (!holds_line_feed(io)) {
        const unsigned held = dhext_io_held(io);
        if (held >= DHEXT_IO_BUFSIZE || fetch_more(io) <= 0 || dhext_io_held(io) == held)
            return;
    }
}

} // namespace

extern "C" {

// Returns a word in a static buffer that the next call overwrites, an empty string if the line
// ends first, or null on bad input. The blank or line end after the word is consumed too.
char *dhext_subprotocol0_read_token(DhExtIO *io)
{
    static char token[kTokenMax + 1];
    int len = 0;
    for (;;) {
        int c = dhext_io_getc(io);
        if (c < 0)
            return nullptr;
        if (c == ' ') {
            if (len == 0)
                continue;
            break;
        }
        if (c == '\r' || c == '\n')
            break;
        // Exactly 64 characters are accepted; a 65th refuses the token instead of cutting it
        // short.
        if (!is_token_char(c) || len == kTokenMax)
            return nullptr;
        token[len++] = static_cast<char>(c);
    }
    token[len] = '\0';
    return token;
}

char *dhext_subprotocol0_read_value(DhExtIO *io, long is_long)
{
    static char value[kLongValueMax + 1];
    const int limit = is_long ? kLongValueMax : kValueMax;
    int c;
    do
        c = dhext_io_getc(io);
    while (c == ' ');
    if (c != '"')
        return nullptr;
    int len = 0;
    bool escaped = false;
    for (;;) {
        c = dhext_io_getc(io);
        // This range check also catches the -1 of dhext_io_getc, so a value without a closing
        // quote is refused.
        if (c < 0x20 || c > 0x7E)
            return nullptr;
        // The backslash is dropped and the next character taken literally, so a\"b yields three
        // characters. Dropped backslashes do not count towards the limit.
        if (!escaped && c == '\\') {
            escaped = true;
            continue;
        }
        if (!escaped && c == '"')
            break;
        escaped = false;
        if (len == limit)
            return nullptr;
        value[len++] = static_cast<char>(c);
    }
    value[len] = '\0';
    return value;
}

dhext_line *dhext_subprotocol0_read_line(void)
{
    DhExtIO *io = dhext_connection.rs;
    /* A line may already be buffered behind what came before it. */
    if (!io || (!dhext_io_held(io) && dhext_io_filbuf(io, 1) <= 0))
        return nullptr;
    gather_line(io);
    const char *type = dhext_subprotocol0_read_token(io);
    if (!type)
        return nullptr;
    dhext_line *line = static_cast<dhext_line *>(calloc(1, sizeof *line));
    if (!line || !(line->type = dup_string(type))) {
        free(line);
        return nullptr;
    }
    const bool is_error = strcmp(line->type, "Error") == 0;
    for (;;) {
        const char *token = dhext_subprotocol0_read_token(io);
        if (!token)
            break;
        if (!*token) {
            if (drop_trailing(io))
                break;
            return line;
        }
        char *tag = dup_string(token);
        const char *value = dhext_subprotocol0_read_value(io, is_error && tag && !strcmp(tag, "mesg"));
        if (!value) {
            free(tag);
            break;
        }
        if (!append_pair(line, tag, dup_string(value)))
            break;
    }
    dhext_subprotocol0_free_line(line);
    return nullptr;
}

// Writes no terminator and returns the position after the closing quote. The caller must provide
// twice the value's length plus 2 bytes.
char *dhext_subprotocol0_encode_value(char *out, const char *value)
{
    *out++ = '"';
    for (; *value; value++) {
        if (*value == '\\' || *value == '"')
            *out++ = '\\';
        *out++ = *value;
    }
    *out++ = '"';
    return out;
}

int dhext_subprotocol0_write_line(const dhext_line *line)
{
    DhExtIO *io = dhext_connection.ws;
    if (!io || !line || !line->type)
        return 0;
    /* Worst case: every value byte escaped, plus blanks and quotes. */
    size_t size = strlen(line->type) + 2;
    // The 4 covers two blanks and two quotes per pair; the 2 added to the type covers the line
    // feed and the terminator stpcpy writes.
    for (int i = 0; i < line->n; i++)
        size += strlen(line->tags[i]) + 2 * strlen(line->values[i]) + 4;
    char *buf = static_cast<char *>(malloc(size));
    if (!buf)
        return 0;
    char *p = stpcpy(buf, line->type);
    for (int i = 0; i < line->n; i++) {
        *p++ = ' ';
        p = stpcpy(p, line->tags[i]);
        *p++ = ' ';
        p = dhext_subprotocol0_encode_value(p, line->values[i]);
    }
    *p++ = '\n';
    unsigned len = static_cast<unsigned>(p - buf);
    // Success needs both the full count and the flush, since written bytes may still sit in the
    // ring.
    int written = dhext_io_write(io, buf, len);
    /* An acknowledgement may carry a password. */
    explicit_bzero(buf, len);
    free(buf);
    return written == static_cast<int>(len) && dhext_io_flush(io) == 0;
}

void dhext_subprotocol0_free_line(dhext_line *line)
{
    if (!line)
        return;
    // Also takes partly built lines: the arrays may still be null while n is 0.
    for (int i = 0; i < line->n; i++) {
        free(line->tags[i]);
        free(line->values[i]);
    }
    free(line->tags);
    free(line->values);
    free(line->type);
    free(line);
}

const char *dhext_line_value(const dhext_line *line, const char *tag)
{
    if (!line)
        return nullptr;
    // With duplicate tags the first one wins. The result belongs to the line and ends with it.
    for (int i = 0; i < line->n; i++)
        if (!strcmp(line->tags[i], tag))
            return line->values[i];
    return nullptr;
}

int dhext_list_offers(const char *list, char digit)
{
    const char *p = strchr(list, digit);
    // The digit must fill a whole list entry: '3' is found in "1,3" but not in "13", where no
    // comma precedes it.
    return p && (p == list || p[-1] == ',') && (p[1] == '\0' || p[1] == ',');
}

const void *dhext_subprotocol0_get_failed_packet(int *len)
{
    /* After dhext_end the streams may already be gone. */
    if (!dhext_connection.rs || !dhext_connection.xdrs_rd)
        return nullptr;
    return dhext_io_getpacket(dhext_connection.rs, len);
}

} // extern "C"
