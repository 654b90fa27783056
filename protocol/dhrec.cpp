/* Writing the recording file: a plain header, then one zlib stream of
 * framed records, flushed to a byte boundary (Z_SYNC_FLUSH) whenever the
 * writer syncs, so that a file cut anywhere still inflates up to the cut.
 * The reader is dhrec_stream.cpp. */
#include "dhrec.h"
#include "dhrec_format.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace dhrec_format;

namespace {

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
