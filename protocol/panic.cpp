// The fatal stop and the player's message line, shared by the client, the
// server stand-in and the tests.
#include "panic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Ends the program on a fatal error and passes message lines to the registered output, or to
// stdout when there is none. Successive panic calls share the counter below; pline_set_output and
// vpline share the two pointers, and both pline and impossible go through vpline.
int panicking = 0;

namespace {

pline_output_func pline_output = nullptr;
void (*pline_flush)(void) = nullptr;

} // namespace

void *alloc(size_t bytes)
{
    // malloc(0) may return null, which would look like exhaustion here, so zero bytes become one.
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p)
        panic("GtkDelver: Memory allocation failure; cannot get %u bytes", (unsigned)bytes);
    return p;
}

void panic(const char *fmt, ...)
{
    // A panic raised while std::exit runs its handlers aborts at once instead of exiting again.
    if (panicking++)
        std::abort();
    va_list args;
    va_start(args, fmt);
    std::fputs(" ERROR:  ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
    std::exit(1);
}

void pline_set_output(pline_output_func output, void (*flush)(void))
{
    pline_output = output;
    pline_flush = flush;
}

void vpline(const char *fmt, va_list args)
{
    if (!fmt || !*fmt)
        return;
    char buf[256];
    const char *text = fmt;
    // Formatted text is cut to 255 characters; text without a percent sign goes out whole.
    if (std::strchr(fmt, '%')) {
        std::vsnprintf(buf, sizeof buf, fmt, args);
        text = buf;
    }
    if (pline_output) {
        if (pline_flush)
            pline_flush();
        pline_output(text);
    } else {
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void pline(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vpline(fmt, args);
    va_end(args);
}

void impossible(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vpline(fmt, args);
    va_end(args);
    pline("External interface in disorder - perhaps you'd better #quit.");
}
