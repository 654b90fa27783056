/* Reading a recording as it comes: the bytes are inflated only as far as
 * the next record needs, so what the reader holds is one record and a
 * chunk of inflated bytes, whatever the file or the stream holds. What a
 * record may claim is bounded by what a session writes. */
#include "dhrec.h"
#include "dhrec_format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <zlib.h>

using namespace dhrec_format;

namespace {

const size_t chunk = 64 * 1024;

/* The most each field of a record of this type may hold. */
void field_bounds(uint8_t type, uint32_t *a, uint32_t *b)
{
    switch (type) {
    case DHREC_HELLO:
    case DHREC_CALL_IN:
    case DHREC_REPLY_IN:
        *a = *b = dhrec_max_body;
        return;
    case DHREC_CALL_OUT: /* results answered from a cached file are that file */
    case DHREC_FILE:
        *a = dhrec_max_body;
        *b = dhrec_max_file;
        return;
    default: /* a later version's record: passed over, never held */
        *a = *b = dhrec_max_file;
        return;
    }
}

bool known_type(uint8_t type)
{
    return type >= DHREC_HELLO && type <= DHREC_FILE;
}

} // namespace

DhRecStream::DhRecStream() : out_(chunk, '\0') {}

DhRecStream::~DhRecStream()
{
    if (z_) {
        inflateEnd(static_cast<z_stream *>(z_));
        delete static_cast<z_stream *>(z_);
    }
}

void DhRecStream::put(const char *p, size_t n)
{
    if (state_ == State::ended || state_ == State::failed)
        return;
    if (in_at_ == in_.size()) {
        in_.clear();
        in_at_ = 0;
    } else if (in_at_ >= chunk) {
        in_.erase(0, in_at_);
        in_at_ = 0;
    }
    in_.append(p, n);
}

void DhRecStream::put_end()
{
    in_end_ = true;
}

void DhRecStream::drop_file_contents(bool on)
{
    drop_files_ = on;
}

size_t DhRecStream::unread() const
{
    return in_.size() - in_at_;
}

size_t DhRecStream::held() const
{
    return in_.capacity() + out_.capacity() + cur_.a.capacity() + cur_.b.capacity();
}

/* The header, once all of it came; false while it has not. */
bool DhRecStream::start()
{
    if (in_.size() - in_at_ < header_size) {
        if (in_end_)
            fail("not a recording");
        return false;
    }
    const auto *h = reinterpret_cast<const unsigned char *>(in_.data()) + in_at_;
    if (std::memcmp(h, magic, sizeof magic)) {
        fail("not a recording");
        return false;
    }
    uint32_t v = get32(h + 8);
    if (v != version) {
        fail("recording format version " + std::to_string(v) + " is not known");
        return false;
    }
    auto *z = new z_stream{};
    if (inflateInit(z) != Z_OK) {
        delete z;
        fail("out of memory");
        return false;
    }
    z_ = z;
    in_at_ += header_size;
    state_ = State::records;
    return true;
}

void DhRecStream::fail(const std::string &why)
{
    state_ = State::failed;
    error_ = why;
    in_.clear();
    in_.shrink_to_fit();
    in_at_ = 0;
}

/* The recording ends here: whole when the compressed stream ended with a
 * record, cut otherwise; why is set when it broke. */
void DhRecStream::finish(const std::string &why)
{
    state_ = State::ended;
    cut_ = !z_end_ || framed_ || frame_len_ > 0 || out_at_ < out_len_ || !why.empty();
    if (error_.empty())
        error_ = why;
    in_.clear();
    in_.shrink_to_fit();
    in_at_ = 0;
    cur_ = DhRecord{};
}

/* The record's frame is whole: its fields are bounded before anything of
 * them is held. */
bool DhRecStream::begin_record()
{
    const unsigned char *p = frame_;
    cur_.type = p[0];
    cur_.flags = p[1];
    cur_.id = uint16_t(p[2] << 8 | p[3]);
    cur_.time = get32(p + 4);
    left_a_ = get32(p + 8);
    left_b_ = get32(p + 12);
    uint32_t max_a, max_b;
    field_bounds(cur_.type, &max_a, &max_b);
    if (left_a_ > max_a || left_b_ > max_b) {
        char why[200];
        std::snprintf(
            why, sizeof why,
            "記録が壊れています (種類%uの記録の長さが%u＋%uバイトとなっていますが、上限は%u＋%uバイトです)",
            unsigned(cur_.type), unsigned(left_a_), unsigned(left_b_), unsigned(max_a), unsigned(max_b));
        finish(why);
        return false;
    }
    keep_a_ = known_type(cur_.type);
    keep_b_ = keep_a_ && !(drop_files_ && cur_.type == DHREC_FILE);
    if (keep_a_)
        cur_.a.reserve(left_a_);
    if (keep_b_)
        cur_.b.reserve(left_b_);
    framed_ = true;
    return true;
}

/* Inflated bytes into a field; true once the field is whole. */
bool DhRecStream::fill(std::string *field, uint32_t *left, bool keep)
{
    size_t n = std::min(size_t(*left), out_len_ - out_at_);
    if (keep)
        field->append(out_.data() + out_at_, n);
    out_at_ += n;
    *left -= uint32_t(n);
    return *left == 0;
}

/* Moves inflated bytes into the record being put together; true once a
 * record of a known type is whole. */
