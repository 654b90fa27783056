/* The DhExt wire core: buffered streams, the XDR codec, the RPC engine and
 * the line format of the handshake. No GTK in here. */
#ifndef DHXDR_H
#define DHXDR_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ==== buffered streams ==== */

/* A read function stores up to len bytes at buf and returns the count (> 0),
 * 0 at the end of the data, < 0 on error. A write function sends up to len
 * bytes and returns the count sent (> 0) or <= 0 on error. */
typedef int (*dhext_io_func)(void *handle, void *buf, unsigned len);

#define DHEXT_IO_RDONLY 0x01     /* read stream */
#define DHEXT_IO_WRONLY 0x02     /* write stream */
#define DHEXT_IO_NBLOCK 0x04     /* non-blocking reading available */
#define DHEXT_IO_NOAUTOFILL 0x08 /* reads never fetch: empty buffer = end of packet */
#define DHEXT_IO_LINEBUF 0x10    /* text output flushed after each line end */
#define DHEXT_IO_PACKET 0x20     /* buffered data starts at the first place */
#define DHEXT_IO_PENDING 0x40    /* a non-blocking read into the buffer is under way */
/* Internal: packet_left bounds what readers may consume, so a reader never
 * takes bytes of the next packet that a fetch already brought in. Set by
 * dhext_io_setautofill_limit, cleared by dhext_io_setmode. */
#define DHEXT_IO_BOUNDED 0x80

/* The ring holds at most DHEXT_IO_BUFSIZE bytes; one place always stays empty. */
#define DHEXT_IO_BUFSIZE 1024

typedef struct DhExtNB DhExtNB;

typedef struct DhExtIO {
    int mode;
    unsigned autofill_limit; /* bytes still allowed from the source; 0 = none pending */
    dhext_io_func func;      /* read function (read stream) or write function */
    dhext_io_func nbfunc;    /* non-blocking read function, or null */
    void *handle;            /* passed to func and nbfunc; not owned */
    unsigned char buffer[DHEXT_IO_BUFSIZE + 1];
    unsigned char *rp;    /* next byte to read / to send */
    unsigned char *wp;    /* where the next byte is stored */
    DhExtNB *nb;          /* reader thread, non-blocking mode only */
    unsigned packet_left; /* bytes of the current packet not yet consumed (DHEXT_IO_BOUNDED) */
} DhExtIO;

// A new stream over func and handle in mode (DHEXT_IO_*); null when memory runs out.
DhExtIO *dhext_io_open(dhext_io_func func, void *handle, int mode);
// Flushes a write stream, ends its reader thread and frees it; the flush's result.
int dhext_io_close(DhExtIO *io);
// The stream's public mode bits.
int dhext_io_getmode(DhExtIO *io);
// Sets the NOAUTOFILL and LINEBUF bits as mode has them (and ends a packet bound).
void dhext_io_setmode(DhExtIO *io, int mode);
// Bounds reading to the next limit bytes (one packet), buffered ones included.
void dhext_io_setautofill_limit(DhExtIO *io, unsigned limit);
// Gives the stream a non-blocking read function and makes it non-blocking.
void dhext_io_setnbfunc(DhExtIO *io, dhext_io_func nbfunc);
// The next byte, or -1 at the end of the data or the packet, or on error.
int dhext_io_getc(DhExtIO *io);
// Reads up to n bytes into buf: the count, 0 at the end, -1 on error.
int dhext_io_read(DhExtIO *io, void *buf, unsigned n);
// Reads nitems whole items of size bytes into buf, like fread: the items read.
int dhext_io_fread(void *buf, int size, int nitems, DhExtIO *io);
// The buffered bytes of the last fetch when they start the buffer (*len of them), or null.
const void *dhext_io_getpacket(DhExtIO *io, int *len);
// Whether a read would wait (1) or has bytes (0); -1 for a write stream.
int dhext_io_willblock(DhExtIO *io);
// Fetches more bytes into the buffer: the count, 0 at the end, -1 error, -2 would block.
int dhext_io_filbuf(DhExtIO *io, int blocking);
// Writes one byte (a line end flushes a LINEBUF stream): the byte, or -1.
int dhext_io_fputc(int c, DhExtIO *io);
// Writes n bytes of buf through the buffer: the count written, or -1.
int dhext_io_write(DhExtIO *io, const void *buf, unsigned n);
// Writes text, flushing after its last line end when the stream is LINEBUF.
int dhext_io_writet(DhExtIO *io, const void *buf, unsigned n);
// Sends everything buffered: 0, or -1 when the write function fails.
int dhext_io_flush(DhExtIO *io);
/* Our own small printf: flags - + # 0, width, precision, h/l accepted,
 * conversions d i u x X p P c s; all numbers are 32-bit. */
