/* The recording file: a plain header, then one zlib stream of framed
 * records, flushed to a byte boundary (Z_SYNC_FLUSH) whenever the writer
 * syncs, so that a file cut anywhere still inflates up to the cut. */
#include "dhrec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const char magic[8] = {'D', 'H', 'R', 'E', 'C', '\r', '\n', '\x1a'};
const uint32_t version = 1;
const size_t header_size = 16;
/* A record's fixed part: type, flags, id, time, then the two lengths. */
const size_t frame_size = 1 + 1 + 2 + 4 + 4 + 4;
/* No single field is larger than this; a length beyond it is a broken file. */
const uint32_t max_field = 64u << 20;
/* A recording is read whole into memory: one that inflates beyond this is
 * read up to here (a small file must not take all memory). */
const size_t max_raw = size_t(1) << 30;

void put32(std::string &s, uint32_t v)
{
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}

uint32_t get32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The record whose frame starts at at (the caller checked that frame and
// fields are there); the offset past it.
size_t record_at(const std::string &raw, size_t at, uint32_t la, uint32_t lb, DhRecord *rec)
{
    const auto *p = reinterpret_cast<const unsigned char *>(raw.data()) + at;
    rec->type = p[0];
    rec->flags = p[1];
    rec->id = uint16_t(p[2] << 8 | p[3]);
    rec->time = get32(p + 4);
    rec->a.assign(raw, at + frame_size, la);
    rec->b.assign(raw, at + frame_size + la, lb);
    return at + frame_size + la + lb;
}

} // namespace

DhRecWriter::~DhRecWriter()
{
    close();
}

bool DhRecWriter::open(const char *path)
{
    close();
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string head(magic, sizeof magic);
    put32(head, version);
    put32(head, 0); /* flags: none defined */
    auto *z = new z_stream{};
    if (!write_all(fd, head.data(), head.size()) || deflateInit(z, 6) != Z_OK) {
        delete z;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    z_ = z;
    return true;
}

bool DhRecWriter::write(const DhRecord &r)
{
    if (fd_ < 0)
        return false;
    std::string &s = pending_;
    s.push_back(char(r.type));
    s.push_back(char(r.flags));
    s.push_back(char(r.id >> 8));
    s.push_back(char(r.id));
    put32(s, r.time);
    put32(s, uint32_t(r.a.size()));
    put32(s, uint32_t(r.b.size()));
    s += r.a;
    s += r.b;
    /* Large batches are compressed as they come; only sync forces a flush. */
    return s.size() < (256u << 10) || deflate_out(Z_NO_FLUSH);
}

bool DhRecWriter::deflate_out(int flush)
{
    auto *z = static_cast<z_stream *>(z_);
    z->next_in = reinterpret_cast<Bytef *>(pending_.data());
    z->avail_in = uInt(pending_.size());
    unsigned char out[64 * 1024];
    bool ok = true;
    do {
        z->next_out = out;
        z->avail_out = sizeof out;
        int rc = deflate(z, flush);
        if (rc == Z_STREAM_ERROR) {
            ok = false;
            break;
        }
        size_t have = sizeof out - z->avail_out;
        if (have && !write_all(fd_, reinterpret_cast<char *>(out), have))
            ok = false;
    } while (z->avail_out == 0 || z->avail_in > 0);
    pending_.clear();
    return ok;
}

bool DhRecWriter::sync()
{
    return fd_ >= 0 && deflate_out(Z_SYNC_FLUSH);
}

bool DhRecWriter::close()
{
    if (fd_ < 0)
        return true;
    bool ok = deflate_out(Z_FINISH);
    auto *z = static_cast<z_stream *>(z_);
    deflateEnd(z);
    delete z;
    z_ = nullptr;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

bool dhrec_read_bytes(const std::string &bytes, std::vector<DhRecord> *out, std::string *error, bool *cut)
{
    out->clear();
    if (cut)
        *cut = false;
    if (bytes.size() < header_size || std::memcmp(bytes.data(), magic, sizeof magic)) {
        *error = "not a recording";
        return false;
    }
    uint32_t v = get32(reinterpret_cast<const unsigned char *>(bytes.data()) + 8);
    if (v != version) {
        *error = "recording format version " + std::to_string(v) + " is not known";
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *error = "out of memory";
        return false;
    }
    std::string raw;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()) + header_size);
    z.avail_in = uInt(bytes.size() - header_size);
    unsigned char buf[64 * 1024];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        raw.append(reinterpret_cast<char *>(buf), sizeof buf - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0) && raw.size() < max_raw);
    inflateEnd(&z);
    bool ended = rc == Z_STREAM_END;

    const auto *p = reinterpret_cast<const unsigned char *>(raw.data());
    size_t at = 0, n = raw.size();
    while (n - at >= frame_size) {
        uint32_t la = get32(p + at + 8), lb = get32(p + at + 12);
        if (la > max_field || lb > max_field || n - at - frame_size < size_t(la) + lb)
            break;
        DhRecord r;
        at = record_at(raw, at, la, lb, &r);
        out->push_back(std::move(r));
    }
    if (cut)
        *cut = !ended || at != n;
    return true;
}

bool dhrec_read_file(const char *path, std::vector<DhRecord> *out, std::string *error, bool *cut)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buf[64 * 1024];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, got);
    std::fclose(f);
    return dhrec_read_bytes(bytes, out, error, cut);
}

DhRecFollower::~DhRecFollower()
{
    if (z_) {
        inflateEnd(static_cast<z_stream *>(z_));
        delete static_cast<z_stream *>(z_);
    }
}

bool DhRecFollower::feed(const char *p, size_t n, std::vector<DhRecord> *out, std::string *error)
{
    out->clear();
    if (failed_) {
        *error = "not a recording";
        return false;
    }
    if (!z_) {
        head_.append(p, n);
        if (head_.size() < header_size)
            return true;
        uint32_t v = get32(reinterpret_cast<const unsigned char *>(head_.data()) + 8);
        if (std::memcmp(head_.data(), magic, sizeof magic) || v != version) {
            failed_ = true;
            *error = "not a recording of a known version";
            return false;
        }
        auto *z = new z_stream{};
        if (inflateInit(z) != Z_OK) {
            delete z;
            failed_ = true;
            *error = "out of memory";
            return false;
        }
        z_ = z;
        std::string rest = head_.substr(header_size);
        head_.clear();
        return feed(rest.data(), rest.size(), out, error);
    }
    auto *z = static_cast<z_stream *>(z_);
    z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p));
    z->avail_in = uInt(n);
    unsigned char buf[64 * 1024];
    int rc = Z_OK;
    while (z->avail_in > 0 && rc == Z_OK) {
        z->next_out = buf;
        z->avail_out = sizeof buf;
        rc = inflate(z, Z_NO_FLUSH);
        raw_.append(reinterpret_cast<char *>(buf), sizeof buf - z->avail_out);
        if (raw_.size() > max_raw)
            rc = Z_DATA_ERROR;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        failed_ = true;
        *error = "the recording is damaged";
        return false;
    }
    const auto *r = reinterpret_cast<const unsigned char *>(raw_.data());
    size_t at = 0, len = raw_.size();
    while (len - at >= frame_size) {
        uint32_t la = get32(r + at + 8), lb = get32(r + at + 12);
        if (la > max_field || lb > max_field) {
            failed_ = true;
            *error = "the recording is damaged";
            return false;
        }
        if (len - at - frame_size < size_t(la) + lb)
            break;
        DhRecord rec;
        at = record_at(raw_, at, la, lb, &rec);
        out->push_back(std::move(rec));
    }
    raw_.erase(0, at);
    return true;
}
