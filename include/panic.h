/* Shared helpers: memory that is never null, the fatal stop, player messages. */
#ifndef PANIC_H
#define PANIC_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory from the C heap, never null; release it with free(). */
void *alloc(size_t bytes);

/* Fatal stop: " ERROR:  " and the message on standard error, then exit(1).
 * A panic raised while another is being reported aborts at once. */
[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
extern int panicking;

/* Messages for the player. A text without '%' is shown unchanged; one with
 * '%' is formatted into 256 bytes. Until the front end installs its output
 * the text goes to standard output. */
// Shows a message to the player.
void pline(const char *fmt, ...);
// Shows a message to the player, its arguments in a va_list.
void vpline(const char *fmt, va_list args);
// Shows a message of a fault in the interface, and a second one that suggests quitting.
void impossible(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The front end's message window: set once the main window exists, cleared
 * when it goes. `flush` (may be null) runs before each message so pending
 * map drawing shows first. */
typedef void (*pline_output_func)(const char *text);
// Sets the front end's message output and its flush (null: standard output again).
void pline_set_output(pline_output_func output, void (*flush)(void));

#ifdef __cplusplus
}
#endif

#endif
