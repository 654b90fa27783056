/* What makes two error texts of a session the same kind of error. */
#ifndef SHELL_ERRORS_H
#define SHELL_ERRORS_H

#include <string>

/* The text with every number in it (decimal, hexadecimal as the protocol
 * engine prints serials and IDs, or with "0x") replaced by '#': texts that
 * differ only in serials, lengths or IDs give the same kind. */
std::string GTK_error_kind(const char *text);

#endif
