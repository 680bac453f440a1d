/*
 * Gathers failed command words under a mutex, with a flag that records failure independently of
 * the list.
 */
#include "FailedCommandList.h"

namespace engine {

void FailedCommandList::add(std::string_view word) {
    std::lock_guard lock(mutex_);
    // Because of this flag, failed() can be true while text() is empty.
    failureFlag_ = true;
    if (!word.empty())
        words_.emplace_back(word);
}

bool FailedCommandList::failed() const {
    std::lock_guard lock(mutex_);
    return failureFlag_;
}

std::string FailedCommandList::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& word : words_) {
        if (!out.empty())
            out += ", ";
        out += word;
    }
    return out;
}

std::vector<std::string> FailedCommandList::words() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while other threads add.
    return words_;
}

void FailedCommandList::clear() {
    std::lock_guard lock(mutex_);
    failureFlag_ = false;
    words_.clear();
}

} // namespace engine
