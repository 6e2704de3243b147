#pragma once

// The message-secret group of the client's store: the 32-byte secret of a message, by chat, sender
// and message id, with an expiry (0: never) and the message's own time. Every operation is
// asynchronous and yields its value or a `StoreError`; nothing runs until it is awaited.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana_core/errors/store.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {

template <class T>
using MessageSecretResult = std::expected<T, StoreError>;
template <class T>
using MessageSecretTask = corvana_runtime::Task<MessageSecretResult<T>>;

using MessageSecret = std::array<std::uint8_t, 32>;
// A secret as stored; read back as it is, whatever its length.
using StoredSecret = std::vector<std::uint8_t>;

struct MsgSecretEntry {
    std::string chat;
    std::string sender;
    std::string msg_id;
    MessageSecret secret{};
    std::int64_t expires_at = 0;  // Unix seconds from which it may be pruned; 0: never
    std::int64_t message_ts = 0;  // Unix seconds of the message; 0: unknown
    friend bool operator==(const MsgSecretEntry&, const MsgSecretEntry&) = default;
};

// A stored secret with the time of its message, which the edit window is measured from.
struct MsgSecretRow {
    StoredSecret secret;
    std::int64_t message_ts = 0;
    friend bool operator==(const MsgSecretRow&, const MsgSecretRow&) = default;
};

class MessageSecretStore {
public:
    virtual ~MessageSecretStore() = default;

    // One secret that never expires, of a message without a known time.
    virtual MessageSecretTask<void> put_msg_secret(std::string chat, std::string sender, std::string msg_id,
                                                   MessageSecret secret) {
        std::vector<MsgSecretEntry> one;
        one.push_back(MsgSecretEntry{std::move(chat), std::move(sender), std::move(msg_id), secret, 0, 0});
        auto put = put_msg_secrets(std::move(one));
        auto written = co_await std::move(put);
        if (!written) co_return std::unexpected(std::move(written).error());
        co_return MessageSecretResult<void>{};
    }
    // Stores the entries in one step and gives how many rows were written. Over a stored row the
    // secret is replaced, the later expiry wins with 0 (never) winning over any date, and the
    // message time only grows. The same holds between two entries of one list.
    virtual MessageSecretTask<std::uint64_t> put_msg_secrets(std::vector<MsgSecretEntry> entries) = 0;
    virtual MessageSecretTask<std::optional<StoredSecret>> get_msg_secret(std::string chat, std::string sender,
                                                                          std::string msg_id) {
        auto read = get_msg_secret_row(std::move(chat), std::move(sender), std::move(msg_id));
        auto row = co_await std::move(read);
        if (!row) co_return std::unexpected(std::move(row).error());
        if (!*row) co_return std::optional<StoredSecret>();
        co_return std::optional<StoredSecret>(std::move((*row)->secret));
    }
    // The stored secrets of these messages of one chat and sender, as (message id, secret) in no
    // set order; messages without one are left out.
    virtual MessageSecretTask<std::vector<std::pair<std::string, StoredSecret>>> get_msg_secrets_batch(
        std::string chat, std::string sender, std::vector<std::string> msg_ids) = 0;
    // A row past its expiry is still read until a prune removes it.
    virtual MessageSecretTask<std::optional<MsgSecretRow>> get_msg_secret_row(std::string chat, std::string sender,
                                                                              std::string msg_id) = 0;
    // Removes the rows whose expiry is set and at most `now` (Unix seconds); gives how many.
    virtual MessageSecretTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t now) = 0;
};

}  // namespace corvana_core
