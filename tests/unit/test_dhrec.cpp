// The recording file: what is written reads back, and a file cut at any
// byte reads back as the records completed before the cut.
#include "dhrec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string temp_path(const char *tag)
{
    return testing::TempDir() + "dhrec_" + tag + "_" + std::to_string(getpid());
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long file_size(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

std::vector<DhRecord> sample_records(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::vector<DhRecord> out;
    for (int i = 0; i < n; i++) {
        DhRecord r;
        r.type = uint8_t(1 + rng() % 5);
        r.flags = uint8_t(rng() % 2);
        r.id = uint16_t(rng());
        r.time = uint32_t(i * 37);
        r.a.resize(rng() % 300);
        for (char &c : r.a)
            c = char(rng() % 7); // compressible, like real calls
        r.b.assign(rng() % 3 ? 0 : rng() % 5000, char(rng()));
        out.push_back(r);
    }
    return out;
}

bool same(const DhRecord &x, const DhRecord &y)
{
    return x.type == y.type && x.flags == y.flags && x.id == y.id && x.time == y.time && x.a == y.a &&
           x.b == y.b;
}

TEST(Recording, WrittenRecordsReadBackWhole)
{
    std::string path = temp_path("whole");
    auto recs = sample_records(1, 500);
    DhRecWriter w;
    ASSERT_TRUE(w.open(path.c_str()));
    for (const DhRecord &r : recs)
        ASSERT_TRUE(w.write(r));
    ASSERT_TRUE(w.close());
    std::vector<DhRecord> got;
    std::string err;
    bool cut = true;
    ASSERT_TRUE(dhrec_read_file(path.c_str(), &got, &err, &cut)) << err;
    EXPECT_FALSE(cut);
    ASSERT_EQ(got.size(), recs.size());
    for (size_t i = 0; i < recs.size(); i++)
        EXPECT_TRUE(same(got[i], recs[i])) << i;
    std::remove(path.c_str());
}

TEST(Recording, CutFileReadsUpToItsLastCompleteRecord)
{
    std::string path = temp_path("cut");
    auto recs = sample_records(2, 120);
    DhRecWriter w;
    ASSERT_TRUE(w.open(path.c_str()));
    std::vector<long> synced; // file size once record i is synced
    for (const DhRecord &r : recs) {
        ASSERT_TRUE(w.write(r));
        ASSERT_TRUE(w.sync());
        synced.push_back(file_size(path));
    }
    // Not closed: like a killed client, the stream has no end.
    std::string bytes = slurp(path);
    std::mt19937 rng(3);
    std::vector<size_t> cuts = {0, 8, 15, 16, 17, bytes.size() - 1, bytes.size()};
    for (int i = 0; i < 300; i++)
        cuts.push_back(rng() % (bytes.size() + 1));
    for (size_t c : cuts) {
        std::vector<DhRecord> got;
        std::string err;
        bool ok = dhrec_read_bytes(bytes.substr(0, c), &got, &err);
        if (c < 16) {
            EXPECT_FALSE(ok) << "a cut inside the header is no recording (" << c << ")";
            continue;
        }
        ASSERT_TRUE(ok) << err;
        size_t complete = 0;
        while (complete < synced.size() && synced[complete] <= long(c))
            complete++;
        // Every record synced before the cut is there, nothing else is, and what is there is right.
        ASSERT_GE(got.size(), complete) << "cut at " << c;
        ASSERT_LE(got.size(), complete + 1) << "cut at " << c;
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_TRUE(same(got[i], recs[i])) << "record " << i << " cut at " << c;
    }
    w.close();
    std::remove(path.c_str());
}

TEST(Recording, ForeignOrNewerFilesAreRefused)
{
    std::vector<DhRecord> got;
    std::string err;
    EXPECT_FALSE(dhrec_read_bytes("not a recording at all", &got, &err));
    std::string newer("DHREC\r\n\x1a\0\0\0\x09\0\0\0\0", 16);
    EXPECT_FALSE(dhrec_read_bytes(newer, &got, &err));
    EXPECT_NE(err.find("version 9"), std::string::npos) << err;
}

} // namespace

// A file read while it is written (a watched game): fed in pieces of any
// size, as a watcher gets them, the records come out whole and in order,
// each as soon as the writer synced it.
TEST(Recording, AGrowingFileFedInPiecesGivesEverySyncedRecord)
{
    std::string path = temp_path("grow");
    auto recs = sample_records(5, 400);
    DhRecWriter w;
    ASSERT_TRUE(w.open(path.c_str()));
    std::mt19937 rng(9);
    DhRecFollower f;
    std::vector<DhRecord> got, part;
    std::string err;
    size_t read_to = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        ASSERT_TRUE(w.write(recs[i]));
        if (rng() % 10)
            continue;
        ASSERT_TRUE(w.sync());
        std::string bytes = slurp(path);
        while (read_to < bytes.size()) {
            size_t n = std::min<size_t>(bytes.size() - read_to, 1 + rng() % 700);
            ASSERT_TRUE(f.feed(bytes.data() + read_to, n, &part, &err)) << err;
            got.insert(got.end(), part.begin(), part.end());
            read_to += n;
        }
        ASSERT_EQ(got.size(), i + 1) << "everything synced is readable";
    }
    ASSERT_TRUE(w.close());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(same(got[i], recs[i])) << i;

    DhRecFollower foreign;
    EXPECT_FALSE(foreign.feed("DhExt game \"Umbra\" standard", 27, &part, &err));
    std::remove(path.c_str());
}
