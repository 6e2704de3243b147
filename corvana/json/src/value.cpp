#include "corvana_json/value.hpp"

namespace corvana_json {

Value Value::array() {
    return array(std::vector<Value>());
}

Value Value::object() {
    return object(std::vector<Member>());
}

Value Value::array(std::vector<Value> items) {
    Value v;
    v.data_ = Array{std::move(items), {}};
    return v;
}

Value Value::object(std::vector<Member> members) {
    Value v;
    v.data_ = Object{std::move(members), {}};
    return v;
}

std::optional<bool> Value::boolean() const {
    if (const bool* b = std::get_if<bool>(&data_)) return *b;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::unsigned_integer() const {
    if (const auto* n = std::get_if<std::uint64_t>(&data_)) return *n;
    return std::nullopt;
}

std::optional<std::int64_t> Value::signed_integer() const {
    if (const auto* n = std::get_if<std::int64_t>(&data_)) return *n;
    if (const auto* n = std::get_if<std::uint64_t>(&data_);
        n && *n <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(*n);
    return std::nullopt;
}

std::optional<double> Value::number() const {
    if (const auto* n = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*n);
    if (const auto* n = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*n);
    if (const auto* d = std::get_if<double>(&data_)) return *d;
    return std::nullopt;
}

const std::string* Value::string() const {
    return std::get_if<std::string>(&data_);
}

std::span<const Value> Value::items() const {
    if (const auto* a = std::get_if<Array>(&data_)) return a->items;
    return {};
}

std::span<const Member> Value::members() const {
    if (const auto* o = std::get_if<Object>(&data_)) return o->members;
    return {};
}

const Value* Value::find(std::string_view key) const {
    const auto members = this->members();
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

const Value* Value::find_path(std::initializer_list<std::string_view> path) const {
    const Value* v = this;
    for (const auto key : path) {
        v = v->find(key);
        if (!v) return nullptr;
    }
    return v;
}

Value& Value::push_back(Value item) {
    auto& items = std::get<Array>(data_).items;
    items.push_back(std::move(item));
    return items.back();
}

Value& Value::insert(std::string key, Value value, Position key_position) {
    auto& members = std::get<Object>(data_).members;
    members.push_back(Member{std::move(key), std::move(value), key_position});
    return members.back().value;
}

Position Value::end() const {
    if (const auto* a = std::get_if<Array>(&data_)) return a->end;
    if (const auto* o = std::get_if<Object>(&data_)) return o->end;
    return position_;
}

void Value::set_end(Position p) {
    if (auto* a = std::get_if<Array>(&data_)) a->end = p;
    if (auto* o = std::get_if<Object>(&data_)) o->end = p;
}

bool operator==(const Value& a, const Value& b) {
    if (a.data_.index() != b.data_.index()) return false;
    switch (a.kind()) {
        case Value::Kind::Null:
            return true;
        case Value::Kind::Bool:
            return std::get<bool>(a.data_) == std::get<bool>(b.data_);
        case Value::Kind::Negative:
            return std::get<std::int64_t>(a.data_) == std::get<std::int64_t>(b.data_);
        case Value::Kind::Unsigned:
            return std::get<std::uint64_t>(a.data_) == std::get<std::uint64_t>(b.data_);
        case Value::Kind::Float:
            return std::get<double>(a.data_) == std::get<double>(b.data_);
        case Value::Kind::String:
            return std::get<std::string>(a.data_) == std::get<std::string>(b.data_);
        case Value::Kind::Array:
            return std::get<Value::Array>(a.data_).items == std::get<Value::Array>(b.data_).items;
        case Value::Kind::Object:
            return std::get<Value::Object>(a.data_).members ==
                   std::get<Value::Object>(b.data_).members;
    }
    return false;
}

}  // namespace corvana_json
