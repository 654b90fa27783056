/* A stand-in local game for the transport tests. Started as
 *   fakegame --proxy MODE [args...]
 * it appends what it was started with (argument vector, working directory,
 * its process ID when FAKEGAME_PID is set) and what it heard to the file
 * named by FAKEGAME_REPORT, then plays MODE:
 *   dhext    announce DhExt, read the client's answer line, exit
 *   text     print a greeting, echo input lines until "quit" or the end
 *   exit     exit at once without a word
 *   garbage  write bytes that are no handshake, then exit
 * Exit status 3 when "--proxy" is missing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

void report(const std::string &line)
{
    const char *path = getenv("FAKEGAME_REPORT");
    if (!path)
        return;
    if (FILE *f = fopen(path, "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

void put(const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(1, s.data() + done, s.size() - done);
        if (n <= 0)
            exit(4);
        done += static_cast<size_t>(n);
    }
}

/* One line from standard input without its line feed; false at the end. */
bool get_line(std::string *line)
{
    line->clear();
    char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n <= 0)
            return !line->empty();
        if (c == '\n')
            return true;
        *line += c;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string args;
    for (int i = 0; i < argc; i++)
        args += std::string(i ? "|" : "") + argv[i];
    report("args=" + args);
    char cwd[4096];
    report(std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?"));
    if (getenv("FAKEGAME_PID"))
        report("pid=" + std::to_string(getpid()));
    if (argc < 3 || strcmp(argv[1], "--proxy"))
        return 3;
    const std::string mode = argv[2];
    std::string line;
    if (mode == "dhext") {
        put("DhExt game \"Fake\" standard \"1.0\" version \"0.1\" protocols \"1,2\"\n");
        if (get_line(&line))
            report("heard=" + line);
    } else if (mode == "text") {
        put("Hello from the text game\n");
        while (get_line(&line)) {
            if (line == "quit") {
                put("bye\n");
                return 0;
            }
            put("echo: " + line + "\n");
        }
        put("eof\n");
    } else if (mode == "garbage") {
        put(std::string("\x01\x02\xff\x00 not a handshake\n", 21));
    }
    return 0;
}
