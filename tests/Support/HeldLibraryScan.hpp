// A library index listing that holds a scan between listing the root and
// reading its folders, until released: what a caller sees in the middle of a
// rescan, without timing.
#pragma once

#include "OstrelCore/Library/LibraryIndex.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace ostrel::test {

class HeldLibraryScan {
public:
    ~HeldLibraryScan() { finish(); }

    LibraryIndex::Listing listing()
    {
        return [this](const std::filesystem::path& root) {
            auto names = LibraryIndex::listFolder(root);
            if (hold_.exchange(false)) {
                entered_.set_value();
                released_.wait();
            }
            return names;
        };
    }
    // `rebuild` on its own thread; returns once it is held.
    void start(std::shared_ptr<LibraryIndex> index)
    {
        hold_ = true;
        scan_ = std::jthread([index = std::move(index)] { index->rebuild(); });
        entered_.get_future().wait();
    }
    // Lets the held scan go on and waits for its end.
    void finish()
    {
        if (!scan_.joinable())
            return;
        release_.set_value();
        scan_.join();
    }

private:
    std::atomic<bool> hold_ = false;
    std::promise<void> entered_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::jthread scan_;
};

} // namespace ostrel::test
