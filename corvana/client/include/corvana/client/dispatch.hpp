#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "corvana/client/response_waiter.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

// The acknowledged flag of one dispatch: lent to the handlers, which set it when they took care
// of the stanza's acknowledgement themselves.
using AckFlag = std::shared_ptr<std::atomic<bool>>;

// What the dispatch asks of the stanza router: run the handler of the node's tag. None when no
// handler serves the tag; otherwise whether the handler handled the stanza.
class StanzaRoutes {
public:
    virtual ~StanzaRoutes() = default;
    virtual bool serves(std::string_view tag) const = 0;
    virtual corvana_runtime::Task<std::optional<bool>> route(std::shared_ptr<Client> client,
                                                             SharedNode node,
                                                             AckFlag acked) const = 0;
};

// Looks at stanzas before the handlers do and may take them.
class StanzaInterceptor {
public:
    virtual ~StanzaInterceptor() = default;
    // True when the interceptor took the stanza; it must not block.
    virtual bool intercept(const SharedNode& node) = 0;
};

}  // namespace corvana
