#pragma once

// The pieces of the info-query path that callers name: what a send operation and an after-send
// action are, the registration that keeps an answer's waiter in the table, and what a typed
// request must offer.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "corvana/client/response_waiter.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

// The answer to an info-query, or why there is none.
using IqResult = std::expected<SharedNode, corvana_core::IqError>;

// Sends the request; run at most once, inside the wait.
using IqSendOperation =
    std::function<corvana_runtime::Task<std::expected<void, corvana_core::SendError>>()>;
// Runs once after a successful send; dropped unrun otherwise.
using IqAfterSend = std::function<void()>;

// Every info-query waits this long for its answer unless it sets its own limit.
inline constexpr std::chrono::seconds default_iq_timeout{75};

// Keeps a waiter registered under its id; releasing it removes the entry, unless the router has
// taken it or a newer request has put its own under the same id.
class WaiterRegistration {
  public:
    WaiterRegistration(std::string id, std::shared_ptr<ResponseWaiterTable> table,
                       std::uint64_t sequence)
        : id_(std::move(id)), table_(std::move(table)), sequence_(sequence) {}
    WaiterRegistration(WaiterRegistration&& other) noexcept
        : id_(std::move(other.id_)),
          table_(std::move(other.table_)),
          sequence_(std::exchange(other.sequence_, 0)) {}
    WaiterRegistration& operator=(WaiterRegistration&& other) noexcept {
        if (this != &other) {
            release();
            id_ = std::move(other.id_);
            table_ = std::move(other.table_);
            sequence_ = std::exchange(other.sequence_, 0);
        }
        return *this;
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;
    ~WaiterRegistration() { release(); }

    void release() {
        if (table_ && sequence_ != 0) table_->remove_numbered(id_, sequence_);
        table_.reset();
        sequence_ = 0;
    }
    const std::string& id() const { return id_; }
    std::uint64_t sequence() const { return sequence_; }

  private:
    std::string id_;
    std::shared_ptr<ResponseWaiterTable> table_;
    std::uint64_t sequence_ = 0;
};

// A typed request: it builds its query (which carries no id) and reads its result out of the
// answer, failing with an error of its own.
template <class S>
concept IqSpec = requires(const S& spec, const corvana_binary::Node& answer) {
    { spec.build_iq() } -> std::same_as<corvana_core::InfoQuery>;
    {spec.parse_response(answer)};
    requires requires(decltype(spec.parse_response(answer)) parsed) {
        parsed.has_value();
        *parsed;
        parsed.error();
    };
};

template <IqSpec S>
using IqSpecResult = std::remove_cvref_t<decltype(*std::declval<const S&>().parse_response(
    std::declval<const corvana_binary::Node&>()))>;

// Maps a failed send to the info-query error it becomes.
corvana_core::IqError iq_error_from_send(corvana_core::SendError error);

}  // namespace corvana
