/*
 * Decides whether a client address may connect and how long its login answer waits. started() and
 * ended() keep the running games by process id, and ended() turns refused logins into failures
 * counted per address. Both queries drop stale failures before they read the tables, so expiry
 * needs no timer.
 */
#include "gate.h"

#include <algorithm>

namespace jumbra {

namespace {
constexpr size_t MAX_ADDRESSES = 10000; /* the table stays bounded whatever the clients do */
}

void Gate::forget_old(time_t now)
{
    for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->second.last >= limits_.forget_seconds ? failures_.erase(it) : std::next(it);
    while (failures_.size() > MAX_ADDRESSES) {
        auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto &a, const auto &b) {
            return a.second.last < b.second.last;
        });
        failures_.erase(oldest);
    }
}

std::string Gate::refusal(const std::string &address, time_t now)
{
    forget_old(now);
    auto it = failures_.find(address);
    // With the defaults an address gets in again after 900 s, but its count stays until 3600 s, so
    // one more wrong login locks it out at once.
    if (it != failures_.end() && it->second.count >= limits_.lockout_after &&
        now - it->second.last < limits_.lockout_seconds)
        return "Too many failed logins from your address; try again later";
    if (games() >= limits_.max_games)
        return "The server is full (" + std::to_string(limits_.max_games) + " games); try again later";
    return "";
}

int Gate::login_delay_ms(const std::string &address, time_t now)
{
    forget_old(now);
    auto it = failures_.find(address);
    if (it == failures_.end() || it->second.count == 0)
        return 0;
    long delay = limits_.login_delay_ms;
    // With the defaults the third failure gives 1000 * 2 * 2 = 4000 ms.
    for (int i = 1; i < it->second.count && delay < limits_.max_login_delay_ms; ++i)
        delay *= 2;
    return int(std::min<long>(delay, limits_.max_login_delay_ms));
}

void Gate::started(pid_t pid, const std::string &address)
{
    games_[pid] = address;
}

void Gate::ended(pid_t pid, End how, time_t now)
{
    auto it = games_.find(pid);
    if (it == games_.end())
        return;
    if (how == End::Played)
        failures_.erase(it->second);
    if (how == End::LoginRefused) {
        Failures &f = failures_[it->second];
        ++f.count;
        f.last = now;
        forget_old(now);
    }
    // Erased last, because the address used above is read through this entry.
    games_.erase(it);
}

} // namespace jumbra
