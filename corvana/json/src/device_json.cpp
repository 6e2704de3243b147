#include "corvana_json/device_json.hpp"

namespace corvana_json {

namespace {

constexpr auto device_info_form =
    record_form<DeviceInfo>("DeviceInfoDe", field("device_id", &DeviceInfo::device_id),
                            field("key_index", &DeviceInfo::key_index, Need::Optional),
                            field("is_hosted", &DeviceInfo::is_hosted, Need::Default));

constexpr auto device_list_form = record_form<DeviceListRecord>(
    "DeviceListRecordDe", field("user", &DeviceListRecord::user),
    field("devices", &DeviceListRecord::devices), field("timestamp", &DeviceListRecord::timestamp),
    field("phash", &DeviceListRecord::phash, Need::Optional),
    field("raw_id", &DeviceListRecord::raw_id, Need::Default).omit_when_absent());

}  // namespace

std::expected<DeviceInfo, Error> Codec<DeviceInfo>::read(const Value& v) const {
    return device_info_form.read(v);
}

void Codec<DeviceInfo>::write(Writer& w, const DeviceInfo& d) const {
    device_info_form.write(w, d);
}

std::expected<DeviceListRecord, Error> Codec<DeviceListRecord>::read(const Value& v) const {
    return device_list_form.read(v);
}

void Codec<DeviceListRecord>::write(Writer& w, const DeviceListRecord& r) const {
    device_list_form.write(w, r);
}

namespace device_json {

std::string write(std::span<const DeviceInfo> devices) {
    Writer w;
    w.begin_array();
    for (const DeviceInfo& d : devices) device_info_form.write(w, d);
    w.end_array();
    return w.take();
}

std::expected<std::vector<DeviceInfo>, Error> read(std::string_view text) {
    return read_text(text, List<Codec<DeviceInfo>>{});
}

}  // namespace device_json

namespace device_list_json {

std::string write(const DeviceListRecord& record) {
    return write_text(record, device_list_form);
}

std::expected<DeviceListRecord, Error> read(std::string_view text) {
    return read_text(text, device_list_form);
}

}  // namespace device_list_json

}  // namespace corvana_json
