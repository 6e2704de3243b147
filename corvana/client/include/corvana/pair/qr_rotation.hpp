#pragma once

// Shows the pairing refs of a pair-device request as QR codes, one after another: the first
// for 60 seconds, each later one for 20, until the device is linked, pairing completes, or
// every ref has expired. Then the connection ends, unless a pairing code is still outstanding.

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

// A signal to the rotation: a message, or the client's end going away, is the whole meaning.
using PairingSignal = corvana_runtime::Channel<std::monostate>;

namespace pair {

inline constexpr std::chrono::seconds first_code_lifetime{60};
inline constexpr std::chrono::seconds later_code_lifetime{20};

// `stop`: pairing is complete. `reemit`: show the current code again, with the time it has left.
corvana_runtime::Task<void> qr_rotation_task(std::shared_ptr<Client> client,
                                             std::vector<std::string> refs,
                                             PairingSignal::Receiver stop,
                                             PairingSignal::Receiver reemit);

// The code text of `ref` from the current device record.
std::string current_qr_code_text(const Client& client, std::string_view ref);

}  // namespace pair
}  // namespace corvana
