/* The stream's own small printf, for the connection log: every number is
 * 32 bits, whatever length letter the format carries. */
#include <cstdint>
#include <cstring>

#include "dhxdr.h"

namespace {

// Formats text piece by piece straight into a stream, without building the whole string first.
// dhext_io_vprintf parses the format, sends literal text to Out and collects each conversion's
// flags in a Conversion; number turns integers into digits, and field adds sign, prefix and
// padding. Out keeps the running count and a failure flag that, once set, stops further output.
struct Out {
    DhExtIO *io;
    int count = 0;
    bool failed = false;

    void put(const char *s, size_t n)
    {
        while (!failed && n) {
            // Pieces of at most 65536 bytes keep the length within the stream's unsigned count and
            // int result. A short write marks failure, and its bytes are not added to the count.
            unsigned piece = n > 0x10000 ? 0x10000 : unsigned(n);
            int r = dhext_io_writet(io, s, piece);
            if (r < int(piece)) {
                failed = true;
                return;
            }
            count += r;
            s += piece;
            n -= piece;
        }
    }

    void pad(char c, long n)
    {
        char block[64];
        std::memset(block, c, sizeof block);
        while (n > 0 && !failed) {
            // Padding goes out in blocks: 150 characters become 64, 64 and 22. A zero or negative
            // count writes nothing.
            long piece = n > long(sizeof block) ? long(sizeof block) : n;
            put(block, size_t(piece));
            n -= piece;
        }
    }
};

struct Conversion {
    bool left = false, plus = false, alt = false, zero = false;
    long width = 0;
    // -1 means no precision was given, which differs from 0. Only %s uses it.
    long precision = -1;
};

/* Sign and prefix count towards the width; zeros go between them and the digits. */
void field(Out &out, const Conversion &sp, const char *head, const char *body, size_t blen)
{
    size_t hlen = std::strlen(head);
    // For width 8, head "-" and body "42" the fill is 5, giving "-0000042" with the zero flag.
    // Left alignment overrides zeros.
    long fill = sp.width - long(hlen + blen);
    if (fill > 0 && !sp.left && !sp.zero)
        out.pad(' ', fill);
    out.put(head, hlen);
    if (fill > 0 && !sp.left && sp.zero)
        out.pad('0', fill);
    out.put(body, blen);
    if (fill > 0 && sp.left)
        out.pad(' ', fill);
}

void number(Out &out, const Conversion &sp, char conv, uint64_t mag, bool negative)
{
    char digits[24];
    int n = 0;
    const bool hex = conv == 'x' || conv == 'X' || conv == 'p' || conv == 'P';
    const bool upper = conv == 'X' || conv == 'P';
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned base = hex ? 16 : 10;
    // Pointers show at least 8 digits, so 0x1f prints as 0000001f.
    const int min = (conv == 'p' || conv == 'P') ? 8 : 1;
    char rev[24];
    // Digits come out lowest first and are reversed below. The loop runs at least once so that
    // zero prints as "0".
    do {
        rev[n++] = set[mag % base];
        mag /= base;
    } while (mag);
    while (n < min)
        rev[n++] = '0';
    for (int i = 0; i < n; i++)
        digits[i] = rev[n - 1 - i];

    // Room for a sign, a two-character prefix and the terminator.
    char head[4] = "";
    const bool is_signed = conv == 'd' || conv == 'i';
    if (negative)
        std::strcat(head, "-");
    else if (sp.plus && is_signed)
        std::strcat(head, "+");
    if (sp.alt && hex)
        std::strcat(head, upper ? "0X" : "0x");
    field(out, sp, head, digits, size_t(n));
}

} // namespace

int dhext_io_vprintf(DhExtIO *io, const char *format, va_list args)
{
    Out out{io};
    va_list ap;
    // Work on a copy so that the caller's list is not advanced; the caller still has to end its
    // own.
    va_copy(ap, args);
    const char *f = format;
    while (*f && !out.failed) {
        const char *pct = std::strchr(f, '%');
        if (!pct) {
            out.put(f, std::strlen(f));
            break;
        }
        out.put(f, size_t(pct - f));
        f = pct + 1;

        Conversion sp;
        for (;; f++) {
            if (*f == '-')
                sp.left = true;
            else if (*f == '+')
                sp.plus = true;
            else if (*f == '#')
                sp.alt = true;
            else if (*f == '0')
                sp.zero = true;
            else
                break;
        }
        if (*f == '*') {
            long w = va_arg(ap, int);
            // A negative width from the arguments means left alignment, so -5 acts as flag '-'
            // with width 5. A long can hold the negation of any int here.
            if (w < 0) {
                sp.left = true;
                w = -w;
            }
            sp.width = w;
            f++;
        } else {
            while (*f >= '0' && *f <= '9')
                sp.width = sp.width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            f++;
            sp.precision = 0;
            if (*f == '*') {
                int p = va_arg(ap, int);
                // A negative precision counts as none, while a bare '.' leaves 0, so "%.s" prints
                // no characters.
                sp.precision = p < 0 ? -1 : p;
                f++;
            } else {
                while (*f >= '0' && *f <= '9')
                    sp.precision = sp.precision * 10 + (*f++ - '0');
            }
        }
        /* 'l' changes nothing in the output, but on this system a long
         * argument is wider than an int and must be fetched as one. */
        bool is_long = false;
        while (*f == 'h' || *f == 'l')
            is_long |= *f++ == 'l';

        const char conv = *f;
        // A format that ends inside a conversion prints nothing for it.
        if (!conv)
            break;
        f++;
        switch (conv) {
        case 'd':
        case 'i': {
            // The argument is fetched at its real width, then cut to 32 bits: the long 4294967295
            // prints as -1.
            int32_t v = is_long ? int32_t(va_arg(ap, long)) : int32_t(va_arg(ap, int));
            // Widening before the negation keeps -2147483648 correct, as its magnitude does not
            // fit in 32 signed bits.
            uint64_t mag = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
            number(out, sp, conv, mag, v < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v = is_long ? uint32_t(va_arg(ap, unsigned long)) : va_arg(ap, unsigned);
            number(out, sp, conv, v, false);
            break;
        }
        case 'p':
        case 'P':
            // Pointers are not cut to 32 bits.
            number(out, sp, conv, uintptr_t(va_arg(ap, void *)), false);
            break;
        case 'c': {
            char c = char(va_arg(ap, int));
            field(out, sp, "", &c, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            // With a precision, strnlen looks no further than that many bytes, so the text needs
            // no terminator within them.
            size_t len = sp.precision >= 0 ? strnlen(s, size_t(sp.precision)) : std::strlen(s);
            field(out, sp, "", s, len);
            break;
        }
        default:
            // "%%" ends up here and prints one '%'. An unknown letter prints itself and takes no
            // argument.
            out.put(&conv, 1);
            break;
        }
    }
    va_end(ap);
    return out.failed ? -1 : out.count;
}

int dhext_io_printf(DhExtIO *io, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = dhext_io_vprintf(io, format, ap);
    va_end(ap);
    return r;
}
