#pragma once

// The persisted GraphQL operations the client uses. The ids are the service's; they change only
// when the service renews its operations.

#include <array>
#include <cstddef>
#include <string_view>

namespace corvana_core::iq::mex_operations {

struct MexOperation {
    std::string_view name;
    std::string_view doc_id;
    std::array<std::string_view, 7> variables{};  // in the order they are written
    std::size_t variable_count = 0;
    std::string_view data_member;  // the member of "data" the caller reads
};

inline constexpr MexOperation fetch_newsletter{
    "RvWebMexFetchNewsletterJobQuery", "27456920720571478",
    {"fetch_creation_time", "fetch_full_image", "fetch_pinned_messages", "fetch_status_metadata",
     "fetch_viewer_metadata", "fetch_wamo_sub", "input"},
    7, "xwa2_newsletter"};
inline constexpr MexOperation fetch_all_newsletters_metadata{
    "RvWebMexFetchAllNewslettersMetadataJobQuery", "25399611239711790",
    {"fetch_status_metadata", "fetch_wamo_sub"}, 2, "xwa2_newsletter_subscribed"};
inline constexpr MexOperation join_newsletter{
    "RvWebMexJoinNewsletterJobMutation", "24404358912487870", {"newsletter_id"}, 1, "xwa2_newsletter_join_v2"};
inline constexpr MexOperation leave_newsletter{
    "RvWebMexLeaveNewsletterJobMutation", "5181552836980736", {"newsletter_id"}, 1, "xwa2_newsletter_leave_v2"};
inline constexpr MexOperation update_newsletter_user_setting{
    "RvWebMexUpdateNewsletterUserSettingJobMutation", "31938993655691868", {"input"}, 1,
    "xwa2_newsletter_update_user_setting"};
inline constexpr MexOperation fetch_all_subgroups{
    "RvWebMexFetchAllSubgroupsJobQuery", "9935467776504344", {"group_id", "query_context", "sub_group_hint_id"}, 3,
    "xwa2_group_query_by_id"};

inline constexpr std::array<const MexOperation*, 6> all{
    &fetch_newsletter, &fetch_all_newsletters_metadata, &join_newsletter,
    &leave_newsletter, &update_newsletter_user_setting, &fetch_all_subgroups};

}  // namespace corvana_core::iq::mex_operations