// Formats into the stream: the bytes written, or -1.
int dhext_io_printf(DhExtIO *io, const char *format, ...);
// Formats into the stream, its arguments in a va_list.
int dhext_io_vprintf(DhExtIO *io, const char *format, va_list args);

/* Non-blocking reader: a thread doing the blocking reads of a stream. */
// A reader thread over func and handle; null when it cannot start.
DhExtNB *dhext_nb_open(dhext_io_func func, void *handle);
/* > 0 bytes, 0 end of data, -1 error, -2 still in progress (blocking == 0). */
// Reads up to size bytes into buf through the thread, waiting or not.
int dhext_nb_read(DhExtNB *nb, void *buf, unsigned size, int blocking);
// Ends the reader thread once its outstanding read is done: 0, or -1 if already closing.
int dhext_nb_close(DhExtNB *nb);

/* ==== end of buffered streams ==== */

/* ==== XDR codec ==== */

typedef enum dhext_xdr_op {
    DHEXT_XDR_ENCODE = 0,
    DHEXT_XDR_DECODE = 1,
    DHEXT_XDR_FREE = 2,
    DHEXT_XDR_COUNT = 3
} dhext_xdr_op;

typedef enum dhext_xdr_bool_t { dhext_xdr_false = 0, dhext_xdr_true = 1 } dhext_xdr_bool_t;

typedef struct dhext_xdr {
    void *x_data; /* DhExtIO * or start of the memory buffer; not owned */
    dhext_xdr_op x_op;
    dhext_xdr_bool_t (*x_write)(struct dhext_xdr *xdrs, const void *buf, int len);
    dhext_xdr_bool_t (*x_read)(struct dhext_xdr *xdrs, void *buf, int len);
    void (*x_destroy)(struct dhext_xdr *xdrs);
    unsigned x_pos;  /* bytes stored/fetched; the size so far when counting */
    unsigned x_size; /* memory buffer size; 0 for a stream */
} DhExtXdr;

/* Every codec serves all four operations on the value it is given. */
typedef dhext_xdr_bool_t (*dhext_xdr_codec)(DhExtXdr *xdrs, void *value);

/* Primitives. Each takes a pointer to the C type in its comment; they take
 * void * so that they can be handed to dhext_xdr_vector/array as codecs.
 * "long" is 32 bits on the wire and in memory here (int32_t / uint32_t). */
// Codes a signed 32-bit word.
dhext_xdr_bool_t dhext_xdr_long(DhExtXdr *xdrs, void *value); /* int32_t * */
// Codes an unsigned 32-bit word.
dhext_xdr_bool_t dhext_xdr_u_long(DhExtXdr *xdrs, void *value); /* uint32_t * */
// Codes an int as one word.
dhext_xdr_bool_t dhext_xdr_int(DhExtXdr *xdrs, void *value); /* int * */
// Codes an unsigned int as one word.
dhext_xdr_bool_t dhext_xdr_u_int(DhExtXdr *xdrs, void *value); /* unsigned * */
// Codes an enum's value as one word.
dhext_xdr_bool_t dhext_xdr_enum(DhExtXdr *xdrs, void *value); /* int * (an enum's storage) */
// Codes a short as one word.
dhext_xdr_bool_t dhext_xdr_short(DhExtXdr *xdrs, void *value); /* short * */
// Codes an unsigned short as one word.
dhext_xdr_bool_t dhext_xdr_u_short(DhExtXdr *xdrs, void *value); /* unsigned short * */
// Codes a character as one word.
dhext_xdr_bool_t dhext_xdr_char(DhExtXdr *xdrs, void *value); /* signed char * (or char *) */
// Codes an unsigned character as one word.
dhext_xdr_bool_t dhext_xdr_u_char(DhExtXdr *xdrs, void *value); /* unsigned char * */
// Codes a truth value as one word (any non-zero encodes as 1).
dhext_xdr_bool_t dhext_xdr_bool(DhExtXdr *xdrs, void *value); /* int * */

