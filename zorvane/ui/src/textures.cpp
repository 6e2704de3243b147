#include "zorvane_ui/textures.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace zorvane_ui {
namespace {

// Past this many pending patches of one texture, a renderer is better served by one upload of
// their bounding box than by many small ones.
constexpr std::size_t max_pending_regions = 16;

bool pixel_count_matches(const RgbaImage& image) {
    return image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

PixelRect bounding_box(const PixelRect& a, const PixelRect& b) {
    const std::uint32_t left = std::min(a.x, b.x);
    const std::uint32_t top = std::min(a.y, b.y);
    const std::uint32_t right = std::max(a.x + a.width, b.x + b.width);
    const std::uint32_t bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

RgbaImage copy_region(const RgbaImage& image, const PixelRect& region) {
    RgbaImage out{region.width, region.height, {}};
    out.pixels.resize(std::size_t{region.width} * region.height * 4);
    const std::size_t row_bytes = std::size_t{region.width} * 4;
    for (std::uint32_t row = 0; row < region.height; ++row) {
        const std::size_t from = (std::size_t{region.y + row} * image.width + region.x) * 4;
        std::memcpy(out.pixels.data() + row * row_bytes, image.pixels.data() + from, row_bytes);
    }
    return out;
}

struct Texture {
    std::string name;
    // Shared with snapshots and uploads handed out; copied before a patch when anyone else
    // still holds it.
    std::shared_ptr<RgbaImage> image;
    TextureOptions options;
    std::uint64_t version = 1;
    bool delivered = false;    // a renderer received it through `take_delta`
    bool whole_dirty = false;  // the next delta uploads the whole texture
    std::vector<PixelRect> dirty_regions;
    bool regions_merged = false;  // `dirty_regions` is one bounding box that grows
    bool queued = false;          // listed in `Inner::dirty`
};

}  // namespace

std::string_view to_string(TextureError error) {
    switch (error) {
        case TextureError::UnknownTexture:
            return "no such texture";
        case TextureError::PixelCountMismatch:
            return "the pixel buffer does not match the picture's size";
        case TextureError::RegionOutside:
            return "the patch reaches past the texture's edge";
    }
    return "texture error";
}

struct TextureManager::Inner {
    mutable std::shared_mutex mutex;
    std::uint64_t next_id = 1;
    std::unordered_map<std::uint64_t, Texture> textures;
    std::vector<TextureId> dirty;  // in the order of their first change since the last delta
    std::vector<TextureId> freed;
    std::size_t bytes = 0;

    Texture* find(TextureId id) {
        const auto found = textures.find(id.value);
        return found == textures.end() ? nullptr : &found->second;
    }
    const Texture* find(TextureId id) const {
        const auto found = textures.find(id.value);
        return found == textures.end() ? nullptr : &found->second;
    }

    void queue(TextureId id, Texture& texture) {
        if (texture.queued) return;
        texture.queued = true;
        dirty.push_back(id);
    }

    bool free(TextureId id) {
        const auto found = textures.find(id.value);
        if (found == textures.end()) return false;
        bytes -= found->second.image->pixels.size();
        if (found->second.delivered) freed.push_back(id);
        textures.erase(found);
        return true;
    }
};

struct TextureHandle::Owner {
    std::weak_ptr<TextureManager::Inner> manager;
    TextureId id;

    ~Owner() {
        if (auto inner = manager.lock()) {
            std::unique_lock lock(inner->mutex);
            inner->free(id);
        }
    }
};

TextureId TextureHandle::id() const {
    return owner_ ? owner_->id : TextureId{};
}

TextureManager::TextureManager() : inner_(std::make_shared<Inner>()) {}

std::expected<TextureId, TextureError> TextureManager::allocate(std::string name, RgbaImage image,
                                                                TextureOptions options) {
    if (!pixel_count_matches(image)) return std::unexpected(TextureError::PixelCountMismatch);
    auto shared = std::make_shared<RgbaImage>(std::move(image));
    std::unique_lock lock(inner_->mutex);
    const TextureId id{inner_->next_id++};
    inner_->bytes += shared->pixels.size();
    Texture& texture = inner_->textures[id.value];
    texture.name = std::move(name);
    texture.image = std::move(shared);
    texture.options = options;
    texture.whole_dirty = true;
    inner_->queue(id, texture);
    return id;
}

std::expected<void, TextureError> TextureManager::replace(TextureId id, RgbaImage image) {
    if (!pixel_count_matches(image)) return std::unexpected(TextureError::PixelCountMismatch);
    auto shared = std::make_shared<RgbaImage>(std::move(image));
    std::unique_lock lock(inner_->mutex);
    Texture* texture = inner_->find(id);
    if (!texture) return std::unexpected(TextureError::UnknownTexture);
    inner_->bytes = inner_->bytes - texture->image->pixels.size() + shared->pixels.size();
    // The old pixels are released after the lock, in case this was their last holder.
    std::swap(texture->image, shared);
    ++texture->version;
    texture->whole_dirty = true;
    texture->dirty_regions.clear();
    texture->regions_merged = false;
    inner_->queue(id, *texture);
    lock.unlock();
    return {};
}

std::expected<void, TextureError> TextureManager::replace_region(TextureId id, std::uint32_t x,
                                                                 std::uint32_t y,
                                                                 const RgbaImage& patch) {
    if (!pixel_count_matches(patch)) return std::unexpected(TextureError::PixelCountMismatch);
    std::unique_lock lock(inner_->mutex);
    Texture* texture = inner_->find(id);
    if (!texture) return std::unexpected(TextureError::UnknownTexture);
    const RgbaImage& current = *texture->image;
    if (std::uint64_t{x} + patch.width > current.width ||
        std::uint64_t{y} + patch.height > current.height)
        return std::unexpected(TextureError::RegionOutside);
    if (patch.width == 0 || patch.height == 0) return {};

    // Someone (a renderer, a pending upload) may be reading the old pixels.
    if (texture->image.use_count() > 1) texture->image = std::make_shared<RgbaImage>(current);
    RgbaImage& target = *texture->image;
    const std::size_t row_bytes = std::size_t{patch.width} * 4;
    for (std::uint32_t row = 0; row < patch.height; ++row) {
        const std::size_t to = (std::size_t{y + row} * target.width + x) * 4;
        std::memcpy(target.pixels.data() + to, patch.pixels.data() + row * row_bytes, row_bytes);
    }
    ++texture->version;
    if (!texture->whole_dirty) {
        const PixelRect region{x, y, patch.width, patch.height};
        auto& regions = texture->dirty_regions;
        if (texture->regions_merged) {
            regions.front() = bounding_box(regions.front(), region);
        } else if (regions.size() == max_pending_regions) {
            PixelRect box = region;
            for (const auto& r : regions) box = bounding_box(box, r);
            regions.assign(1, box);
            texture->regions_merged = true;  // more patches are likely to follow this frame
        } else {
            regions.push_back(region);
        }
    }
    inner_->queue(id, *texture);
    return {};
}

bool TextureManager::free(TextureId id) {
    std::unique_lock lock(inner_->mutex);
    return inner_->free(id);
}

TextureHandle TextureManager::adopt(TextureId id) const {
    return TextureHandle(
        std::shared_ptr<TextureHandle::Owner>(new TextureHandle::Owner{inner_, id}));
}

std::optional<PixelSize> TextureManager::size(TextureId id) const {
    std::shared_lock lock(inner_->mutex);
    const Texture* texture = inner_->find(id);
    if (!texture) return std::nullopt;
    return PixelSize{texture->image->width, texture->image->height};
}

std::optional<TextureMeta> TextureManager::meta(TextureId id) const {
    std::shared_lock lock(inner_->mutex);
    const Texture* texture = inner_->find(id);
    if (!texture) return std::nullopt;
    return TextureMeta{texture->name,
                       {texture->image->width, texture->image->height},
                       texture->options,
                       texture->version};
}

std::optional<TextureSnapshot> TextureManager::snapshot(TextureId id) const {
    std::shared_lock lock(inner_->mutex);
    const Texture* texture = inner_->find(id);
    if (!texture) return std::nullopt;
    return TextureSnapshot{texture->image, texture->options, texture->version};
}

std::size_t TextureManager::count() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->textures.size();
}

std::size_t TextureManager::byte_size() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->bytes;
}

TexturesDelta TextureManager::take_delta() {
    TexturesDelta delta;
    std::unique_lock lock(inner_->mutex);
    for (const TextureId id : inner_->dirty) {
        Texture* texture = inner_->find(id);
        if (!texture) continue;  // freed since it changed
        if (texture->whole_dirty || !texture->delivered) {
            delta.uploads.push_back({id, std::nullopt, texture->image, texture->options});
        } else {
            for (const auto& region : texture->dirty_regions) {
                delta.uploads.push_back(
                    {id, region,
                     std::make_shared<const RgbaImage>(copy_region(*texture->image, region)),
                     texture->options});
            }
        }
        texture->delivered = true;
        texture->whole_dirty = false;
        texture->dirty_regions.clear();
        texture->regions_merged = false;
        texture->queued = false;
    }
    inner_->dirty.clear();
    delta.freed = std::exchange(inner_->freed, {});
    return delta;
}

}  // namespace zorvane_ui
