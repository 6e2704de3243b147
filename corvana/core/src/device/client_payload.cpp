#include "corvana_core/device/client_payload.hpp"

#include <string>

#include <fmt/format.h>

#include "corvana_core/text.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_core::client_payload {

using corvana_proto::ClientPayload;

namespace {

std::vector<std::uint8_t> big_endian(std::uint32_t value, int bytes) {
    std::vector<std::uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// The user part as a decimal number: one leading "+" allowed, nothing else but digits.
std::optional<std::uint64_t> username(std::string_view user) {
    if (user.starts_with('+')) user.remove_prefix(1);
    if (user.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : user) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

ClientPayload user_agent(const corvana_proto::AppVersion& version, const DeviceProps& props) {
    ClientPayload payload;
    auto& agent = payload.user_agent.emplace();
    agent.platform = static_cast<corvana_proto::AgentPlatform>(props.platform);
    agent.app_version = version;
    agent.code_3 = "000";
    agent.code_4 = "000";
    agent.version_text = props.os_version;
    agent.vendor_text = props.manufacturer;
    agent.device_text = props.device;
    agent.build_text = props.os_version;
    agent.extra_text = props.phone_id;
    agent.option_10 = corvana_proto::UserAgent::Option10::OPTION_10_0;
    agent.locale_language = props.locale_language;
    agent.locale_country = props.locale_country;
    if (props.send_web_info)
        payload.client_info.emplace().option_4 = corvana_proto::ClientInfo::Option4::OPTION_4_0;
    payload.option_12 = ClientPayload::Option12::OPTION_12_1;
    payload.option_13 = ClientPayload::Option13::OPTION_13_1;
    return payload;
}

ClientPayload build(const Device& device) {
    corvana_proto::AppVersion version;
    version.primary = device.app_version_primary;
    version.secondary = device.app_version_secondary;
    version.tertiary = device.app_version_tertiary;
    ClientPayload payload = user_agent(version, device.device_props);

    if (!device.pn) {
        const auto& v = *payload.user_agent->app_version;
        const std::string version_text = fmt::format("{}.{}.{}", v.primary.value_or(0),
                                                     v.secondary.value_or(0), v.tertiary.value_or(0));
        corvana_signal::crypto::Md5State md5;
        corvana_signal::crypto::md5_update(md5, corvana_core::text::bytes_of(version_text));
        const auto build_hash = corvana_signal::crypto::md5_finalize(md5);
        auto props = corvana_proto::DeviceProps::encode_to_vec(*device.companion_props);
        if (!props) corvana_runtime::fatal("companion properties could not be encoded");

        auto& registration = payload.registration_data.emplace();
        registration.registration_id = big_endian(device.registration_id, 4);
        registration.key_type = std::vector<std::uint8_t>{0x05};
        const auto& identity = device.identity_key.public_key.bytes();
        registration.identity_key = std::vector<std::uint8_t>(identity.begin(), identity.end());
        registration.signed_pre_key_id = big_endian(device.signed_pre_key_id, 3);
        const auto& signed_key = device.signed_pre_key.public_key.bytes();
        registration.signed_pre_key = std::vector<std::uint8_t>(signed_key.begin(), signed_key.end());
        registration.signed_pre_key_signature = std::vector<std::uint8_t>(
            device.signed_pre_key_signature.begin(), device.signed_pre_key_signature.end());
        registration.build_hash = std::vector<std::uint8_t>(build_hash.begin(), build_hash.end());
        registration.device_props = std::move(*props);
        if (!device.push_name.empty()) payload.push_name = device.push_name;
        payload.flag_3 = false;   // passive
        payload.flag_33 = false;  // pull
        return payload;
    }

    payload.user_number = username(device.pn->user);
    payload.device = device.pn->device;
    payload.flag_3 = device.device_props.passive;
    payload.flag_33 = true;
    payload.flag_41 = false;
    // The counter saturates below 2^31, so it always fits the signed field.
    payload.counter_24 = static_cast<std::int32_t>(std::min<std::uint32_t>(device.login_counter, 2147483647));
    return payload;
}

}  // namespace corvana_core::client_payload
