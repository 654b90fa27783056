/* Entry code of the profile target: the input becomes the stored profile,
 * which the real reader then parses and applies to the modules that own the
 * settings. Needs win/gtk/settings/profile.cpp, the owners of the settings
 * registered (stand-ins in the fuzz program, the real modules in the test)
 * and the store of platform/; the configuration directory must point
 * somewhere disposable (see fuzz_profile_setup). */
#ifndef GTKDELVER_FUZZ_PROFILE_TARGET_H
#define GTKDELVER_FUZZ_PROFILE_TARGET_H

#include "profile.h"
#include "platform.h"
#include "winGTK.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace profile_fuzz {

/* the profile the client reads and writes */
inline const char key_path[] = "profile";

inline void check(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

inline std::string file_contents(const char *file)
{
    gchar *text = nullptr;
    gsize len = 0;
    std::string out;
    if (g_file_get_contents(file, &text, &len, nullptr))
        out.assign(text, len);
    g_free(text);
    return out;
}

inline void write_file(const char *file, const uint8_t *data, size_t size)
{
    gchar *dir = g_path_get_dirname(file);
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    check(g_file_set_contents(file, reinterpret_cast<const char *>(data), gssize(size), nullptr),
          "the profile file can be written");
}

/* The input as stored values: raw when it is already a store file, else one
 * "name = data" pair per line, split as the writer splits its lines. */
inline void store_input(const char *file, const uint8_t *data, size_t size)
{
    static const char magic[] = "GtkDelverKey 1\n";
    if (size >= sizeof magic - 1 && !std::memcmp(data, magic, sizeof magic - 1)) {
        write_file(file, data, size);
        return;
    }
    std::remove(file);
    plat_key *key = plat_key_open(key_path, PLAT_KEY_CREATE | PLAT_KEY_REPLACE);
    check(key != nullptr, "the profile key opens");
    const char *p = reinterpret_cast<const char *>(data), *end = p + size;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = nl ? nl : end;
        const char *eq = static_cast<const char *>(std::memchr(p, '=', size_t(stop - p)));
        if (eq) {
            const char *ne = eq, *d = eq + 1;
            while (ne > p && (ne[-1] == ' ' || ne[-1] == '\t'))
                ne--;
            while (d < stop && (*d == ' ' || *d == '\t'))
                d++;
            plat_key_set_value(key, p, size_t(ne - p), d, size_t(stop - d));
        }
        p = stop + 1;
    }
    plat_key_close(key);
}

/* Whether every stored name is one our writer could have produced: the
 * writer splits its lines at the first "=" and trims blanks before it, so a
 * name holding "=" or ending in a blank (where the reader sees it, up to a
 * NUL) cannot come back unchanged, and such a profile is only required to
 * settle after one more round. */
inline bool names_round_trip(void)
{
    plat_key *key = plat_key_open(key_path, 0);
    if (!key)
        return true;
    bool ok = true;
    for (int i = 0; i < plat_key_n_values(key) && ok; i++) {
        const char *name, *data;
        size_t name_len, data_len;
        if (!plat_key_enum_value(key, i, &name, &name_len, &data, &data_len))
            continue;
        std::string text(name, strnlen(name, name_len));
        ok = text.find('=') == std::string::npos &&
             (text.empty() || (text.back() != ' ' && text.back() != '\t'));
    }
    plat_key_close(key);
    return ok;
}

} // namespace profile_fuzz

/* Points the configuration directory at a fresh temporary one; call once
 * before anything asks GLib for it (the fuzz program does, at start). */
inline void fuzz_profile_setup()
{
    static gchar *dir = nullptr;
    if (dir)
        return;
    const char *base = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
    gchar *tmpl = g_build_filename(base, "gtkdelver-fuzz-XXXXXX", nullptr);
    dir = g_mkdtemp(tmpl);
    profile_fuzz::check(dir != nullptr, "a temporary configuration directory");
    g_setenv("XDG_CONFIG_HOME", dir, TRUE);
}

/* Reads the input as the profile, writes the profile back, and checks that
 * reading and writing that again changes nothing: what we keep of settings
 * we do not understand survives our own round trip (see names_round_trip
 * for the names where that takes one round more). before_read, if given,
 * runs before each read (real setting owners forget what they were told). */
inline void fuzz_profile(const uint8_t *data, size_t size, void (*before_read)(void) = nullptr)
{
    gchar *file = plat_key_filename(profile_fuzz::key_path);
    profile_fuzz::store_input(file, data, size);

    const bool exact = profile_fuzz::names_round_trip();
    auto round = [&]() {
        if (before_read)
            before_read();
        dh_read_gtkdelverrc();
        dh_write_gtkdelverrc();
        return profile_fuzz::file_contents(file);
    };
    std::string first = round();
    if (!exact)
        first = round();
    const std::string second = round();
    if (first != second)
        std::fprintf(stderr, "written first:\n%s\nthen:\n%s\n", first.c_str(), second.c_str());
    profile_fuzz::check(first == second, "a profile we wrote reads back to the same profile");

    std::remove(file);
    gchar *aside = g_strconcat(file, ".unreadable", nullptr);
    std::remove(aside);
    g_free(aside);
    g_free(file);
}

#endif