/* Decoding into a null *s allocates (release with the free operation). */
// Codes a string of at most maxsize bytes.
dhext_xdr_bool_t dhext_xdr_string(DhExtXdr *xdrs, char **s, unsigned maxsize);
// Codes a string of any length.
dhext_xdr_bool_t dhext_xdr_wrapstring(DhExtXdr *xdrs, char **s);
// Codes *len bytes at *buf, at most maxsize.
dhext_xdr_bool_t dhext_xdr_bytes(DhExtXdr *xdrs, char **buf, unsigned *len, unsigned maxsize);
// Codes count elements of elsize bytes at base, each with codec.
dhext_xdr_bool_t dhext_xdr_vector(DhExtXdr *xdrs, void *base, unsigned count, unsigned elsize,
                                  dhext_xdr_codec codec);
// Codes a counted array of at most maxcount elements, each with codec (decoding allocates).
dhext_xdr_bool_t dhext_xdr_array(DhExtXdr *xdrs, void **base, unsigned *count, unsigned maxcount,
                                 unsigned elsize, dhext_xdr_codec codec);

// The bytes coded so far (the size so far when counting).
unsigned dhext_xdr_getpos(DhExtXdr *xdrs);
// Moves to pos in a memory buffer; false on a stream or past the end.
dhext_xdr_bool_t dhext_xdr_setpos(DhExtXdr *xdrs, unsigned pos);
// Frees what a decode allocated in value, by its codec.
void dhext_xdr_free(dhext_xdr_codec codec, void *value);

/* Memory back-end; the caller owns the buffer. */
// Sets xdrs up to code op over size bytes at buf.
void dhext_xdrmem_create(DhExtXdr *xdrs, void *buf, unsigned size, dhext_xdr_op op);
// Takes len bytes from the memory buffer; false past its end.
dhext_xdr_bool_t dhext_xdrmem_read(DhExtXdr *xdrs, void *buf, int len);
// Stores len bytes in the memory buffer; false past its end.
dhext_xdr_bool_t dhext_xdrmem_write(DhExtXdr *xdrs, const void *buf, int len);
// Ends a memory handle (nothing to release).
void dhext_xdrmem_destroy(DhExtXdr *xdrs);

/* Stream back-end; destroy flushes the stream. */
// Sets xdrs up to code op over the stream io.
void dhext_xdrio_create(DhExtXdr *xdrs, DhExtIO *io, dhext_xdr_op op);
// Reads len bytes from the stream; false when they do not come.
dhext_xdr_bool_t dhext_xdrio_read(DhExtXdr *xdrs, void *buf, int len);
// Writes len bytes to the stream; false when they cannot be.
dhext_xdr_bool_t dhext_xdrio_write(DhExtXdr *xdrs, const void *buf, int len);
// Flushes the stream.
void dhext_xdrio_destroy(DhExtXdr *xdrs);

/* ==== end of XDR codec ==== */

/* ==== RPC engine ==== */

/* Error classes handed to the error handler; error packets with codes 2 to 5
 * are reported with the class equal to the code. */
#define DHEXT_ERR_GENERIC 0x100
#define DHEXT_ERR_INTERNAL 0x101
#define DHEXT_ERR_COMMS 0x102 /* the streams failed; the connection is lost */
#define DHEXT_ERR_UNSUPPORTED 0x103
#define DHEXT_ERR_PROTOCOL 0x104

/* Codes carried by error packets. */
#define DHEXT_ERROR_NOTSUPPORTED 1
#define DHEXT_ERROR_UNAVAILABLE 2
#define DHEXT_ERROR_DECODING 3
#define DHEXT_ERROR_INVALID 4
#define DHEXT_ERROR_RESOURCE 5

/* Parameter list keys. A list is a count, then per entry a key and its
 * operands. Value keys serve for encoding, pointer keys for decoding. */
