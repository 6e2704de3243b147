#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvana_core::commit_batch {

// For each message of an inbound batch, in batch order, the text forms of its chat and sender
// addresses: the keys, with the message id, of the durable buffer of pending messages. A message
// is anything with `chat` and `sender` addresses.
template <class Batch>
std::vector<std::pair<std::string, std::string>> key_texts(const Batch& batch) {
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(std::size(batch));
    for (const auto& message : batch)
        keys.emplace_back(message.chat.to_string(), message.sender.to_string());
    return keys;
}

}  // namespace corvana_core::commit_batch
