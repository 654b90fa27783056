// The watch service's greeting, list and answer, read line by line from
// bytes as they come. A service is a peer we do not control: a line, the
// list and its games have bounds, past which it is no watch service.
#include "watch_list.h"

#include <algorithm>

namespace {

bool all_digits(const std::string &s)
{
    return !s.empty() && s.size() <= 20 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return out;
        at = tab + 1;
    }
}

const char *const error_prefix = "error ";

} // namespace

WatchReader::State WatchReader::feed(const char *p, size_t n)
{
    if (state_ == FAILED || state_ == ANSWERED)
        return state_;
    in_.append(p, n);
    if (state_ == LISTED) {
        // Nothing is due before the choice: what came is kept for its answer.
        if (in_.size() > max_line)
            fail("観戦サーバが選ぶ前から送り続けています");
        return state_;
    }
    parse();
    return state_;
}

std::string WatchReader::ask(const std::string &number)
{
    return asked(number, false);
}

std::string WatchReader::ask_replay(const std::string &id)
{
    return asked(id, true);
}

std::string WatchReader::asked(const std::string &id, bool finished)
{
    if (step_ != Step::listed)
        return "";
    if (!all_digits(id)) {
        fail("ゲーム番号'" + id + "'は数字ではありません");
        return "";
    }
    step_ = Step::asked;
    finished_ = finished;
    state_ = MORE;
    parse(); /* an answer that came already */
    return (finished ? "replay " : "watch ") + id + "\n";
}

std::string WatchReader::take_rest()
{
    std::string rest;
    if (state_ != ANSWERED)
        return rest;
    rest.swap(in_);
    // What comes past the recording's size is none of it.
    if (finished_ && size_ < rest.size())
        rest.resize(size_t(size_));
    return rest;
}

size_t WatchReader::held() const
{
    size_t n = in_.capacity() + error_.capacity() + games_.capacity() * sizeof(WatchGame);
    for (const WatchGame &g : games_)
        n += g.number.capacity() + g.name.capacity() + g.role.capacity() + g.level.capacity() +
             g.turns.capacity() + g.watchers.capacity();
    n += done_.capacity() * sizeof(WatchDone);
    for (const WatchDone &d : done_)
        n += d.id.capacity() + d.name.capacity() + d.role.capacity() + d.level.capacity() +
             d.turns.capacity() + d.how.capacity() + d.when.capacity();
    return n;
}

void WatchReader::fail(const std::string &why, bool refused)
{
    state_ = FAILED;
    error_ = why;
    refused_ = refused;
    in_.clear();
    in_.shrink_to_fit();
}

/* The service's own words, or a word for its silence. */
void WatchReader::refuse(const std::string &why)
{
    fail(why.empty() ? "観戦サーバに断られました" : why, true);
}

void WatchReader::parse()
{
    size_t at = 0;
    while (state_ == MORE && step_ != Step::listed) {
        size_t nl = in_.find('\n', at);
        if (nl == std::string::npos)
            break;
        if (nl - at > max_line) {
            fail("観戦サーバの一行が" + std::to_string(max_line) + "バイトを超えています");
            return;
        }
        std::string line = in_.substr(at, nl - at);
        at = nl + 1;
        take_line(line);
    }
    if (state_ == FAILED)
        return;
    in_.erase(0, at);
    // A line under way has its bound; after the list, what came waits for
    // the choice, and after the answer it is the recording.
    if (state_ == MORE && in_.size() > max_line)
        fail("観戦サーバの一行が" + std::to_string(max_line) + "バイトを超えています");
}

void WatchReader::take_line(const std::string &line)
{
    switch (step_) {
    case Step::greeting:
        if (line == "DhWatch 1")
            step_ = Step::games;
        else if (line.rfind(error_prefix, 0) == 0)
            refuse(line.substr(6));
        else
            fail("観戦サーバではありません (DhWatch 1 と名乗りません)");
        return;
    case Step::games:
        list_bytes_ += line.size() + 1;
        if (list_bytes_ > max_list_bytes) {
            fail("観戦サーバの一覧が" + std::to_string(max_list_bytes >> 10) + "KiBを超えています");
            return;
        }
        if (line == ".") {
            step_ = Step::listed;
            state_ = LISTED;
            return;
        }
        if (line.rfind("done\t", 0) == 0)
            done_line(line);
        else
            game_line(line);
        return;
    case Step::asked:
        answer(line);
        return;
    default:
        return;
    }
}

/* "game TAB NUMBER TAB NAME TAB ROLE TAB LEVEL TAB TURN TAB WATCHERS";
 * other lines are a later version's, passed over. */
void WatchReader::game_line(const std::string &line)
{
    std::vector<std::string> f = fields_of(line);
    if (f.size() != 7 || f[0] != "game" || !all_digits(f[1]))
        return;
    if (games_.size() >= max_games) {
        fail("観戦サーバの一覧のゲームが" + std::to_string(max_games) + "件を超えています");
        return;
    }
    games_.push_back({f[1], f[2], f[3], f[4], f[5], f[6]});
}

/* "done TAB ID TAB NAME TAB ROLE TAB LEVEL TAB TURNS TAB HOW TAB WHEN";
 * one that is not is passed over, as other unknown lines are. */
void WatchReader::done_line(const std::string &line)
{
    std::vector<std::string> f = fields_of(line);
    if (f.size() != 8 || !all_digits(f[1]) || !all_digits(f[7]))
        return;
    if (done_.size() >= max_done) {
        fail("観戦サーバの一覧の終了したゲームが" + std::to_string(max_done) + "件を超えています");
        return;
    }
    done_.push_back({f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
}

/* "ok" for a game in progress, "ok SIZE" for a finished game's recording,
 * or the service's refusal. */
void WatchReader::answer(const std::string &line)
{
    step_ = Step::answered;
    if (line.rfind(error_prefix, 0) == 0 || (line != "ok" && line.rfind("ok ", 0) != 0)) {
        refuse(line.rfind(error_prefix, 0) == 0 ? line.substr(6) : line);
        return;
    }
    if (!finished_) {
        if (line == "ok")
            state_ = ANSWERED;
        else
            refuse(line);
        return;
    }
    const std::string size = line.size() > 3 ? line.substr(3) : "";
    if (size.empty() || !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail("観戦サーバが記録の大きさを数字で送りません");
        return;
    }
    // Any count of digits: a number past the bound is refused however long.
    unsigned long long n = 0;
    for (char c : size) {
        n = n * 10 + unsigned(c - '0');
        if (n > max_recording)
            break;
    }
    if (n > max_recording) {
        fail("観戦サーバの記録の大きさが上限の" + std::to_string(max_recording >> 30) + "GiBを超えています");
        return;
    }
    size_ = n;
    state_ = ANSWERED;
}
