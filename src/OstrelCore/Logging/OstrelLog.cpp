#include "OstrelCore/Logging/OstrelLog.hpp"

#include <map>
#include <mutex>
#include <string>

namespace ostrel {

// Placeholder writer: observers only. The journal and the rotating file land
// with the logging work.
struct OstrelLog::State {
    std::mutex lock;
    std::map<int, Observer> observers;
    int next = 1;
};

OstrelLog::OstrelLog() : state_(new State) {}

OstrelLog& OstrelLog::shared()
{
    static OstrelLog* instance = new OstrelLog(); // never destroyed: logging may run during exit
    return *instance;
}

void OstrelLog::log(std::string_view message)
{
    std::map<int, Observer> observers;
    {
        std::lock_guard guard(state_->lock);
        observers = state_->observers;
    }
    for (auto& [token, observer] : observers)
        observer(message);
}

void OstrelLog::sync() {}

int OstrelLog::addObserver(Observer observer)
{
    std::lock_guard guard(state_->lock);
    const int token = state_->next++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void OstrelLog::removeObserver(int token)
{
    std::lock_guard guard(state_->lock);
    state_->observers.erase(token);
}

void ostrelLog(std::string_view message) { OstrelLog::shared().log(message); }

} // namespace ostrel
