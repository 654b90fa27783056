/* The connection log's text, kept compact: it is cut into blocks of about
 * 64 KiB, every full block deflated and only the newest one plain. */
#ifndef SHELL_LOG_STORE_H
#define SHELL_LOG_STORE_H

#include <cstddef>
#include <deque>
#include <string>

class LogStore {
public:
    LogStore();
    // utf8 holds n bytes of whole UTF-8 characters.
    void append(const char *utf8, size_t n);
    // The whole text, inflated.
    std::string text() const;
    // Writes the whole text, bytes() of it, to out.
    void copy_to(char *out) const;
    // Drops the first k characters and, when they end inside a line, the
    // rest of that line; returns the characters dropped.
    long drop_front_lines(long k);
    void clear();
    long chars() const { return chars_; }
    size_t bytes() const { return bytes_; }
    // What the blocks hold in memory, deflated or not.
    size_t held_bytes() const;

private:
    struct Block {
        std::string data; // deflated when deflated, else the text itself
        size_t bytes = 0; // of text
        long chars = 0;
        bool deflated = false;
    };
    std::string plain(const Block &b) const;
    static size_t inflate_to(const Block &b, char *out);
    void seal_newest();
    void set_front(std::string rest);
    void pop_front();

    std::deque<Block> blocks_; // the newest last, always plain
    long chars_ = 0;
    size_t bytes_ = 0;
};

#endif
