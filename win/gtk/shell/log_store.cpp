// The connection log's blocks: a full log is mostly protocol calls, which
// deflate to a fraction of their size, and is read whole only when the log
// window opens or the log is copied or saved.
#include "log_store.h"

#include <glib.h>
#include <zlib.h>

#include <algorithm>

namespace {

constexpr size_t block_bytes = 64 << 10;

// Level 1: the log is written on every call, and repeated calls deflate
// well even at the quickest level.
bool deflate_text(const std::string &in, std::string &out)
{
    uLongf len = compressBound(uLong(in.size()));
    out.resize(len);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(in.data()),
                  uLong(in.size()), Z_BEST_SPEED) != Z_OK)
        return false;
    out.resize(len);
    out.shrink_to_fit();
    return true;
}

} // namespace

LogStore::LogStore()
{
    blocks_.emplace_back();
}

void LogStore::append(const char *utf8, size_t n)
{
    Block &b = blocks_.back();
    b.data.append(utf8, n);
    long c = long(g_utf8_strlen(utf8, gssize(n)));
    b.bytes += n;
    b.chars += c;
    bytes_ += n;
    chars_ += c;
    if (b.bytes >= block_bytes)
        seal_newest();
}

void LogStore::seal_newest()
{
    Block &b = blocks_.back();
    std::string packed;
    if (deflate_text(b.data, packed)) {
        b.data.swap(packed);
        b.deflated = true;
    } else {
        b.data.shrink_to_fit(); // kept plain: still whole and readable
    }
    blocks_.emplace_back();
}

// Writes the text of b to out, b.bytes of it unless memory ran out.
size_t LogStore::inflate_to(const Block &b, char *out)
{
    if (!b.deflated) {
        b.data.copy(out, b.data.size());
        return b.data.size();
    }
    uLongf len = uLongf(b.bytes);
    if (uncompress(reinterpret_cast<Bytef *>(out), &len, reinterpret_cast<const Bytef *>(b.data.data()),
                   uLong(b.data.size())) != Z_OK)
        len = 0; // what we deflated ourselves; cannot fail but for memory
    return len;
}

std::string LogStore::plain(const Block &b) const
{
    if (!b.deflated)
        return b.data;
    std::string out(b.bytes, '\0');
    out.resize(inflate_to(b, out.data()));
    return out;
}

// Straight into the caller's memory: a full log is megabytes, and a copy
// of it through a string would be held twice at once.
void LogStore::copy_to(char *out) const
{
    size_t at = 0;
    for (const Block &b : blocks_) {
        size_t n = inflate_to(b, out + at);
        if (n < b.bytes)
            std::fill(out + at + n, out + at + b.bytes, '?');
        at += b.bytes;
    }
}

std::string LogStore::text() const
{
    std::string out(bytes_, '\0');
    copy_to(out.data());
    return out;
}

void LogStore::pop_front()
{
    bytes_ -= blocks_.front().bytes;
    chars_ -= blocks_.front().chars;
    blocks_.pop_front();
    if (blocks_.empty())
        blocks_.emplace_back();
}

// The first block becomes rest, the tail of its text.
void LogStore::set_front(std::string rest)
{
    Block &b = blocks_.front();
    long c = long(g_utf8_strlen(rest.data(), gssize(rest.size())));
    bytes_ -= b.bytes - rest.size();
    chars_ -= b.chars - c;
    b.bytes = rest.size();
    b.chars = c;
    if (blocks_.size() > 1 && rest.empty()) {
        blocks_.pop_front();
        return;
    }
    if (b.deflated && deflate_text(rest, b.data))
        return;
    b.deflated = false;
    b.data = std::move(rest);
}

long LogStore::drop_front_lines(long k)
{
    const long before = chars_;
    long dropped = 0;
    while (blocks_.size() > 1 && dropped + blocks_.front().chars < k) {
        dropped += blocks_.front().chars;
        pop_front();
    }
    std::string p = plain(blocks_.front());
    long into = k - dropped < blocks_.front().chars ? k - dropped : blocks_.front().chars;
    size_t cut = size_t(g_utf8_offset_to_pointer(p.c_str(), into) - p.c_str());
    if (cut > 0 && p[cut - 1] != '\n') {
        size_t eol = p.find('\n', cut);
        // The line goes on into the next blocks: they go up to its end.
        while (eol == std::string::npos && blocks_.size() > 1) {
            pop_front();
            p = plain(blocks_.front());
            eol = p.find('\n');
        }
        cut = eol == std::string::npos ? p.size() : eol + 1;
    }
    set_front(p.substr(cut));
    return before - chars_;
}

void LogStore::clear()
{
    blocks_.clear();
    blocks_.emplace_back();
    chars_ = 0;
    bytes_ = 0;
}

size_t LogStore::held_bytes() const
{
    size_t n = 0;
    for (const Block &b : blocks_)
        n += b.data.capacity();
    return n;
}
