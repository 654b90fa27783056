/* A hostile watch service for the end-to-end tests: it listens on
 * 127.0.0.1 (a port of its own, written to PORTFILE) and serves every
 * watcher one scenario, until it is killed.
 *   hostile_watch SCENARIO PORTFILE [RECORDING]
 * Scenarios:
 *   huge_list    the greeting, then two million games
 *   drip         the greeting one byte every three seconds
 *   refuse       an error line in place of the greeting
 *   inflating    a list of one game (number 1); once it is asked for, "ok"
 *                and a recording: the session's start, a turn, then empty
 *                records without end, compressed as they go
 *   bomb         the same, but zero bytes without end and no session
 *   huge_record  the same, but after the turn a call claiming 4 GiB
 * and, for a finished game, a list of one game in progress (number 1) and
 * finished ones: 7 (RECORDING), one of long fields of every byte, and a
 * malformed line; once 7 is asked for ("replay 7"):
 *   finished     "ok SIZE" and RECORDING whole
 *   longer       the same, then more bytes until the watcher goes
 *   short        a SIZE of RECORDING, but half of it, then the end
 *   stall        the same, but then silence (for a minute)
 *   huge_size    a SIZE of a hundred terabytes
 *   not_dhrec    4096 bytes that are no recording */
#include "../support/hostile_recordings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool send_all(int fd, const std::string &s)
{
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

const std::string one_game = "DhWatch 1\ngame\t1\tKaede\tValkyrie\t1\t5\t0\n.\n";

/* The watcher's choice, a line. */
std::string choice(int fd)
{
    std::string line;
    char c;
    while (line.size() < 256 && recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    return line;
}

/* true when the watcher asked for a game in progress. */
bool asked(int fd)
{
    return choice(fd).rfind("watch ", 0) == 0;
}

std::string recording; /* RECORDING's bytes */

/* Every byte but those a line splits at: a field no server should send. */
std::string every_byte(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        if (char c = char(i % 256); c != '\t' && c != '\n')
            s += c;
    return s;
}

void serve_finished(int fd, const std::string &scenario)
{
    const std::string list = "DhWatch 1\ngame\t1\tKaede\tValkyrie\t1\t5\t0\n"
                             "done\t7\t楓\tValkyrie\t1\t9\t死亡\t1798000000\n"
                             "done\t8\t" +
                             every_byte(1500) + "\t" + every_byte(1500) + "\t1\t2\t" + every_byte(600) +
                             "\t1798000000\n"
                             "done\tx\tbroken\n.\n";
    if (!send_all(fd, list))
        return;
    if (choice(fd) != "replay 7") {
        send_all(fd, "error no such game\n");
        return;
    }
    const std::string size = std::to_string(recording.size());
    if (scenario == "finished") {
        send_all(fd, "ok " + size + "\n" + recording);
    } else if (scenario == "longer") {
        if (!send_all(fd, "ok " + size + "\n" + recording))
            return;
        while (send_all(fd, std::string(1 << 16, 'x')))
            ;
    } else if (scenario == "short") {
        send_all(fd, "ok " + size + "\n" + recording.substr(0, recording.size() / 2));
    } else if (scenario == "stall") {
        if (send_all(fd, "ok " + size + "\n" + recording.substr(0, recording.size() / 2)))
            sleep(60);
    } else if (scenario == "huge_size") {
        send_all(fd, "ok 100000000000000\n" + recording);
    } else if (scenario == "not_dhrec") {
        send_all(fd, "ok 4096\n" + std::string(4096, 'x'));
    }
}

bool is_finished(const std::string &scenario)
{
    for (const char *s : {"finished", "longer", "short", "stall", "huge_size", "not_dhrec"})
        if (scenario == s)
            return true;
    return false;
}

/* "ok", then what starts the recording, then piece after piece of it
 * (compressed as it goes) until the watcher goes. */
void stream(int fd, const std::string &start, const std::string &piece)
{
    hostile::Writer w;
    w.add(start);
    if (!send_all(fd, "ok\n") || !send_all(fd, w.take()))
        return;
    while (!piece.empty()) {
        w.add(piece, (1u << 20) / piece.size());
        if (!send_all(fd, w.take()))
            return;
    }
}

void serve(int fd, const std::string &scenario)
{
    if (is_finished(scenario)) {
        serve_finished(fd, scenario);
        return;
    }
    if (scenario == "huge_list") {
        std::string block;
        for (int i = 0; i < 1000; i++)
            block += "game\t" + std::to_string(i + 1) + "\tKaede\tValkyrie\t1\t5\t0\n";
        if (!send_all(fd, "DhWatch 1\n"))
            return;
        for (int i = 0; i < 2000; i++)
            if (!send_all(fd, block))
                return;
        send_all(fd, ".\n");
        return;
    }
    if (scenario == "drip") {
        for (char c : std::string("DhWatch 1\n")) {
            if (!send_all(fd, std::string(1, c)))
                return;
            sleep(3);
        }
        return;
    }
    if (scenario == "refuse") {
        send_all(fd, "error Too many watchers (3); try again later\n");
        return;
    }
    if (!send_all(fd, one_game) || !asked(fd))
        return;
    const std::string start = hostile::hello() + hostile::turn();
    if (scenario == "inflating")
        stream(fd, start, hostile::record(3, EXT_FID_DHGETCH));
    else if (scenario == "bomb")
        stream(fd, "", std::string(1 << 16, '\0'));
    else if (scenario == "huge_record")
        stream(fd, start + hostile::frame(2, 5, 0xfffffff0u, 0), std::string(1 << 16, 'x'));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SCENARIO PORTFILE [RECORDING]\n", argv[0]);
        return 2;
    }
    if (argc == 4) {
        std::ifstream in(argv[3], std::ios::binary);
        recording.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    signal(SIGPIPE, SIG_IGN);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(ls, 8) < 0 ||
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) < 0) {
        std::perror("hostile_watch");
        return 1;
    }
    std::string tmp = std::string(argv[2]) + ".new";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    std::fprintf(f, "%d\n", ntohs(a.sin_port));
    std::fclose(f);
    std::rename(tmp.c_str(), argv[2]);
    for (;;) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0)
            continue;
        serve(fd, argv[1]);
        close(fd);
    }
}
