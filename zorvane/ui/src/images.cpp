#include "zorvane_ui/images.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "qt/image_decode.hpp"

namespace zorvane_ui {
namespace {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using std::chrono::nanoseconds;

// Animations that ask for (almost) no delay were made for viewers that slow them to ten frames a
// second; played as written they would race.
constexpr auto shortest_frame_delay = std::chrono::milliseconds(20);
constexpr auto stand_in_frame_delay = std::chrono::milliseconds(100);

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
// Keyed by address and looked up with a string_view, so a frame's loads allocate nothing.
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

struct PictureFrame {
    TextureId texture;
    nanoseconds delay{0};
};

struct Picture {
    std::vector<PictureFrame> frames;
    PixelSize size;
    nanoseconds loop{0};
    std::size_t bytes = 0;
};

struct Waiting {};
using SlotState = std::variant<Waiting, Picture, std::string>;

// One picture of an address at one size hint.
struct Slot {
    SizeHint hint;
    std::uint64_t token = 0;  // names the decode that fills it
    SlotState state;
};

enum class HintUse : std::uint8_t {
    Unknown,  // the first decode has not told yet
    Ignored,  // one picture for every hint: raster pictures, failures, loaders' own pictures
    PerHint,  // drawn anew per hint: vector pictures
};

struct Entry {
    HintUse hint_use = HintUse::Unknown;
    std::vector<Slot> slots;  // never empty
};

using Source = std::variant<Bytes, std::string /* file path */>;

struct Job {
    std::string uri;
    SizeHint hint;
    std::uint64_t token = 0;
    Source source;
};

struct Registration {
    std::string id;
    std::string prefix;
    std::shared_ptr<PictureLoader> loader;
};
using Registrations = std::vector<Registration>;

class FunctionLoader final : public PictureLoader {
  public:
    explicit FunctionLoader(LoaderFunction function) : function_(std::move(function)) {}
    LoaderAnswer load(std::string_view uri, const SizeHint& hint) override {
        return function_ ? function_(uri, hint) : LoaderAnswer{loader_answer::NotMine{}};
    }

  private:
    LoaderFunction function_;
};

ImagePoll poll_picture(const Picture& picture, double time) {
    if (picture.frames.size() == 1)
        return image_poll::Ready{picture.frames.front().texture, picture.size, std::nullopt};
    const double seconds = std::isfinite(time) && time > 0.0 ? time : 0.0;
    const double loop_seconds = std::chrono::duration<double>(picture.loop).count();
    auto left = std::chrono::duration_cast<nanoseconds>(
        std::chrono::duration<double>(std::fmod(seconds, loop_seconds)));
    if (left >= picture.loop || left < nanoseconds::zero()) left = nanoseconds::zero();
    for (const PictureFrame& frame : picture.frames) {
        if (left < frame.delay)
            return image_poll::Ready{frame.texture, picture.size, frame.delay - left};
        left -= frame.delay;
    }
    const PictureFrame& last = picture.frames.back();
    return image_poll::Ready{last.texture, picture.size, last.delay};
}

ImagePoll poll_slot(const Slot& slot, double time) {
    if (const auto* picture = std::get_if<Picture>(&slot.state))
        return poll_picture(*picture, time);
    if (const auto* error = std::get_if<std::string>(&slot.state))
        return image_poll::Failed{*error};
    return image_poll::Pending{};
}

void collect_textures(const Entry& entry, std::vector<TextureId>& out) {
    for (const Slot& slot : entry.slots)
        if (const auto* picture = std::get_if<Picture>(&slot.state))
            for (const PictureFrame& frame : picture->frames) out.push_back(frame.texture);
}

bool has_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    // One letter before the colon would be a drive, not a scheme.
    if (colon == std::string_view::npos || colon < 2) return false;
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(uri.front())) return false;
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The file an address names, when it names one on this machine.
std::optional<std::string> file_path_of(std::string_view uri) {
    constexpr std::string_view file_scheme = "file://";
    if (uri.starts_with(file_scheme)) {
        std::string_view rest = uri.substr(file_scheme.size());
        if (rest.starts_with("localhost/"))
            rest.remove_prefix(std::string_view("localhost").size());
        if (!rest.starts_with('/')) return std::nullopt;  // a file on another host
        return percent_decoded(rest);
    }
    if (uri.empty() || has_scheme(uri)) return std::nullopt;
    return std::string(uri);
}

std::expected<Bytes, std::string> read_file(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::unexpected("could not read " + path + ": " + error.message());
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size)))
        return std::unexpected("could not read " + path);
    return bytes;
}

std::string texture_name(std::string_view uri, std::size_t frame, std::size_t frames) {
    if (frames <= 1) return std::string(uri);
    return fmt::format("{}#{}", uri, frame);
}

}  // namespace

