// ASCII case for the game's texts: only the 26 letters change, so the bytes
// of multi-byte locale characters pass unchanged.
#include "strutil.h"

#include <cstring>
#include <ctime>

char *eos(char *s)
{
    return s + std::strlen(s);
}

int getyear(void)
{
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

char highc(int c)
{
    return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

char lowc(int c)
{
    return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

int dh_strncmpi(const char *s1, const char *s2, int n)
{
    for (; n > 0; n--, s1++, s2++) {
        if (!*s2)
            return *s1 ? 1 : 0;
        if (!*s1)
            return -1;
        signed char c1 = lowc(*s1), c2 = lowc(*s2);
        if (c1 != c2)
            return c1 > c2 ? 1 : -1;
    }
    return 0;
}
