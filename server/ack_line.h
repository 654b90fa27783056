/* The client's acknowledgement read a little more widely than the line
 * syntax allows: a value may hold UTF-8 text (a user name in any script, as
 * our own client sends it from its login dialog), never control
 * characters. Every other rule of the syntax holds. */
#ifndef JUMBRA_ACK_LINE_H
#define JUMBRA_ACK_LINE_H

#include <cstddef>

struct dhext_line;

namespace jumbra {

/* The one line in the n bytes at p (ending in a line feed, nothing after
 * it), or null; freed with dhext_subprotocol0_free_line. */
dhext_line *ack_line_utf8(const char *p, size_t n);

} // namespace jumbra

#endif