struct ImageLoader::Impl {
    TextureManager textures;
    ImageLoaderOptions options;

    mutable std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<Job> queue;
    TextMap<Entry> entries;
    TextMap<Bytes> included;
    // Replaced, never changed in place, so a load can walk it without the lock.
    std::shared_ptr<const Registrations> loaders = std::make_shared<const Registrations>();
    std::shared_ptr<const std::function<void(std::string_view)>> callback;
    std::uint64_t next_token = 1;
    std::vector<std::jthread> workers;  // started with the first decode

    Impl(TextureManager textures, ImageLoaderOptions options)
        : textures(std::move(textures)), options(options) {}

    // --- under `mutex` ---

    // What is known of the address at this hint; nothing when it must be looked up.
    std::optional<ImagePoll> poll_known(std::string_view uri, const SizeHint& hint,
                                        double time) const {
        const auto found = entries.find(uri);
        if (found == entries.end()) return std::nullopt;
        const Entry& entry = found->second;
        if (entry.hint_use == HintUse::Ignored) return poll_slot(entry.slots.front(), time);
        for (const Slot& slot : entry.slots)
            if (slot.hint == hint) return poll_slot(slot, time);
        // Whether another hint needs a decode of its own is known after the first one.
        if (entry.hint_use == HintUse::Unknown) return image_poll::Pending{};
        return std::nullopt;
    }

    Slot& add_slot(std::string_view uri, const SizeHint& hint, SlotState state) {
        auto found = entries.find(uri);
        if (found == entries.end()) found = entries.emplace(std::string(uri), Entry{}).first;
        Entry& entry = found->second;
        entry.slots.push_back({hint, next_token++, std::move(state)});
        return entry.slots.back();
    }

    Slot* find_slot(std::string_view uri, std::uint64_t token, Entry** owner = nullptr) {
        const auto found = entries.find(uri);
        if (found == entries.end()) return nullptr;
        for (Slot& slot : found->second.slots) {
            if (slot.token != token) continue;
            if (owner) *owner = &found->second;
            return &slot;
        }
        return nullptr;
    }

    // Takes the address's entry out; its textures are for the caller to free after the lock.
    void drop_entry(std::string_view uri, std::vector<TextureId>& textures_out) {
        const auto found = entries.find(uri);
        if (found == entries.end()) return;
        collect_textures(found->second, textures_out);
        entries.erase(found);
    }

    // False when no decoding thread could be started.
    bool ensure_workers(std::string& error) {
        if (!workers.empty()) return true;
        const unsigned count = std::max(options.worker_threads, 1u);
        for (unsigned i = 0; i < count; ++i) {
            try {
                workers.emplace_back([this](std::stop_token stop) { run(stop); });
            } catch (const std::system_error& e) {
                error = std::string("could not start a decoding thread: ") + e.what();
                break;
            }
        }
        return !workers.empty();
    }

    // --- entry points that take `mutex` ---

    ImagePoll start_decode(std::string_view uri, const SizeHint& hint, double time, Source source) {
        std::unique_lock lock(mutex);
        if (auto known = poll_known(uri, hint, time)) return *known;  // another thread was first
        Slot& slot = add_slot(uri, hint, Waiting{});
        std::string error;
        if (!ensure_workers(error)) {
            slot.state = error;
            entries.find(uri)->second.hint_use = HintUse::Ignored;
            return image_poll::Failed{std::move(error)};
        }
        queue.push_back({std::string(uri), hint, slot.token, std::move(source)});
        lock.unlock();
        wake.notify_one();
        return image_poll::Pending{};
    }

    ImagePoll settle_failure(std::string_view uri, const SizeHint& hint, double time,
                             std::string error) {
        std::lock_guard lock(mutex);
        if (auto known = poll_known(uri, hint, time)) return *known;
        const bool fresh = !entries.contains(uri);
        add_slot(uri, hint, error);
        if (fresh) entries.find(uri)->second.hint_use = HintUse::Ignored;
        return image_poll::Failed{std::move(error)};
    }

    ImagePoll settle_picture(std::string_view uri, const SizeHint& hint, double time,
                             RgbaImage image) {
        image = qt::fit_to_side(std::move(image), options.max_texture_side);
        const PixelSize size{image.width, image.height};
        const std::size_t bytes = image.pixels.size();
        const auto texture =
            textures.allocate(std::string(uri), std::move(image), options.texture_options);
        if (!texture)
            return settle_failure(uri, hint, time, std::string(to_string(texture.error())));
        std::unique_lock lock(mutex);
        if (auto known = poll_known(uri, hint, time)) {
            lock.unlock();
            textures.free(*texture);
            return *known;
        }
        const bool fresh = !entries.contains(uri);
        Picture picture{{{*texture, nanoseconds::zero()}}, size, nanoseconds::zero(), bytes};
        add_slot(uri, hint, std::move(picture));
        if (fresh) entries.find(uri)->second.hint_use = HintUse::Ignored;
        return image_poll::Ready{*texture, size, std::nullopt};
    }