#define DHEXT_PARAM_INT 0x4001        /* int */
#define DHEXT_PARAM_LONG 0x4002       /* long (sent as 32 bits) */
#define DHEXT_PARAM_STRING 0x4003     /* const char * */
#define DHEXT_PARAM_BYTES 0x4004      /* const char *, int length */
#define DHEXT_PARAM_BOOL 0x4005       /* int */
#define DHEXT_PARAM_CHAR 0x4006       /* int (a character, sent as an int) */
#define DHEXT_PARAM_CODEC 0x4007      /* dhext_xdr_codec, void *data */
#define DHEXT_PARAM_INT_OUT 0xC001    /* int * */
#define DHEXT_PARAM_LONG_OUT 0xC002   /* long * (32 bits, sign-extended) */
#define DHEXT_PARAM_STRING_OUT 0xC003 /* char ** (set to null, decoding allocates) */
#define DHEXT_PARAM_BYTES_OUT 0xC004  /* char ** (set to null), int *length */
#define DHEXT_PARAM_BOOL_OUT 0xC005   /* int * */
#define DHEXT_PARAM_CHAR_OUT 0xC006   /* char * */

/* Bits of the flags table, indexed by procedure ID. */
#define DHEXT_FLAG_ASYNC 0x01       /* the other side does not reply */
#define DHEXT_FLAG_UNSUPPORTED 0x02 /* the other side does not know it; not sent */

typedef void (*dhext_svc_handler)(unsigned short id, DhExtXdr *request, DhExtXdr *reply);

/* Services table: an array ended by a record with ID 0. The record shares
 * its name with dhext_svc(), so write `struct dhext_svc` (or DhExtSvc). */
struct dhext_svc {
    unsigned short id;
    dhext_svc_handler handler;
};
typedef struct dhext_svc DhExtSvc;

/* The connection: one per process. */
typedef struct dhext_connection_t {
    int length;            /* body bytes of the last header read */
    unsigned short serial; /* serial field of the last reply header read */
    DhExtXdr *xdrs_rd;     /* decoding over rs; null outside dhext_init ... dhext_end */
    DhExtXdr *xdrs_wr;     /* encoding over ws */
    DhExtIO *rs;           /* read stream (from the peer) */
    DhExtIO *ws;           /* write stream (to the peer) */
    struct dhext_svc *services;
    int protocol; /* 0 until the handshake chose 1 or 2 */
} dhext_connection_t;
extern dhext_connection_t dhext_connection;

/* Growable table of flag words indexed by procedure ID. */
extern uint32_t *dhext_flags;
extern int dhext_n_flags;

/* A waiting call of ours (innermost first in the list). */
typedef struct dhext_rpc_frame {
    struct dhext_rpc_frame *next;
    unsigned short serial;
    uint32_t reply_len; /* bytes; 32 bits so every reply a header can announce fits */
    int async;
    unsigned char *reply; /* stored reply, or null */
} dhext_rpc_frame;

/* A call being served (innermost first). */
typedef struct dhext_svc_frame {
    struct dhext_svc_frame *next;
    unsigned short serial;
    unsigned short id; /* the procedure being served */
} dhext_svc_frame;

typedef void (*dhext_errhandler)(int err_class, const char *text);

// Starts the connection on streams rs and ws with its services; the sub-protocol still unchosen.
int dhext_init(DhExtIO *rs, DhExtIO *ws, struct dhext_svc *services);
// Flushes and releases the connection's coding handles.
void dhext_end(void);
// Sets the sub-protocol (1 or 2): 0, or -1 for another value.
int dhext_set_protocol(int p);
// Whether the sub-protocol lets calls go without waiting (2).
int dhext_async_mode(void);
/* dhext_rpc(id, nargs, key, operands..., nresults, key, operands...):
 * 1 on success, 0 on failure. */
int dhext_rpc(unsigned short id, int nargs, ...);
/* While non-zero, dhext_rpc fails at once without sending: a read of the
 * stream is under way beneath a nested main loop. */
extern int dhext_rpc_held;
/* -1 failure, 0 a reply (body left in the read stream), 0xFFFF an error
 * packet, else the ID of the call served. */
