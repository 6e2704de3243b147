#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

constexpr std::string_view sender_keys_target = "corvana::client::sender_keys";

std::string sent_key(std::string_view chat, std::string_view message_id) {
    std::string key;
    key.reserve(chat.size() + 1 + message_id.size());
    key.append(chat);
    key.push_back('\0');
    key.append(message_id);
    return key;
}

Task<void> write_sent_message(std::shared_ptr<corvana_core::Backend> store, std::string chat,
                              std::string message_id, std::vector<std::uint8_t> payload) {
    auto writing =
        store->store_sent_message(std::move(chat), std::move(message_id), std::move(payload));
    auto written = co_await std::move(writing);
    if (!written)
        log::warn(sender_keys_target, "Failed to store sent message to DB: {}",
                  written.error().to_string());
}

}  // namespace

Task<void> Client::persist_sent_message(Jid chat, std::string message_id,
                                        std::shared_ptr<const corvana_proto::Message> message,
                                        SharedMessageBytes encoded) {
    if (!encoded) {
        if (!message) co_return;
        auto bytes = corvana_proto::Message::encode_to_vec(*message);
        if (!bytes) {
            log::warn(sender_keys_target, "Failed to store sent message to DB: {}",
                      bytes.error().to_string());
            co_return;
        }
        encoded = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    }
    auto mapping = get_lid_for_phone(chat);
    const Jid chat_key = co_await std::move(mapping);
    const std::string chat_text = chat_key.to_string();
    auto store = persistence_->backend();
    if (sent_message_cache_) {
        sent_message_cache_->insert(sent_key(chat_text, message_id), encoded);
        runtime_.spawn(
            write_sent_message(std::move(store), chat_text, std::move(message_id), *encoded));
        co_return;
    }
    auto writing = write_sent_message(std::move(store), chat_text, std::move(message_id), *encoded);
    co_await std::move(writing);
}

Task<Client::SharedMessageBytes> Client::cached_sent_message(Jid chat,
                                                             std::string message_id) const {
    if (!sent_message_cache_) co_return nullptr;
    auto mapping = get_lid_for_phone(std::move(chat));
    const Jid chat_key = co_await std::move(mapping);
    const std::string chat_text = chat_key.to_string();
    co_return sent_message_cache_->get(sent_key(chat_text, message_id)).value_or(nullptr);
}

Task<std::expected<void, Error>> Client::reset_sender_key_device_tracking(Jid group) {
    const std::string group_text = group.to_string();
    auto store = persistence_->backend();
    auto clearing = store->clear_sender_key_devices(group_text);
    auto cleared = co_await std::move(clearing);
    if (!cleared) {
        auto reading = store->get_sender_key_devices(group_text);
        auto rows = co_await std::move(reading);
        if (!rows)
            co_return std::unexpected(
                Error(fmt::format("sender-key tracker clear failed ({}); fallback read failed: {}",
                                  cleared.error().to_string(), rows.error().to_string())));
        std::vector<corvana_core::SenderKeyDeviceStatus> cold;
        cold.reserve(rows->size());
        for (auto& [device, has_key] : *rows) cold.emplace_back(std::move(device), false);
        const std::size_t count = cold.size();
        if (!cold.empty()) {
            auto marking = store->set_sender_key_status(group_text, std::move(cold));
            auto marked = co_await std::move(marking);
            if (!marked)
                co_return std::unexpected(Error(fmt::format(
                    "sender-key tracker clear failed ({}); cold-mark fallback failed: {}",
                    cleared.error().to_string(), marked.error().to_string())));
        }
        log::warn(sender_keys_target,
                  "reset_sender_key_device_tracking: clear failed for {}; marked {} existing rows "
                  "cold: {}",
                  group_text, count, cleared.error().to_string());
    }
    sender_key_device_cache_->invalidate(group_text);
    co_return std::expected<void, Error>{};
}

}  // namespace corvana
