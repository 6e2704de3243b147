#include "corvana_core/send/session_preflight.hpp"

namespace corvana_core {

using corvana_runtime::Error;
using corvana_signal::SessionCheckout;

namespace dm {

corvana_runtime::Task<std::expected<bool, Error>> needs_prekey_message(
    std::shared_ptr<corvana_signal::SessionStore> session_store, const corvana_signal::ProtocolAddress& address) {
    auto opening = SessionCheckout::open(std::move(session_store), address);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(Error::from(opened.error()));
    if (!*opened) co_return true;
    auto checkout = std::move(**opened);
    const auto& current = checkout.record().current_state();
    const bool answer = !current || current->structure().pending_pre_key.has_value();
    auto committing = checkout.commit();
    auto committed = co_await std::move(committing);
    if (!committed)
        co_return std::unexpected(
            Error::with_source("restoring checked-out session after pairwise retry pre-flight", committed.error()));
    co_return answer;
}

}  // namespace dm

namespace send::encrypt {

corvana_runtime::Task<std::expected<bool, Error>> device_has_session(corvana_signal::SessionStore& session_store,
                                                                     const corvana_signal::ProtocolAddress& address,
                                                                     SessionLookupFailureHook& on_failure) {
    auto quick = session_store.try_contains_session(address);
    std::expected<bool, corvana_signal::SignalProtocolError> answer = false;
    if (!quick) {
        answer = std::unexpected(quick.error());
    } else if (const auto* known = std::get_if<bool>(&*quick)) {
        answer = *known;
    } else {
        auto waiting = session_store.contains_session(address);
        answer = co_await std::move(waiting);
    }
    if (answer) co_return *answer;
    on_failure.on_failure(2);
    co_return std::unexpected(Error::from(answer.error()));
}

}  // namespace send::encrypt

}  // namespace corvana_core
