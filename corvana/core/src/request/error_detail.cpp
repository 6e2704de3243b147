#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/cold.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core::iq {

namespace {

namespace log = corvana_runtime::log;

std::atomic<bool> reported{false};

bool read_by_the_check(std::string_view name) {
    return name == "code" || name == "text" || name == "type" || name == "backoff";
}

std::string debug_list(const std::vector<std::string_view>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += corvana_runtime::debug_quoted(names[i]);
    }
    return out + "]";
}

}  // namespace

void report_unread_error_detail(const corvana_binary::Node& error_child) {
    if (reported.load(std::memory_order_relaxed)) return;
    if (!log::enabled(log::Level::Warn, request_log_target)) return;

    std::vector<std::string_view> attributes;
    for (const auto& attr : error_child.attrs) {
        if (!read_by_the_check(attr.key.view())) attributes.push_back(attr.key.view());
    }
    std::vector<std::string_view> children;
    std::string_view payload = "None";
    if (const auto& content = error_child.content) {
        if (const auto* nodes = content->nodes()) {
            for (const auto& child : *nodes) children.push_back(child.tag.view());
        } else if (const auto* text = content->text(); text && !text->empty()) {
            payload = "Text";
        } else if (const auto* bytes = content->bytes(); bytes && !bytes->empty()) {
            payload = "Bytes";
        }
    }
    if (attributes.empty() && children.empty() && payload == "None") return;
    // Two threads may both get here; the exchange lets one of them write.
    if (reported.exchange(true)) return;
    log::warn(request_log_target,
              "IQ error carries detail this parser does not read: attributes={} children={} "
              "payload={}. Not lost \xE2\x80\x94 read them off the stanza itself. Names only, no "
              "values, since a value can hold a JID. Reported once per process.",
              debug_list(attributes), debug_list(children), payload);
}

bool unread_error_detail_reported() {
    return reported.load();
}

namespace detail {
void reset_unread_error_detail_reported() {
    reported.store(false);
}
}  // namespace detail

}  // namespace corvana_core::iq
