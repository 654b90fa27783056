// The X side of the turn benchmarks (bench/turn.sh):
//
//   xprobe keys [--pid PID] WINDOW COUNT QUIET_MS TIMEOUT_MS KEY...
//     types COUNT keys (the KEYs in turn) through XTEST into the focused
//     window; before each key it waits until WINDOW and its subwindows have
//     been left undrawn for QUIET_MS, then prints the microseconds from the
//     key to the first damage of WINDOW's pixels and to the last one before
//     the next quiet QUIET_MS ("timeout" after TIMEOUT_MS without any).
//     With --pid, the CPU the process used over the keys is printed last,
//     as "cpu_ns: N" (its threads' run time) and
//     "cpu_ticks: N per S" (utime + stime of /proc/PID/stat, clock ticks).
//
//   xprobe mapped [--title TITLE] CMD ARGS...
//     starts CMD and prints the microseconds from just before the start to
//     the MapNotify of its first top-level window (its _NET_WM_PID, or a new
//     top-level window titled TITLE for a program that does not say its pid),
//     then ends it. The window's title follows the figure on its line.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

namespace {

int damage_event_base;

long long now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

[[noreturn]] void die(const char *why)
{
    std::fprintf(stderr, "xprobe: %s\n", why);
    std::exit(1);
}

// Windows may go while we look at them (a menu, a tooltip): ignore that.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

Display *open_display()
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        die("cannot open the display");
    int error_base, major, minor;
    if (!XTestQueryExtension(dpy, &error_base, &error_base, &major, &minor))
        die("the display has no XTEST");
    if (!XDamageQueryExtension(dpy, &damage_event_base, &error_base))
        die("the display has no DAMAGE");
    XSetErrorHandler(ignore_x_error);
    return dpy;
}

/* Waits up to timeout_ms for an event; false when none came. */
bool next_event(Display *dpy, XEvent *ev, int timeout_ms)
{
    long long end = now_us() + timeout_ms * 1000LL;
    while (!XPending(dpy)) {
        long long left = (end - now_us()) / 1000;
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, int(left));
    }
    XNextEvent(dpy, ev);
    return true;
}

/* ---- keys ---- */

// Damage objects on the window and every window below it, so that drawing
// into a widget's own X window counts as well.
void watch_tree(Display *dpy, Window w, std::vector<Damage> *damages)
{
    damages->push_back(XDamageCreate(dpy, w, XDamageReportNonEmpty));
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; i++)
            watch_tree(dpy, children[i], damages);
        if (children)
            XFree(children);
    }
}

/* Waits for drawing; true when some came within timeout_ms. */
bool drawn(Display *dpy, int timeout_ms)
{
    XEvent ev;
    long long end = now_us() + timeout_ms * 1000LL;
    for (;;) {
        int left = int((end - now_us()) / 1000);
        if (left <= 0 || !next_event(dpy, &ev, left))
            return false;
        if (ev.type == damage_event_base + XDamageNotify) {
            auto *d = reinterpret_cast<XDamageNotifyEvent *>(&ev);
            XDamageSubtract(dpy, d->damage, None, None);
            return true;
        }
    }
}

/* Waits until nothing is drawn for quiet_ms; returns when the last drawing came. */
long long wait_quiet(Display *dpy, int quiet_ms)
{
    long long last = now_us();
    while (drawn(dpy, quiet_ms))
        last = now_us();
    return last;
}

long long cpu_ticks(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        die("the measured process is gone");
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command's closing parenthesis: state is the 3rd,
    // utime the 14th and stime the 15th.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        die("unreadable /proc stat");
    long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
        die("unreadable /proc stat");
    return utime + stime;
}

// The same CPU to the nanosecond: the run time of each of its threads
// (/proc/PID/task/*/schedstat), which the clock ticks are counted from.
long long cpu_ns(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/task", pid);
    DIR *dir = opendir(path);
    if (!dir)
        die("the measured process is gone");
    long long ns = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string stat = std::string(path) + "/" + e->d_name + "/schedstat";
        if (FILE *f = std::fopen(stat.c_str(), "r")) {
            long long run = 0;
            if (std::fscanf(f, "%lld", &run) == 1)
                ns += run;
            std::fclose(f);
        }
    }
    closedir(dir);
    return ns;
}

