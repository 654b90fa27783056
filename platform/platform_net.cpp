/* Socket errors in WinSock's numbering, so that the connection messages
 * keep the texts the client has always shown. */
#include "platform.h"

#include <errno.h>
#include <netdb.h>
#include <stdio.h>

namespace {

// Pairs an errno value with a WinSock code. Several errno values may share one code, as EACCES and
// EPERM share 10013, so the table can be read in this direction only.
struct ErrnoCode {
    int err;
    int wsa;
};

constexpr ErrnoCode errno_codes[] = {
    {EINTR, 10004},           {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},
    {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EBADF, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},           {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOMEM, 8},
};

// A WinSock code and the text shown for it. strerror_WSA hands out the pointer itself, which stays
// valid because the texts are string literals.
struct CodeText {
    int code;
    const char *text;
};

/* The texts as users have always seen them, spelling included. */
constexpr CodeText wsa_texts[] = {
    {6, "Specified event object handle is invalid"},
    {8, "Insufficient memory available"},
    {87, "One or more parameters are invalid"},
    {995, "Overlapped operation aborted"},
    {996, "Overlapped I/O event object not in signaled state"},
    {997, "Overlapped operations will complete later"},
    {10004, "Interrupted function call"},
    {10013, "Perminssion denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on nonsocket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reser by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10067, "Too many processes"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Winsock.dll version out of range"},
    {10093, "Successful WSAStartup not yet performed"},
    {10101, "Graceful shutdown in progress"},
    {10104, "Invalid procedure table from service provider"},
    {10105, "Invalid service provider version number"},
    {10106, "Unable to initialize a service provider"},
    {10107, "System call failure"},
    {10109, "Class type not found"},
    {11001, "Host not found"},
    {11002, "Nonauthoritive host found"},
    {11003, "This is a nonrecoverable error"},
    {11004, "Valid name, no data record of requested type"},
};

} // namespace

extern "C" {

// Scans errno_codes and takes the first match. ECONNREFUSED gives 10061, which strerror_WSA turns
// into "Connection refused"; EPIPE gives 10058, the same code as ESHUTDOWN.
int plat_wsa_from_errno(int err)
{
    for (const ErrnoCode &e : errno_codes)
        if (e.err == err)
            return e.wsa;
    // With no matching row the value passes through: 0 stays 0, and ENOENT, 2 on Linux, stays 2,
    // which strerror_WSA shows as "Unknown error 2".
    return err;
}

// The EAI_ values are a number space of their own, apart from errno. Call this only after a failed
// lookup, since 0 matches no case and gives 10107. err is looked at for EAI_SYSTEM alone, and must
// be the errno saved before another call could change it.
int plat_wsa_from_gai(int gai_err, int err)
{
    switch (gai_err) {
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    // Not a POSIX name, so a system's headers may lack it; the same holds for EAI_NODATA below.
    case EAI_ADDRFAMILY:
#endif
        return 11001;
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return 11004;
    case EAI_MEMORY:
        return 8;
    case EAI_SYSTEM:
        // EAI_SYSTEM means that the cause is in errno, so a lookup that failed with ENOMEM gives
        // 8, just as EAI_MEMORY does.
        return plat_wsa_from_errno(err);
    default:
        return 10107;
    }
}

const char *strerror_WSA(int code)
{
    // Holds the text for a code outside the table until the next such code overwrites it, so a
    // caller that keeps the text must copy it. The 14 fixed characters, up to 11 for the number
    // and the NUL need 26 of the 32 bytes.
    static char unknown[32];
    for (const CodeText &t : wsa_texts)
        if (t.code == code)
            return t.text;
    snprintf(unknown, sizeof unknown, "Unknown error %d", code);
    return unknown;
}

} // extern "C"