    void run(std::stop_token stop) {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex);
                if (!wake.wait(lock, stop, [&] { return !queue.empty(); })) return;
                job = std::move(queue.front());
                queue.pop_front();
                if (!find_slot(job.uri, job.token)) continue;  // forgotten while queued
            }
            decode(job);
        }
    }

    void decode(Job& job) {
        SlotState state;
        bool drawn_for_hint = false;
        std::vector<TextureId> made;

        Bytes bytes;
        if (auto* included_bytes = std::get_if<Bytes>(&job.source)) {
            bytes = *included_bytes;
        } else if (auto read = read_file(std::get<std::string>(job.source))) {
            bytes = std::move(*read);
        } else {
            state = std::move(read.error());
        }

        if (bytes) {
            const qt::DecodeLimits limits{options.max_texture_side, options.max_animation_frames};
            auto decoded = qt::decode_picture(*bytes, job.uri, job.hint, limits);
            if (!decoded) {
                state = "could not decode the picture: " + decoded.error();
            } else {
                drawn_for_hint = decoded->drawn_for_hint;
                state = upload(job.uri, std::move(decoded->frames), made);
            }
        }

        std::shared_ptr<const std::function<void(std::string_view)>> notify;
        {
            std::unique_lock lock(mutex);
            Entry* entry = nullptr;
            Slot* slot = find_slot(job.uri, job.token, &entry);
            if (!slot) {
                lock.unlock();
                for (const TextureId id : made) textures.free(id);
                return;
            }
            if (entry->hint_use == HintUse::Unknown) {
                const bool ready = std::holds_alternative<Picture>(state);
                entry->hint_use = ready && drawn_for_hint ? HintUse::PerHint : HintUse::Ignored;
            }
            slot->state = std::move(state);
            notify = callback;
        }
        if (notify && *notify) (*notify)(job.uri);
    }

    SlotState upload(std::string_view uri, std::vector<qt::DecodedFrame> frames,
                     std::vector<TextureId>& made) {
        Picture picture;
        picture.size = {frames.front().image.width, frames.front().image.height};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto& frame = frames[i];
            nanoseconds delay = frame.delay;
            if (delay < shortest_frame_delay) delay = stand_in_frame_delay;
            picture.bytes += frame.image.pixels.size();
            const auto id = textures.allocate(texture_name(uri, i, frames.size()),
                                              std::move(frame.image), options.texture_options);
            if (!id) {
                for (const TextureId made_id : made) textures.free(made_id);
                made.clear();
                return std::string(to_string(id.error()));
            }
            made.push_back(*id);
            picture.frames.push_back({*id, delay});
            picture.loop += delay;
        }
        return picture;
    }
};

ImageLoader::ImageLoader(TextureManager textures, ImageLoaderOptions options)
    : impl_(std::make_shared<Impl>(std::move(textures), options)) {}

ImageLoader::~ImageLoader() {
    std::vector<std::jthread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        workers = std::move(impl_->workers);
        impl_->queue.clear();
    }
    workers.clear();  // asks each to stop and waits for the decode it is in

    std::vector<TextureId> freed;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& [uri, entry] : impl_->entries) collect_textures(entry, freed);
        impl_->entries.clear();
    }
    for (const TextureId id : freed) impl_->textures.free(id);
}

ImagePoll ImageLoader::load(std::string_view uri, const SizeHint& hint, double time) {
    Impl& s = *impl_;
    Bytes included;
    std::shared_ptr<const Registrations> loaders;
    {
        std::lock_guard lock(s.mutex);
        if (auto known = s.poll_known(uri, hint, time)) return *known;
        if (const auto found = s.included.find(uri); found != s.included.end())
            included = found->second;
        else
            loaders = s.loaders;
    }
    if (included) return s.start_decode(uri, hint, time, included);

    for (const Registration& registration : *loaders) {
        if (!uri.starts_with(registration.prefix)) continue;
        LoaderAnswer answer = registration.loader->load(uri, hint);
        if (std::holds_alternative<loader_answer::NotMine>(answer)) continue;
        if (std::holds_alternative<loader_answer::Pending>(answer)) return image_poll::Pending{};
        if (auto* bytes = std::get_if<loader_answer::Bytes>(&answer)) {
            if (!bytes->bytes || bytes->bytes->empty())
                return s.settle_failure(uri, hint, time, "the picture is empty");
            return s.start_decode(uri, hint, time, std::move(bytes->bytes));
        }
        if (auto* picture = std::get_if<loader_answer::Picture>(&answer))
            return s.settle_picture(uri, hint, time, std::move(picture->image));
        return s.settle_failure(uri, hint, time,
                                std::move(std::get<loader_answer::Failed>(answer).error));
    }

    if (auto path = file_path_of(uri)) return s.start_decode(uri, hint, time, std::move(*path));
    return s.settle_failure(uri, hint, time, "no loader can open " + std::string(uri));
}

