#include "halvo_notify/activation.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "corvana_runtime/log.hpp"

namespace halvo::notify {

namespace log = corvana_runtime::log;

namespace {

// Lock order: the handler slot first, then the pending list, in both `setup` and `deliver`, so
// no answer slips between the check for a handler and the append.
struct Slot {
    std::mutex handler_mutex;
    AnswerHandler handler;
    std::mutex pending_mutex;
    std::vector<ToastAnswer> pending;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

void setup(AnswerHandler handler) {
    Slot& s = slot();
    AnswerHandler previous;
    {
        std::lock_guard handler_lock(s.handler_mutex);
        if (handler) {
            std::vector<ToastAnswer> early;
            {
                std::lock_guard pending_lock(s.pending_mutex);
                early = std::exchange(s.pending, {});
            }
            for (auto& answer : early) handler(std::move(answer));
        }
        previous = std::exchange(s.handler, std::move(handler));
    }
    // `previous` is released here, outside the lock: its captures may do work when they end.
}

void deliver(ToastAnswer answer) {
    Slot& s = slot();
    std::lock_guard handler_lock(s.handler_mutex);
    if (s.handler) {
        s.handler(std::move(answer));
        return;
    }
    std::lock_guard pending_lock(s.pending_mutex);
    s.pending.push_back(std::move(answer));
}

bool platform_ready() {
    // Toast answers reach this platform only through a running copy's own notifications; there
    // is no activator that could start a process to deliver one.
    static const bool ready = [] {
        log::debug("halvo::notify", "notification: toast platform set up without the activator");
        return false;
    }();
    return ready;
}

}  // namespace halvo::notify
