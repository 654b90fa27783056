// The shared helpers of protocol/panic.cpp for the glyph target, with one
// change: panic throws instead of ending the process, so that a mapping the
// walk refuses ends only that input. The program stops on such a mapping as
// it should; the fuzzer wants to go on to the next one.
#include "panic.h"
#include "targets.h"

#include <cstdio>
#include <cstdlib>

int panicking = 0;

void *alloc(size_t bytes)
{
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p)
        panic("GtkDelver: Memory allocation failure; cannot get %u bytes", (unsigned)bytes);
    return p;
}

void panic(const char *fmt, ...)
{
    fuzz::check(fmt != nullptr, "panic has a message");
    throw fuzz::Panic{};
}

void pline_set_output(pline_output_func, void (*)(void)) {}
void vpline(const char *, va_list) {}
void pline(const char *, ...) {}
void impossible(const char *, ...) {}