bool DhRecStream::assemble()
{
    while (state_ == State::records) {
        if (!framed_) {
            size_t n = std::min(frame_size - frame_len_, out_len_ - out_at_);
            std::memcpy(frame_ + frame_len_, out_.data() + out_at_, n);
            frame_len_ += n;
            out_at_ += n;
            if (frame_len_ < frame_size || !begin_record())
                return false;
        }
        if (!fill(&cur_.a, &left_a_, keep_a_) || !fill(&cur_.b, &left_b_, keep_b_))
            return false;
        framed_ = false;
        frame_len_ = 0;
        if (keep_a_)
            return true;
        cur_ = DhRecord{};
    }
    return false;
}

/* More inflated bytes; false when none can be had now: more input is
 * needed, or the recording has ended. */
bool DhRecStream::inflate_more()
{
    if (!broken_.empty()) {
        finish(broken_);
        return false;
    }
    if (z_end_) {
        finish("");
        return false;
    }
    if (raw_ >= dhrec_max_raw) {
        finish("記録が大きすぎます (展開すると" + std::to_string(dhrec_max_raw >> 20) +
               "MiBを超えます．一つのゲームの記録はそれより小さいものです)");
        return false;
    }
    if (in_at_ == in_.size()) {
        if (in_end_)
            finish("");
        return false;
    }
    auto *z = static_cast<z_stream *>(z_);
    size_t give = std::min(in_.size() - in_at_, size_t(UINT_MAX));
    z->next_in = reinterpret_cast<Bytef *>(in_.data() + in_at_);
    z->avail_in = uInt(give);
    z->next_out = reinterpret_cast<Bytef *>(out_.data());
    z->avail_out = uInt(out_.size());
    int rc = inflate(z, Z_NO_FLUSH);
    in_at_ += give - z->avail_in;
    out_at_ = 0;
    out_len_ = out_.size() - z->avail_out;
    raw_ += out_len_;
    if (rc == Z_STREAM_END)
        z_end_ = true;
    else if (rc == Z_BUF_ERROR && z->avail_in == give && out_len_ == 0) {
        /* nothing to be had from these bytes alone */
        if (in_end_)
            finish("");
        return false;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR)
        /* what inflated before the damage is still taken */
        broken_ = "記録が壊れています (圧縮されたデータが正しくありません)";
    return true;
}

DhRecStream::Got DhRecStream::next(DhRecord *r)
{
    if (state_ == State::header && !start())
        return state_ == State::failed ? FAILED : MORE;
    while (state_ == State::records) {
        if (assemble()) {
            *r = std::move(cur_);
            cur_ = DhRecord{};
            return RECORD;
        }
        if (state_ == State::records && !inflate_more() && state_ == State::records)
            return MORE;
    }
    return state_ == State::failed ? FAILED : END;
}

DhRecFile::~DhRecFile()
{
    if (f_)
        std::fclose(f_);
}

bool DhRecFile::open(const char *path, std::string *error)
{
    f_ = std::fopen(path, "rb");
    if (!f_)
        *error = std::strerror(errno);
    return f_ != nullptr;
}

DhRecStream::Got DhRecFile::next(DhRecord *r)
{
    for (;;) {
        DhRecStream::Got got = stream_.next(r);
        if (got != DhRecStream::MORE)
            return got;
        char buf[chunk];
        size_t n = f_ ? std::fread(buf, 1, sizeof buf, f_) : 0;
        if (n)
            stream_.put(buf, n);
        else
            stream_.put_end();
    }
}

/* ---- whole recordings, for tools and tests ---- */

namespace {

bool read_all(DhRecStream::Got (*next)(void *, DhRecord *), void *source, const DhRecStream &s,
              std::vector<DhRecord> *out, std::string *error, bool *cut)
{
    out->clear();
    DhRecord r;
    DhRecStream::Got got;
    while ((got = next(source, &r)) == DhRecStream::RECORD)
        out->push_back(std::move(r));
    if (cut)
        *cut = s.cut();
    if (got == DhRecStream::FAILED) {
        *error = s.error();
        return false;
    }
    return true;
}

} // namespace

bool dhrec_read_bytes(const std::string &bytes, std::vector<DhRecord> *out, std::string *error, bool *cut)
{
    DhRecStream s;
    s.put(bytes.data(), bytes.size());
    s.put_end();
    auto next = [](void *p, DhRecord *r) { return static_cast<DhRecStream *>(p)->next(r); };
    return read_all(next, &s, s, out, error, cut);
}

bool dhrec_read_file(const char *path, std::vector<DhRecord> *out, std::string *error, bool *cut)
{
    DhRecFile f;
    if (!f.open(path, error))
        return false;
    auto next = [](void *p, DhRecord *r) { return static_cast<DhRecFile *>(p)->next(r); };
    return read_all(next, &f, f.stream(), out, error, cut);
}

bool DhRecFollower::feed(const char *p, size_t n, std::vector<DhRecord> *out, std::string *error)
{
    out->clear();
    stream_.put(p, n);
    DhRecord r;
    DhRecStream::Got got;
    while ((got = stream_.next(&r)) == DhRecStream::RECORD)
        out->push_back(std::move(r));
    if (got == DhRecStream::MORE || (got == DhRecStream::END && stream_.error().empty()))
        return true;
    *error = stream_.error();
    return false;
}

DhRecFollower::~DhRecFollower() = default;
