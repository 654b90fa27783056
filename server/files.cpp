/*
 * Serves a fixed set of data files to clients by symbolic name and collects text written back to
 * it. A name is looked up in a table built by the constructor, so a name outside the table never
 * becomes a path. Opening loads the whole file into a handle; gets and read then share that
 * handle's position. Sinks are write-only handles, whose text received returns.
 */
#include "files.h"
#include "platform.h"

#include <glib.h>

#include "i18n.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace jumbra {

namespace {
const TileSetInfo known_tilesets[] = {
    {"Umbra 16x16", "umbra16.png", "umbra16.txt", 0},
    {"Umbra transparent", "umbrat.png", "umbrat.txt", 1},
    {"Umbra 3D", "umbra3d.png", "umbra3d.txt", 3}, /* spread, and see-through so neighbours show */
};

bool slurp(const std::string &path, std::string &out)
{
    // Binary mode keeps the bytes as stored, so md5 digests the file's exact contents.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}
} // namespace

std::string default_data_dir()
{
    // The environment override wins without a check that the directory exists; an empty value
    // counts as unset.
    if (const char *env = std::getenv("JUMBRA_DATA"); env && *env)
        return env;
    char *exe_dir = plat_exe_dir();
    std::string dir = exe_dir ? exe_dir : ".";
    g_free(exe_dir);
    /* a build tree keeps the files beside the program; installed, they
     * are in the prefix's share/jumbra */
    dir += "/jumbra-data";
    if (g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR))
        return dir;
    if (char *installed = plat_installed_dir("jumbra")) {
        dir = installed;
        g_free(installed);
    }
    // With neither directory found, this is still the path beside the program, and later opens
    // fail there.
    return dir;
}

FileServer::FileServer(std::string data_dir) : dir_(std::move(data_dir))
{
    names_ = {{"$(HELP)", "help.txt"},
              {"$(SHELP)", "shelp.txt"},
              {"$(OPTIONFILE)", "options.txt"},
              {"$(HISTORY)", "history.txt"},
              {"$(LICENSE)", "license.txt"}};
    for (const TileSetInfo &t : known_tilesets) {
        names_[t.file] = t.file;
        names_[t.mapfile] = t.mapfile;
    }
}

std::string FileServer::path_of(const std::string &name) const
{
    auto it = names_.find(name);
    if (it == names_.end())
        return "";
    /* a help text in the player's language, "help.ja.txt", where there is one */
    const std::string &file = it->second;
    // Only names starting with '$' are localised; tile files are the same in every language. The
    // four characters cut off are the ".txt" ending.
    if (!language().empty() && name[0] == '$' && file.size() > 4) {
        std::string local = dir_ + "/" + file.substr(0, file.size() - 4) + "." + language() + ".txt";
        if (g_file_test(local.c_str(), G_FILE_TEST_IS_REGULAR))
            return local;
    }
    return dir_ + "/" + file;
}

int FileServer::open(const std::string &name, const std::string &mode)
{
    // "r" and "rb" pass; "w" and "r+" are refused, since served files are read-only.
    if (mode.empty() || mode[0] != 'r' || mode.find('+') != std::string::npos)
        return -1;
    std::string path = path_of(name);
    Handle h;
    if (path.empty() || !slurp(path, h.data))
        return -1;
    handles_.push_back(std::move(h));
    // The handle is an index into handles_. Entries are never erased, so a closed number is not
    // reused.
    return int(handles_.size()) - 1;
}

int FileServer::open_sink()
{
    Handle h;
    h.sink = true;
    handles_.push_back(std::move(h));
    return int(handles_.size()) - 1;
}

FileServer::Handle *FileServer::get(int fh)
{
    if (fh < 0 || fh >= int(handles_.size()) || !handles_[fh].open)
        return nullptr;
    return &handles_[fh];
}

bool FileServer::gets(int fh, int len, std::string &line)
{
    Handle *h = get(fh);
    line.clear();
    if (!h || h->sink)
        return false;
    if (len <= 1)
        len = 2; /* a line of nothing would read as the end of the file */
    // As with fgets, len counts a terminator: len 10 yields at most 9 characters, and the rest of
    // a longer line comes with the next call.
    while (h->pos < h->data.size() && int(line.size()) < len - 1) {
        char c = h->data[h->pos++];
        line += c;
        if (c == '\n')
            break;
    }
    // End of file is success with an empty line; false means a bad handle or a sink.
    return true;
}

bool FileServer::read(int fh, int count, std::string &data)
{
    Handle *h = get(fh);
    data.clear();
    if (!h || h->sink || count < 0)
        return false;
    // The position never passes the end, so this cannot wrap. A 70000-byte file read with count
    // 100000 gives 60000 bytes, then 10000, then empty data, still with true.
    size_t n = std::min<size_t>(size_t(count), h->data.size() - h->pos);
    /* Replies must fit one packet: keep a chunk well below its limit. */
    n = std::min<size_t>(n, 60000);
    data = h->data.substr(h->pos, n);
    h->pos += n;
    return true;
}

bool FileServer::write(int fh, const std::string &data)
{
    Handle *h = get(fh);
    // A sink holds at most 1048576 bytes; a write that would exceed this is refused whole.
    if (!h || !h->sink || h->data.size() + data.size() > (1u << 20))
        return false;
    h->data += data;
    return true;
}

int FileServer::close(int fh)
{
    Handle *h = get(fh);
    if (!h)
        return -1;
    h->open = false;
    // A sink keeps its text after closing so that received can still fetch it.
    if (!h->sink)
        h->data.clear();
    return 0;
}

std::string FileServer::received(int fh) const
{
    // Checks the range itself because get refuses closed handles.
    if (fh < 0 || fh >= int(handles_.size()) || !handles_[fh].sink)
        return "";
    return handles_[fh].data;
}

bool FileServer::md5(const std::string &name, std::string &digest) const
{
    std::string path = path_of(name), data;
    if (path.empty() || !slurp(path, data))
        return false;
    gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(data.data()),
                                             data.size());
    digest = sum;
    g_free(sum);
    return true;
}

std::vector<TileSetInfo> FileServer::tilesets() const
{
    std::vector<TileSetInfo> out;
    for (const TileSetInfo &t : known_tilesets)
        if (g_file_test(path_of(t.file).c_str(), G_FILE_TEST_EXISTS) &&
            g_file_test(path_of(t.mapfile).c_str(), G_FILE_TEST_EXISTS))
            out.push_back(t);
    return out;
}

} // namespace jumbra
