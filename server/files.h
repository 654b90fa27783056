/* The files a client may read from the game: help texts and tile sets,
 * reached only by the names in our own table, never by a path a client
 * sends. Also the write handles the game opens to receive a file. */
#ifndef JUMBRA_FILES_H
#define JUMBRA_FILES_H

#include <map>
#include <string>
#include <vector>

namespace jumbra {

struct TileSetInfo {
    std::string name, file, mapfile;
    int flags;
};

class FileServer {
public:
    explicit FileServer(std::string data_dir);
    /* Names clients may open ("$(HELP)", "umbra16.png", ...) and where they are. */
    std::string path_of(const std::string &name) const;
    /* fh >= 0, or -1 for an unknown name, a missing file or a write mode. */
    int open(const std::string &name, const std::string &mode);
    /* A handle the game itself opens to be written by the client. */
    int open_sink();
    /* One line with its line end, at most len - 1 bytes; "" at the end. */
    bool gets(int fh, int len, std::string &line);
    /* Up to count bytes; false for a bad handle. */
    bool read(int fh, int count, std::string &data);
    bool write(int fh, const std::string &data);
    /* 0, or -1 for a bad handle. Closing a sink keeps what it received. */
    int close(int fh);
    /* What a sink received (empty when unknown). */
    std::string received(int fh) const;
    /* Lowercase hexadecimal MD5 of a named file; false if there is none. */
    bool md5(const std::string &name, std::string &digest) const;
    std::vector<TileSetInfo> tilesets() const;

private:
    struct Handle {
        std::string data;
        size_t pos = 0;
        bool sink = false;
        bool open = true;
    };
    std::string dir_;
    std::map<std::string, std::string> names_;
    std::vector<Handle> handles_;
    Handle *get(int fh);
};

/* JUMBRA_DATA, else the directory of our files next to the running program
 * (a build tree), else the installed share/jumbra. */
std::string default_data_dir();

} // namespace jumbra

#endif
