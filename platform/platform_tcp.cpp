/* Options every TCP connection of ours needs. */
#include "platform.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

int plat_tcp_nodelay(int fd)
{
    int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
