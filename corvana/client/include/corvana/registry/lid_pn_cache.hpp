#pragma once

// The client's LID and phone-number mappings in memory: both directions, read without a lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvana_core {
enum class LearningSource : std::uint8_t;
}  // namespace corvana_core

namespace corvana {

// One mapping as the client holds it.
struct LidPnEntry {
    std::shared_ptr<const std::string> lid;
    std::shared_ptr<const std::string> phone_number;
    std::int64_t created_at = 0;  // Unix seconds; 0 for the sources that carry no time
    corvana_core::LearningSource learning_source{};
};

class LidPnCache {
  public:
    // The LID user of a phone-number user, and the other way round; none when unknown.
    std::optional<std::string> get_lid_for_phone(std::string_view phone_user) const;
    std::optional<std::string> get_phone_for_lid(std::string_view lid_user) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, LidPnEntry> by_lid_;
    std::unordered_map<std::string, LidPnEntry> by_pn_;
};

}  // namespace corvana
