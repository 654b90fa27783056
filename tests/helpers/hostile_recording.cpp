/* Writes a hostile recording for the end-to-end tests to play with the
 * real client: hostile_recording KIND FILE, KIND one of
 *   empty  the session's start and a turn, then more empty records than
 *          any session inflates to, in a few hundred kilobytes
 *   bomb   zero bytes inflating beyond any session, and no session
 *   huge   the session's start and a turn, then a call claiming 4 GiB
 *   cut    the session's start and a turn, then the largest file a record
 *          may hold, cut off half-way */
#include "dhrec.h"
#include "../support/hostile_recordings.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s empty|bomb|huge|cut FILE\n", argv[0]);
        return 2;
    }
    const char *kind = argv[1];
    std::string bytes;
    if (!std::strcmp(kind, "empty"))
        bytes = hostile::empty_records(dhrec_max_raw / 16 + (1u << 20));
    else if (!std::strcmp(kind, "bomb"))
        bytes = hostile::zeros(dhrec_max_raw + (16u << 20));
    else if (!std::strcmp(kind, "huge"))
        bytes = hostile::huge_claim();
    else if (!std::strcmp(kind, "cut"))
        bytes = hostile::cut_in_a_record(dhrec_max_file);
    else {
        std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], kind);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << bytes;
    return out.good() ? 0 : 1;
}