int keys(int argc, char **argv)
{
    long pid = 0;
    if (argc > 2 && !std::strcmp(argv[0], "--pid")) {
        pid = std::strtol(argv[1], nullptr, 10);
        argc -= 2;
        argv += 2;
    }
    if (argc < 5)
        die("usage: xprobe keys [--pid PID] WINDOW COUNT QUIET_MS TIMEOUT_MS KEY...");
    Window w = Window(std::strtoul(argv[0], nullptr, 0));
    int count = std::atoi(argv[1]), quiet_ms = std::atoi(argv[2]), timeout_ms = std::atoi(argv[3]);
    Display *dpy = open_display();
    std::vector<KeyCode> codes;
    for (int i = 4; i < argc; i++) {
        KeySym sym = XStringToKeysym(argv[i]);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (!code)
            die("a key without a keycode");
        codes.push_back(code);
    }
    std::vector<Damage> damages;
    watch_tree(dpy, w, &damages);
    XSync(dpy, False);
    wait_quiet(dpy, quiet_ms);
    long long ticks_before = pid ? cpu_ticks(pid) : 0, ns_before = pid ? cpu_ns(pid) : 0;
    for (int i = 0; i < count; i++) {
        KeyCode code = codes[size_t(i) % codes.size()];
        long long sent = now_us();
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XFlush(dpy);
        if (drawn(dpy, timeout_ms)) {
            long long first = now_us() - sent;
            std::printf("%lld %lld\n", first, wait_quiet(dpy, quiet_ms) - sent);
        } else {
            std::printf("timeout\n");
            wait_quiet(dpy, quiet_ms);
        }
    }
    if (pid) {
        std::printf("cpu_ns: %lld\n", cpu_ns(pid) - ns_before);
        std::printf("cpu_ticks: %lld per %ld\n", cpu_ticks(pid) - ticks_before, sysconf(_SC_CLK_TCK));
    }
    for (Damage d : damages)
        XDamageDestroy(dpy, d);
    XCloseDisplay(dpy);
    return 0;
}

/* ---- mapped ---- */

long window_pid(Display *dpy, Window w)
{
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False), type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && format == 32)
        pid = long(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

bool titled(Display *dpy, Window w, const char *title)
{
    char *name = nullptr;
    bool same = XFetchName(dpy, w, &name) && name && !std::strcmp(name, title);
    if (name)
        XFree(name);
    return same;
}

void end_child(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 200; i++) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

bool child_gone(pid_t child, int *status)
{
    return waitpid(child, status, WNOHANG) == child;
}

int mapped(int argc, char **argv)
{
    const char *title = nullptr;
    if (argc > 2 && !std::strcmp(argv[0], "--title")) {
        title = argv[1];
        argc -= 2;
        argv += 2;
    }
    if (argc < 1)
        die("usage: xprobe mapped [--title TITLE] CMD ARGS...");
    Display *dpy = open_display();
    Window root = DefaultRootWindow(dpy);
    // New top-level windows are announced on the root; their own map (after
    // the window manager took them) on their structure.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    pid_t child;
    long long start = now_us();
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ))
        die("cannot start the program");
    std::vector<Window> created;
    int status;
    for (;;) {
        XEvent ev;
        if (child_gone(child, &status)) {
            std::fprintf(stderr, "xprobe: the program ended (status %d) before a window\n", status);
            return 1;
        }
        if (now_us() - start > 60000000LL) {
            end_child(child);
            die("no window within 60 s");
        }
        if (!next_event(dpy, &ev, 100))
            continue;
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
            Window w = ev.xcreatewindow.window;
            XSelectInput(dpy, w, StructureNotifyMask);
            created.push_back(w);
            // Mapped before we listened: its map is now, as near as we know.
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state == IsUnmapped)
                continue;
            ev.type = MapNotify;
            ev.xmap.window = w;
        }
        if (ev.type != MapNotify)
            continue;
        Window w = ev.xmap.window;
        bool ours = false;
        for (Window c : created)
            ours |= c == w;
        if (!ours)
            continue;
        if (title ? titled(dpy, w, title) : window_pid(dpy, w) == long(child)) {
            long long us = now_us() - start;
            char *name = nullptr;
            XFetchName(dpy, w, &name);
            std::printf("%lld %s\n", us, name ? name : "");
            if (name)
                XFree(name);
            break;
        }
    }
    std::fflush(stdout);
    end_child(child);
    XCloseDisplay(dpy);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "keys"))
        return keys(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "mapped"))
        return mapped(argc - 2, argv + 2);
    die("usage: xprobe keys ... | xprobe mapped ...");
}