void ImageLoader::include_bytes(std::string uri, std::vector<std::uint8_t> bytes) {
    include_bytes(std::move(uri),
                  std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

void ImageLoader::include_bytes(std::string uri, Bytes bytes) {
    if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
    std::vector<TextureId> freed;
    {
        std::lock_guard lock(impl_->mutex);
        const auto found = impl_->included.find(uri);
        if (found != impl_->included.end() && (found->second == bytes || *found->second == *bytes))
            return;
        // The picture decoded before (or the failure for bytes that were missing) is stale now.
        impl_->drop_entry(uri, freed);
        impl_->included.insert_or_assign(std::move(uri), std::move(bytes));
    }
    for (const TextureId id : freed) impl_->textures.free(id);
}

bool ImageLoader::has_bytes(std::string_view uri) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->included.contains(uri);
}

void ImageLoader::remove_bytes(std::string_view uri) {
    std::vector<TextureId> freed;
    {
        std::lock_guard lock(impl_->mutex);
        const auto found = impl_->included.find(uri);
        if (found == impl_->included.end()) return;
        impl_->included.erase(found);
        impl_->drop_entry(uri, freed);
    }
    for (const TextureId id : freed) impl_->textures.free(id);
}

bool ImageLoader::add_loader(std::string id, std::shared_ptr<PictureLoader> loader,
                             std::string prefix) {
    if (!loader) return false;
    std::lock_guard lock(impl_->mutex);
    const Registrations& current = *impl_->loaders;
    if (std::any_of(current.begin(), current.end(), [&](const auto& r) { return r.id == id; }))
        return false;
    auto next = std::make_shared<Registrations>(current);
    next->push_back({std::move(id), std::move(prefix), std::move(loader)});
    impl_->loaders = std::move(next);
    return true;
}

bool ImageLoader::add_loader(std::string id, LoaderFunction loader, std::string prefix) {
    return add_loader(std::move(id), std::make_shared<FunctionLoader>(std::move(loader)),
                      std::move(prefix));
}

bool ImageLoader::has_loader(std::string_view id) const {
    std::lock_guard lock(impl_->mutex);
    const Registrations& current = *impl_->loaders;
    return std::any_of(current.begin(), current.end(), [&](const auto& r) { return r.id == id; });
}

void ImageLoader::forget(std::string_view uri) {
    std::vector<TextureId> freed;
    std::shared_ptr<const Registrations> loaders;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->drop_entry(uri, freed);
        loaders = impl_->loaders;
    }
    for (const TextureId id : freed) impl_->textures.free(id);
    for (const Registration& registration : *loaders)
        if (uri.starts_with(registration.prefix)) registration.loader->forget(uri);
}

void ImageLoader::forget_all() {
    TextMap<Entry> entries;
    std::shared_ptr<const Registrations> loaders;
    {
        std::lock_guard lock(impl_->mutex);
        entries.swap(impl_->entries);
        impl_->queue.clear();
        loaders = impl_->loaders;
    }
    std::vector<TextureId> freed;
    for (const auto& [uri, entry] : entries) collect_textures(entry, freed);
    for (const TextureId id : freed) impl_->textures.free(id);
    for (const Registration& registration : *loaders) registration.loader->forget_all();
}

void ImageLoader::set_ready_callback(std::function<void(std::string_view uri)> callback) {
    auto shared =
        callback
            ? std::make_shared<const std::function<void(std::string_view)>>(std::move(callback))
            : nullptr;
    std::lock_guard lock(impl_->mutex);
    impl_->callback = std::move(shared);
}

bool ImageLoader::has_pending() const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [uri, entry] : impl_->entries)
        for (const Slot& slot : entry.slots)
            if (std::holds_alternative<Waiting>(slot.state)) return true;
    return false;
}

std::size_t ImageLoader::byte_size() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t total = 0;
    for (const auto& [uri, entry] : impl_->entries)
        for (const Slot& slot : entry.slots)
            if (const auto* picture = std::get_if<Picture>(&slot.state)) total += picture->bytes;
    for (const auto& [uri, bytes] : impl_->included) total += bytes->size();
    return total;
}

}  // namespace zorvane_ui
