#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_binary/node_stream.hpp"
#include "corvana_runtime/oneshot.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

using SharedNode = std::shared_ptr<const corvana_binary::Node>;

// A streamed answer: its root's head, and the stream positioned after it.
struct StreamedAnswer {
    corvana_binary::NodeHead root;
    corvana_binary::NodeStream stream;
};
// What a streaming waiter receives: the open stream, or the whole answer where the frame had to
// be decoded whole (someone else also wanted the node).
using StreamingAnswer = std::variant<StreamedAnswer, SharedNode>;

// Who waits for the answer to a stanza we sent, filed under the stanza's id.
struct ResponseWaiter {
    // An info-query's answer, or the server's <ack> of a stanza.
    struct Response {
        corvana_runtime::OneShot<SharedNode>::Sender sender;
    };
    // A streaming info-query; the callback runs once.
    struct Streaming {
        std::function<void(StreamingAnswer)> callback;
    };
    // The participant-hash check of a sent group message: the <ack> carries the server's hash.
    struct PhashCheck {
        std::string expected_phash;
        corvana_binary::Jid group;
        std::string message_id;
        // Sends the message again; run when the server's hash differs.
        std::function<corvana_runtime::Task<void>()> resend;
        // The connection the message was sent on; a resend is only worth it on the same one.
        std::optional<std::uint64_t> generation;
        // The resend supersedes an earlier resend of the same message.
        bool supersede = false;
    };
    std::variant<Response, Streaming, PhashCheck> kind;
};

// The client's waiters by stanza id, at most one per id. The mutex is held for one insert,
// lookup or removal, never while an answer is delivered.
class ResponseWaiterTable {
public:
    // False, and nothing changed, when the id already has a waiter.
    bool insert(std::string id, ResponseWaiter waiter);
    // --- h28e: numbered entries for the info-query path
    // Inserts under a fresh sequence number (never 0) and gives it; none, and nothing changed,
    // when the id already has a waiter.
    std::optional<std::uint64_t> insert_numbered(std::string id, ResponseWaiter waiter);
    // Removes the id's entry only when it still carries `sequence`: an entry already taken, or
    // put in later under the same id, is left alone. True when it removed one.
    bool remove_numbered(std::string_view id, std::uint64_t sequence);
    // --- end h28e
    std::optional<ResponseWaiter> take(std::string_view id);
    // Removes the entry only when it is a streaming waiter.
    std::optional<ResponseWaiter::Streaming> take_streaming(std::string_view id);
    bool contains(std::string_view id) const;
    std::size_t size() const;
    // Drops every waiter (their receivers see the channel closed) and zeroes the streaming count.
    void clear();

    // Streaming waiters pending; raised and lowered by their owners. Frames are read as a
    // stream only while it is above 0.
    std::atomic<std::uint64_t>& streaming_count() { return streaming_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Entry {
        ResponseWaiter waiter;
        std::uint64_t sequence = 0;
    };
    std::uint64_t next_sequence();
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> map_;
    std::uint64_t sequence_ = 0;
    std::atomic<std::uint64_t> streaming_{0};
};

}  // namespace corvana
