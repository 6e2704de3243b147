#pragma once

// The server's AB-test properties: numbered configuration values, each a short text, kept in
// one table and read through a typed descriptor per property.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "corvana_core/iq/server_config.hpp"

namespace corvana_core {

enum class AbPropKind : std::uint8_t { Boolean, Integer };

// One property the program reads: its config code, its kind and its default.
struct AbProp {
    std::string_view name;
    std::uint32_t config_code = 0;
    AbPropKind kind = AbPropKind::Boolean;
    bool default_enabled = false;
    std::int64_t default_value = 0;

    static constexpr AbProp boolean(std::string_view name, std::uint32_t code, bool fallback) {
        return {name, code, AbPropKind::Boolean, fallback, fallback ? 1 : 0};
    }
    static constexpr AbProp integer(std::string_view name, std::uint32_t code,
                                    std::int64_t fallback) {
        return {name, code, AbPropKind::Integer, false, fallback};
    }
    friend constexpr bool operator==(const AbProp&, const AbProp&) = default;
};

// Every property the program reads, with its default. Durations are seconds.
namespace ab_props {
inline constexpr AbProp tctoken_duration = AbProp::integer("tctoken_duration", 865, 604800);
inline constexpr AbProp tctoken_num_buckets = AbProp::integer("tctoken_num_buckets", 909, 4);
inline constexpr AbProp tctoken_duration_sender =
    AbProp::integer("tctoken_duration_sender", 996, 604800);
inline constexpr AbProp tctoken_num_buckets_sender =
    AbProp::integer("tctoken_num_buckets_sender", 997, 4);
inline constexpr AbProp web_e2e_backfill_expire_time =
    AbProp::integer("web_e2e_backfill_expire_time", 3234, 5);
inline constexpr AbProp username_contact_display =
    AbProp::boolean("username_contact_display", 4746, true);
inline constexpr AbProp enable_spam_report_iq_with_privacy_token =
    AbProp::boolean("enable_spam_report_iq_with_privacy_token", 4991, false);
inline constexpr AbProp album_v2_sender_enabled =
    AbProp::boolean("album_v2_sender_enabled", 8529, false);
inline constexpr AbProp lid_one_on_one_migration_enabled =
    AbProp::boolean("lid_one_on_one_migration_enabled", 9435, false);
inline constexpr AbProp profile_pic_privacy_token =
    AbProp::boolean("profile_pic_privacy_token", 9666, true);
inline constexpr AbProp privacy_token_sending_on_all_1_on_1_messages =
    AbProp::boolean("privacy_token_sending_on_all_1_on_1_messages", 10518, false);
inline constexpr AbProp privacy_token_sending_on_group_create =
    AbProp::boolean("privacy_token_sending_on_group_create", 11261, false);
inline constexpr AbProp privacy_token_sending_on_group_participant_add =
    AbProp::boolean("privacy_token_sending_on_group_participant_add", 11262, false);
inline constexpr AbProp lid_trusted_token_issue_to_lid =
    AbProp::boolean("lid_trusted_token_issue_to_lid", 14303, false);
inline constexpr AbProp privacy_token_only_check_lid =
    AbProp::boolean("privacy_token_only_check_lid", 15491, false);
inline constexpr AbProp enable_peer_snapshot_recovery =
    AbProp::boolean("enable_peer_snapshot_recovery", 16329, false);
inline constexpr AbProp enable_calling_phone_number_privacy =
    AbProp::boolean("enable_calling_phone_number_privacy", 17731, false);
inline constexpr AbProp snapshot_recovery_max_mutations_count_allowed =
    AbProp::integer("snapshot_recovery_max_mutations_count_allowed", 18786, 2000);
inline constexpr AbProp profile_scraping_privacy_token_in_about_usync =
    AbProp::boolean("profile_scraping_privacy_token_in_about_usync", 20798, false);
inline constexpr AbProp aura_pinned_chats_benefit_active =
    AbProp::boolean("aura_pinned_chats_benefit_active", 23278, false);
inline constexpr AbProp rv_nct_token_send_enabled =
    AbProp::boolean("rv_nct_token_send_enabled", 24941, false);
inline constexpr AbProp receipt_mode_bitmask_enabled =
    AbProp::boolean("receipt_mode_bitmask_enabled", 30084, false);
inline constexpr AbProp web_send_hid_failed_decrypt_in_receipts_enabled =
    AbProp::boolean("web_send_hid_failed_decrypt_in_receipts_enabled", 31113, false);

inline constexpr AbProp all[] = {
    tctoken_duration,
    tctoken_num_buckets,
    tctoken_duration_sender,
    tctoken_num_buckets_sender,
    web_e2e_backfill_expire_time,
    username_contact_display,
    enable_spam_report_iq_with_privacy_token,
    album_v2_sender_enabled,
    lid_one_on_one_migration_enabled,
    profile_pic_privacy_token,
    privacy_token_sending_on_all_1_on_1_messages,
    privacy_token_sending_on_group_create,
    privacy_token_sending_on_group_participant_add,
    lid_trusted_token_issue_to_lid,
    privacy_token_only_check_lid,
    enable_peer_snapshot_recovery,
    enable_calling_phone_number_privacy,
    snapshot_recovery_max_mutations_count_allowed,
    profile_scraping_privacy_token_in_about_usync,
    aura_pinned_chats_benefit_active,
    rv_nct_token_send_enabled,
    receipt_mode_bitmask_enabled,
    web_send_hid_failed_decrypt_in_receipts_enabled,
};
}  // namespace ab_props

// "1", or "true" or "enabled" in any letter case; nothing else enables a property.
bool ab_prop_text_enabled(std::string_view value);
// An optional single sign and one or more decimal digits that fit in 64 bits; else none.
std::optional<std::int64_t> ab_prop_text_integer(std::string_view value);

// The table the props fetch fills. Lookups hold the read lock for one lookup only; a writer
// holds the write lock, so no lookup sees an entry half written.
class AbProps {
  public:
    bool is_enabled(const AbProp& prop) const;
    std::int64_t get_int(const AbProp& prop) const;
    std::optional<std::string> get_value(const AbProp& prop) const;

    // By the property's name: a name the program does not read is never enabled.
    bool lookup(std::string_view name) const;

    // Stores or replaces the given values and keeps the others.
    void update(std::span<const std::pair<std::uint32_t, std::string>> props);
    // The table becomes exactly the given values.
    void replace(std::span<const std::pair<std::uint32_t, std::string>> props);
    // A fetched answer: a full one replaces every value and marks the table populated, a delta
    // overwrites the values it names.
    void apply(const props::PropsResponse& answer);
    // The same for a fetch made for the login of `generation`: false, and nothing changed, when
    // the table serves another login by now.
    bool apply_for(const props::PropsResponse& answer, std::uint64_t generation);
    std::size_t size() const;
    // Whether a full answer has been applied since the program started.
    bool populated() const;

    // The login the values serve, and whether that login's fetch has filled them: a new login
    // sets its generation and clears the mark.
    void begin_login(std::uint64_t generation);
    void mark_refreshed();
    std::uint64_t generation() const;
    bool refreshed() const;

  private:
    void apply_locked(const props::PropsResponse& answer);  // under the write lock

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::uint32_t, std::string> values_;
    bool populated_ = false;
    std::uint64_t generation_ = 0;
    bool refreshed_ = false;
};

}  // namespace corvana_core
