/* Small string helpers of the game's texts: ASCII case, string ends, the year. */
#ifndef COMMON_STRUTIL_H
#define COMMON_STRUTIL_H

// The end of the string s (its terminating null).
char *eos(char *s);
// The current year, local time.
int getyear(void);
// An ASCII letter in upper case; any other byte unchanged.
char highc(int c);
// An ASCII letter in lower case; any other byte unchanged.
char lowc(int c);
// Compares at most n bytes of two strings, ignoring ASCII case: -1, 0 or 1.
int dh_strncmpi(const char *s1, const char *s2, int n);

#endif
