// nlohmann-json serves only as the tokenizer here: it keeps the last of repeated keys, skips a
// byte order mark, has no depth limit and no positions. The tree, the depth count and the
// places come from this file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvana_json/value.hpp"

namespace corvana_json {

namespace {

constexpr int max_depth = 127;

// What the counting iterators share: the line of the next byte and where the last consumed
// byte stood.
struct Cursor {
    const char* line_start;
    const char* prev_line_start;
    std::uint32_t line = 1;
    const char* last = nullptr;  // the last byte the tokenizer consumed

    // The place of a consumed byte; only the current and the previous line are known.
    Position place(const char* byte) const {
        if (byte == nullptr) return {1, 0};
        if (byte >= line_start) return {line, static_cast<std::uint32_t>(byte - line_start + 1)};
        return {line - 1, static_cast<std::uint32_t>(byte - prev_line_start + 1)};
    }
};

// The tokenizer's input: a byte pointer that counts lines as the tokenizer consumes bytes.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}

    // The tokenizer takes a NUL byte for the end of the text and would let it and whatever
    // follows pass unseen; it gets another control character, refused wherever it stands.
    const char& operator*() const { return *p_ == '\0' ? stand_in_for_nul : *p_; }
    CountingIterator& operator++() {
        if (*p_ == '\n') {
            ++cursor_->line;
            cursor_->prev_line_start = cursor_->line_start;
            cursor_->line_start = p_ + 1;
        }
        cursor_->last = p_;
        ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.p_ == b.p_;
    }

  private:
    static constexpr char stand_in_for_nul = '\x01';
    const char* p_;
    Cursor* cursor_;
};

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The tokenizer's own message without its prefix and without the bytes it last read, which
// may be anything.
std::string syntax_message(const nlohmann::detail::exception& e) {
    constexpr int number_overflow = 406;
    if (e.id == number_overflow) return "number out of range";
    std::string text = e.what();
    if (auto dash = text.find(" - "); dash != std::string::npos)
        text.erase(0, dash + 3);
    else if (auto bracket = text.find("] "); bracket != std::string::npos)
        text.erase(0, bracket + 2);
    if (auto last = text.find("; last read: '"); last != std::string::npos) {
        auto expected = text.find("'; expected ", last);
        text.erase(last, expected == std::string::npos ? std::string::npos : expected + 1 - last);
    }
    return text;
}

class TreeBuilder {
  public:
    using json = nlohmann::json;

    explicit TreeBuilder(Cursor& cursor) : cursor_(cursor) {}

    bool null() { return add(Value(), here()); }
    bool boolean(bool b) { return add(Value(b), here()); }
    bool number_integer(json::number_integer_t n) { return add(Value(n), number_end()); }
    bool number_unsigned(json::number_unsigned_t n) { return add(Value(n), number_end()); }
    bool number_float(json::number_float_t d, const std::string&) {
        if (!std::isfinite(d)) return fail(Error::Syntax{"number out of range"}, number_end());
        return add(Value(d), number_end());
    }
    bool string(std::string& s) { return add(Value(std::move(s)), here()); }
    bool binary(json::binary_t&) { return fail(Error::Syntax{"unexpected binary value"}, here()); }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool key(std::string& k) {
        open_.back().key = std::move(k);
        open_.back().key_position = here();
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (have_root_)
            error_ = Error{Error::TrailingCharacters{}, here()};
        else
            error_ = Error{Error::Syntax{syntax_message(e)}, here()};
        return false;
    }

    std::expected<Value, Error> finish(bool accepted) {
        if (error_) return std::unexpected(std::move(*error_));
        if (!accepted || !have_root_)
            return std::unexpected(Error{Error::Syntax{"unexpected end of input"}, here()});
        return std::move(root_);
    }

  private:
    struct Open {
        Value container;
        std::string key;  // the key of the member being read, in an object
        Position key_position;
    };

    Position here() const { return cursor_.place(cursor_.last); }
    // The tokenizer reads one byte past a number unless the text ends there.
    Position number_end() const {
        const char* last = cursor_.last;
        return cursor_.place(is_number_byte(*last) ? last : last - 1);
    }

    bool fail(Error::Kind kind, Position at) {
        error_ = Error{std::move(kind), at};
        return false;
    }

    bool add(Value v, Position at) {
        v.set_position(at);
        if (open_.empty()) {
            root_ = std::move(v);
            have_root_ = true;
            return true;
        }
        Open& top = open_.back();
        if (top.container.is_array())
            top.container.push_back(std::move(v));
        else
            top.container.insert(std::move(top.key), std::move(v), top.key_position);
        return true;
    }

    bool open(Value container) {
        const Position at = here();
        if (open_.size() >= max_depth) return fail(Error::RecursionLimit{}, at);
        container.set_position(at);
        open_.push_back(Open{std::move(container), {}, {}});
        return true;
    }

    bool close() {
        Value done = std::move(open_.back().container);
        open_.pop_back();
        done.set_end(here());
        const Position at = done.position();
        return add(std::move(done), at);
    }

    Cursor& cursor_;
    std::vector<Open> open_;
    Value root_;
    bool have_root_ = false;
    std::optional<Error> error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
    // The tokenizer would skip a byte order mark silently.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(
            Error{Error::Syntax{"a byte order mark is not allowed"}, Position{1, 1}});
    Cursor cursor{text.data(), text.data()};
    TreeBuilder builder(cursor);
    const char* begin = text.data();
    const bool accepted = nlohmann::json::sax_parse(
        CountingIterator(begin, &cursor), CountingIterator(begin + text.size(), &cursor), &builder,
        nlohmann::json::input_format_t::json, /*strict=*/true);
    auto parsed = builder.finish(accepted);
    // Say what the byte really was when the refusal stands at a NUL.
    if (!parsed && std::holds_alternative<Error::Syntax>(parsed.error().kind)) {
        if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
            const std::string_view before = text.substr(0, nul);
            const auto line_start = before.rfind('\n');
            const Position at{
                static_cast<std::uint32_t>(1 + std::count(before.begin(), before.end(), '\n')),
                static_cast<std::uint32_t>(line_start == std::string_view::npos ? nul + 1
                                                                                : nul - line_start)};
            if (parsed.error().position == at)
                std::get<Error::Syntax>(parsed.error().kind).message = "unexpected NUL byte";
        }
    }
    return parsed;
}

}  // namespace corvana_json
