#include "corvana_core/node_text.hpp"

#include <algorithm>
#include <vector>

namespace corvana_core::node_text {

void attribute_text_sorted(const corvana_binary::Attrs& attrs, std::string& out) {
    std::vector<const corvana_binary::Attr*> sorted;
    sorted.reserve(attrs.size());
    for (const auto& attr : attrs) sorted.push_back(&attr);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->key.view() < b->key.view(); });
    for (const auto* attr : sorted) {
        const auto* value = attrs.find(attr->key.view());
        out += ' ';
        out += attr->key.view();
        out += "=\"";
        out += value->to_string();
        out += '"';
    }
}

}  // namespace corvana_core::node_text
