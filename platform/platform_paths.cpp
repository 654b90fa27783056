/* Where the programs find their installed files: the directory of the
 * running executable, the data directory of the prefix it was installed
 * into (found relative to the executable, so a moved prefix still works),
 * and the client's data files looked up in the usual order. */
#include "platform.h"

#include <glib.h>

#include <string>

#ifndef DELVER_BINDIR_TO_DATADIR
#define DELVER_BINDIR_TO_DATADIR "../share"
#endif
#ifndef DELVER_FULL_DATADIR
#define DELVER_FULL_DATADIR "/usr/local/share"
#endif

namespace {

bool is_dir(const std::string &path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

std::string take(gchar *s)
{
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

} // namespace

extern "C" {

char *plat_exe_dir(void)
{
    gchar *exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe)
        return nullptr;
    gchar *dir = g_path_get_dirname(exe);
    g_free(exe);
    return dir;
}

char *plat_installed_dir(const char *package)
{
    std::string dir;
    if (gchar *exe_dir = plat_exe_dir()) {
        gchar *rel = g_build_filename(exe_dir, DELVER_BINDIR_TO_DATADIR, package, nullptr);
        g_free(exe_dir);
        /* canonical, so the name a user sees carries no "bin/.." */
        dir = take(g_canonicalize_filename(rel, nullptr));
        g_free(rel);
    }
    if (dir.empty() || !is_dir(dir))
        dir = take(g_build_filename(DELVER_FULL_DATADIR, package, nullptr));
    if (!is_dir(dir))
        return nullptr;
    return g_strdup(dir.c_str());
}

char *plat_data_file(const char *name)
{
    if (g_file_test(name, G_FILE_TEST_EXISTS))
        return g_strdup(name);
    if (const char *dir = g_getenv("GTKDELVER_DATA"); dir && *dir) {
        gchar *file = g_build_filename(dir, name, nullptr);
        if (g_file_test(file, G_FILE_TEST_EXISTS))
            return file;
        g_free(file);
        return nullptr;
    }
    /* An installed program never reads a source tree it was built from. */
    if (gchar *dir = plat_installed_dir("gtkdelver")) {
        gchar *file = g_build_filename(dir, name, nullptr);
        g_free(dir);
        if (g_file_test(file, G_FILE_TEST_EXISTS))
            return file;
        g_free(file);
        return nullptr;
    }
#ifdef DELVER_SOURCE_DATA
    gchar *file = g_build_filename(DELVER_SOURCE_DATA, name, nullptr);
    if (g_file_test(file, G_FILE_TEST_EXISTS))
        return file;
    g_free(file);
#endif
    return nullptr;
}

} // extern "C"
