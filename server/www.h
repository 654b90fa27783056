/* The score and archive site: static pages written into a folder that any
 * web server can serve as it is, after each game and at start. An index
 * with the high scores and the latest games, a page per account, and
 * copies of the archived dumps and recordings they link to. */
#ifndef JUMBRA_WWW_H
#define JUMBRA_WWW_H

#include <string>

namespace jumbra {

/* Rewrites the site in `dir` from the score list `score_file` and the
 * archive under `archive_root` ("" for none). Each page is replaced whole
 * (a reader sees the old or the new one); files no page links to any more
 * go. false, with a line in the log, when something could not be written. */
bool www_write_site(const std::string &dir, const std::string &score_file, const std::string &archive_root);

/* Text made safe inside an HTML element or a quoted attribute. */
std::string html_escape(const std::string &text);

/* A file name made safe in a URL's path: every byte but the unreserved
 * ones percent-encoded. */
std::string url_escape(const std::string &name);

} // namespace jumbra

#endif
