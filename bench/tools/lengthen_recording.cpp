// Makes a long recording out of a short one for the replay benchmark: the
// records of the recorded turns (from the first command on) are repeated
// until the recording holds the asked number of turns.
// Usage: lengthen_recording IN OUT TURNS
#include "dhrec.h"
#include "proxycom.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT TURNS\n", argv[0]);
        return 2;
    }
    std::vector<DhRecord> recs;
    std::string err;
    if (!dhrec_read_file(argv[1], &recs, &err)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], err.c_str());
        return 1;
    }
    auto is_turn = [](const DhRecord &r) {
        return r.type == DHREC_CALL_IN && (r.id == EXT_FID_DHGETCH || r.id == EXT_FID_DH_POSKEY);
    };
    size_t first = 0, turns = 0;
    for (size_t i = 0; i < recs.size(); i++)
        if (is_turn(recs[i]) && !turns++)
            first = i;
    if (turns < 2) {
        std::fprintf(stderr, "%s: too few turns\n", argv[1]);
        return 1;
    }
    size_t want = std::strtoul(argv[3], nullptr, 10);
    DhRecWriter w;
    if (!w.open(argv[2]))
        return 1;
    for (size_t i = 0; i < first; i++)
        w.write(recs[i]);
    // The turns between the first command and the last one, over and over.
    size_t done = 0;
    uint32_t shift = 0, span = recs.back().time - recs[first].time + 1;
    while (done < want) {
        for (size_t i = first; i < recs.size() && done < want; i++) {
            DhRecord r = recs[i];
            r.time += shift;
            if (is_turn(r))
                done++;
            w.write(r);
            if (is_turn(r))
                w.sync();
        }
        shift += span;
    }
    return w.close() ? 0 : 1;
}
