#pragma once

#include <atomic>

#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime::runtime {

// The shutdown or cancellation branch of a select loop. Completes at once when `flag` is set
// (releasing `listener` first), else when `listener` is notified. With no listener and the flag
// clear it never completes, so a missing signal disables the branch; it stays cancellable.
Task<void> wait_for_signal(Notify::Waiter* listener, const std::atomic<bool>& flag);

}  // namespace corvana_runtime::runtime
