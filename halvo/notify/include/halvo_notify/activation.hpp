#pragma once

// The process-wide hand-over point for toast answers: the toast activator delivers each answer
// here, and whoever can act on them installs a handler.

#include <functional>

#include "halvo_notify/answer.hpp"

namespace halvo::notify {

// Called with each answer, from any thread, while the handler slot is locked: it must not call
// `setup` or `deliver` itself.
using AnswerHandler = std::function<void(ToastAnswer)>;

// Hands the new handler every answer that arrived while none was installed, in arrival order,
// then keeps it, replacing and releasing an earlier one. An empty handler clears the slot, and
// later answers wait again.
void setup(AnswerHandler handler);

// The activator's side: passes an answer to the handler, or keeps it until one is installed.
void deliver(ToastAnswer answer);

// The notification platform's one-time set-up, run by the first caller while others wait. True
// when the toast activator was registered; this platform has none.
bool platform_ready();

}  // namespace halvo::notify
