/* What a shell command prints on its standard output, for tests that run
 * a tool (certtool, openssl, the server itself) and read its answer.
 * Header-only. */
#ifndef COMMAND_OUTPUT_H
#define COMMAND_OUTPUT_H

#include <cstdio>
#include <string>

inline std::string command_output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

#endif