int dhext_svc(struct dhext_svc *services);
// Codes a parameter list on xdrs (encoding: a reply, its header first): 1, or 0 on failure.
int dhext_rpc_params(DhExtXdr *xdrs, int n, ...);
// Codes n parameters taken from args on xdrs: 1, or 0 on failure.
int dhext_rpc_vparams1(DhExtXdr *xdrs, int n, va_list *args);
// Sends an error packet with code for the call id being served.
void dhext_send_error(unsigned short id, unsigned char code);
// Marks the procedures whose bits masks set as asynchronous (bit k of word w: id 32w + k + 1).
void dhext_set_async_masks(int n, const unsigned long *masks);
// Marks a procedure the peer does not know: calls of it fail without being sent.
void dhext_set_unsupported(int id);
// Grows the flags table to n entries (new ones 0): 0, or -1 when memory runs out.
int dhext_extend_flags(int n);
// The serial the next call of ours will carry.
unsigned short dhext_rpc_get_next_serial(void);
// The serial of the call being served, or 0.
unsigned short dhext_svc_get_serial(void);
// Reads the body of the reply just announced into frame.
void dhext_store_reply(dhext_rpc_frame *frame);
// Sets the error handler (null: the default one); the previous one.
dhext_errhandler dhext_set_errhandler(dhext_errhandler handler);
/* Formats into 128 bytes (longer text is cut) and calls the handler. */
void dhext_error(int err_class, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Observers of every call both ways (a recorder) and, in replay, the source
 * of the answers to our calls; any member may be null. Request and reply
 * bytes are packet bodies, without the header. */
typedef struct dhext_tap {
    void (*call_in)(unsigned short id, const void *req, unsigned len);
    void (*reply_in)(unsigned short id, const void *reply, unsigned len);
    void (*call_out)(unsigned short id, const void *args, unsigned alen, const void *res, unsigned rlen,
                     int ok);
    /* Replaces the peer: 1 with the results' bytes of our call, 0 when it fails. */
    int (*answer)(unsigned short id, const void *args, unsigned alen, const void **res, unsigned *rlen);
} dhext_tap;
/* Null stops observing; the table must outlive its use. */
void dhext_set_tap(const dhext_tap *tap);
/* Serves a call whose request body is in memory (a recorded one); the reply
 * is handed to the tap's reply_in, nothing is sent. The ID served. */
int dhext_serve_memory(struct dhext_svc *services, unsigned short id, const void *req, unsigned len);

/* ==== end of RPC engine ==== */

/* ==== line format ==== */

/* One handshake line: a type word, then n tag/value pairs. The reader
 * allocates the record and every string; free_line releases them all. */
typedef struct dhext_line {
    char *type;
    int n;
    char **tags;
    char **values; /* unescaped */
} dhext_line;

/* Reads one line from the connection's read stream; the whole line must be
 * the one transfer fetched. Null on any syntax error or trailing data. */
dhext_line *dhext_subprotocol0_read_line(void);
/* Writes one line and flushes: 1 on success, 0 on failure. */
int dhext_subprotocol0_write_line(const dhext_line *line);
// Releases a line and its strings (null: nothing).
void dhext_subprotocol0_free_line(dhext_line *line);
/* The value of the first pair with this tag, or null (also for a null line). */
const char *dhext_line_value(const dhext_line *line, const char *tag);
/* Whether digit is offered in a comma-separated list such as "1,2": its
 * first occurrence must be a whole item. */
int dhext_list_offers(const char *list, char digit);
/* The raw bytes of the transfer the last line was sought in, or null. */
const void *dhext_subprotocol0_get_failed_packet(int *len);
/* Writes value quoted and escaped at out; returns the place after the
 * closing quote (no terminating NUL is written). */
char *dhext_subprotocol0_encode_value(char *out, const char *value);
/* Internal readers: a static buffer valid until the next call, or null. */
// The next word of io (leading spaces skipped), or null when it is no token.
char *dhext_subprotocol0_read_token(DhExtIO *io);
// The next quoted value of io, unescaped, within the short or (is_long) the long limit.
char *dhext_subprotocol0_read_value(DhExtIO *io, long is_long);

/* ==== end of line format ==== */

#ifdef __cplusplus
}
#endif

#endif
