#include "zorvane_ui/fonts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fonts/embedded_fonts.hpp"
#include "qt/text_layout.hpp"

namespace zorvane_ui {
namespace {

// The first four bytes of the font files the text engine reads: TrueType outlines, CFF outlines,
// old Apple TrueType and font collections.
bool is_font_file(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::array<std::uint8_t, 4>, 4> tags{{
        {0x00, 0x01, 0x00, 0x00},
        {'O', 'T', 'T', 'O'},
        {'t', 'r', 'u', 'e'},
        {'t', 't', 'c', 'f'},
    }};
    if (bytes.size() < 4) return false;
    return std::any_of(tags.begin(), tags.end(),
                       [&](const auto& tag) { return std::memcmp(bytes.data(), tag.data(), 4) == 0; });
}

// How many fonts the file holds: a collection says, any other file is one font.
std::uint32_t face_count(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "ttcf", 4) != 0) return 1;
    return (std::uint32_t{bytes[8]} << 24) | (std::uint32_t{bytes[9]} << 16) |
           (std::uint32_t{bytes[10]} << 8) | bytes[11];
}

std::expected<void, FontError> validate(const FontDefinitions& definitions) {
    for (const auto& [name, data] : definitions.font_data) {
        if (data.bytes.empty()) return std::unexpected(FontError{FontError::EmptyFontData{name}});
        if (!is_font_file(data.bytes))
            return std::unexpected(FontError{FontError::UnknownFontFormat{name}});
        if (data.index >= face_count(data.bytes))
            return std::unexpected(FontError{FontError::NoSuchFace{name, data.index}});
    }
    for (const auto& [family, fonts] : definitions.families) {
        for (const auto& font : fonts) {
            if (!definitions.font_data.contains(font))
                return std::unexpected(FontError{FontError::UnknownFont{family, font}});
        }
    }
    return {};
}

}  // namespace

FontData FontData::from_static(std::span<const std::uint8_t> bytes, FontTweak tweak) {
    return FontData{bytes, nullptr, tweak, 0};
}

FontData FontData::from_owned(std::vector<std::uint8_t> bytes, FontTweak tweak) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    const std::span<const std::uint8_t> view(*owned);
    return FontData{view, std::move(owned), tweak, 0};
}

FontDefinitions FontDefinitions::builtin() {
    FontDefinitions definitions;
    for (const auto& font : fonts::embedded_fonts())
        definitions.font_data.emplace(font.name, FontData::from_static(font.bytes));
    // The fallbacks after the emoji keep every script of the interface off the system's fonts,
    // which differ from machine to machine and may lack a script: DejaVu Sans for Arabic,
    // Hebrew and the symbols Inter lacks, WenQuanYi Micro Hei for Chinese, Japanese and Korean.
    // The CJK face is built in like the others, not read from an installed file: at 5 MB one
    // file covers all three scripts (the usual CJK families are ten times that), its pages are
    // read only for the glyphs drawn, and the program does not depend on where a system keeps
    // its fonts. The emoji stay ahead of the fallbacks so that symbols with an emoji form show
    // it.
    definitions.families.emplace(
        proportional_family,
        std::vector<std::string>{"inter", "noto-color-emoji", "dejavu-sans", "wqy-microhei"});
    definitions.families.emplace(monospace_family,
                                 std::vector<std::string>{"dejavu-sans-mono", "noto-color-emoji",
                                                          "dejavu-sans", "wqy-microhei"});
    return definitions;
}

std::string FontError::to_string() const {
    struct Visitor {
        std::string operator()(const EmptyFontData& e) const {
            return fmt::format("font {} has no data", e.font);
        }
        std::string operator()(const UnknownFontFormat& e) const {
            return fmt::format("font {} is not an OpenType or TrueType font", e.font);
        }
        std::string operator()(const UnknownFont& e) const {
            return fmt::format("family {} lists the unknown font {}", e.family, e.font);
        }
        std::string operator()(const NoSuchFace& e) const {
            return fmt::format("font {} has no face {}", e.font, e.index);
        }
    };
    return std::visit(Visitor{}, kind);
}

struct Fonts::State {
    struct Part {
        std::size_t hash = 0;
        const qt::ParagraphLayout* layout = nullptr;
    };
    struct Entry {
        std::shared_ptr<const Galley> galley;
        std::uint64_t last_used = 0;  // the frame that last asked for it
        std::vector<Part> parts;      // the paragraphs it was stitched from, in `paragraphs`
    };
    struct ParagraphEntry {
        std::shared_ptr<const qt::ParagraphLayout> layout;
        std::uint64_t last_used = 0;
    };

    mutable std::mutex mutex;
    FontDefinitions definitions = FontDefinitions::builtin();
    std::shared_ptr<const qt::TextEngine> engine;  // made on first use
    std::uint64_t generation = 0;                  // raised when the definitions change
    std::uint64_t frame = 0;
    std::unordered_multimap<std::size_t, Entry> cache;  // by the job's hash
    // The paragraphs of texts of several, each laid out on its own, so that an edit of one
    // paragraph lays out only that one again.
    std::unordered_multimap<std::size_t, ParagraphEntry> paragraphs;
    std::uint64_t shaped = 0;  // paragraphs the text engine shaped

    std::shared_ptr<const qt::TextEngine> engine_locked() {
        if (!engine) engine = qt::make_text_engine(definitions);
        return engine;
    }

    std::shared_ptr<const Galley> find_locked(std::size_t hash, const LayoutJob& job) {
        auto [first, last] = cache.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (it->second.galley->job != job) continue;
            it->second.last_used = frame;
            // The paragraphs stay while their text does, ready for its next edit.
            for (const Part& part : it->second.parts) {
                auto [p_first, p_last] = paragraphs.equal_range(part.hash);
                for (auto p = p_first; p != p_last; ++p)
                    if (p->second.layout.get() == part.layout) p->second.last_used = frame;
            }
            return it->second.galley;
        }
        return nullptr;
    }

    std::shared_ptr<const qt::ParagraphLayout> find_paragraph_locked(std::size_t hash,
                                                                     const LayoutJob& job) {
        auto [first, last] = paragraphs.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (qt::job_of(*it->second.layout) != job) continue;
            it->second.last_used = frame;
            return it->second.layout;
        }
        return nullptr;
    }

    // The galley of a job of several paragraphs from the layouts of its paragraphs, those not
    // cached laid out now (without the lock, as a whole job is).
    std::shared_ptr<const Galley> stitch(const qt::TextEngine& text_engine, LayoutJob job,
                                         std::vector<qt::ParagraphJob> jobs,
                                         std::uint64_t seen_generation, std::vector<Part>& parts) {
        std::vector<std::size_t> hashes(jobs.size());
        std::vector<std::shared_ptr<const qt::ParagraphLayout>> layouts(jobs.size());
        {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                hashes[i] = jobs[i].job.hash();
                layouts[i] = find_paragraph_locked(hashes[i], jobs[i].job);
            }
        }
        std::vector<std::size_t> made;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (layouts[i]) continue;
            layouts[i] = qt::layout_paragraph(text_engine, jobs[i].job);
            made.push_back(i);
        }
        {
            std::lock_guard lock(mutex);
            shaped += made.size();
            if (seen_generation == generation) {
                for (const std::size_t i : made) {
                    if (auto found = find_paragraph_locked(hashes[i], jobs[i].job))
                        layouts[i] = std::move(found);
                    else
                        paragraphs.emplace(hashes[i], ParagraphEntry{layouts[i], frame});
                }
            }
        }
        std::vector<qt::ParagraphPart> stitched(jobs.size());
        parts.resize(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            stitched[i] = qt::ParagraphPart{layouts[i], jobs[i].byte_begin, jobs[i].sections,
                                            jobs[i].ends_with_newline};
            parts[i] = Part{hashes[i], layouts[i].get()};
        }
        return qt::stitch_paragraphs(text_engine, std::move(job), stitched);
    }

    template <class Job>
    std::shared_ptr<const Galley> layout(Job&& job) {
        const std::size_t hash = job.hash();
        std::shared_ptr<const qt::TextEngine> text_engine;
        std::uint64_t seen_generation = 0;
        {
            std::lock_guard lock(mutex);
            if (auto found = find_locked(hash, job)) return found;
            text_engine = engine_locked();
            seen_generation = generation;
        }
        std::shared_ptr<const Galley> galley;
        std::vector<Part> parts;
        std::size_t whole_shaped = 0;
        if (auto jobs = qt::split_paragraphs(job); !jobs.empty()) {
            galley = stitch(*text_engine, LayoutJob(std::forward<Job>(job)), std::move(jobs),
                            seen_generation, parts);
        } else {
            galley = qt::layout_galley(*text_engine, LayoutJob(std::forward<Job>(job)),
                                       &whole_shaped);
        }
        std::lock_guard lock(mutex);
        shaped += whole_shaped;
        // Laid out with definitions that were replaced meanwhile: right for this caller, wrong
        // for the cache.
        if (seen_generation != generation) return galley;
        if (auto found = find_locked(hash, galley->job)) return found;
        cache.emplace(hash, Entry{galley, frame, std::move(parts)});
        return galley;
    }
};

Fonts::Fonts() : state_(std::make_unique<State>()) {}

Fonts::~Fonts() = default;

std::expected<void, FontError> Fonts::set_definitions(FontDefinitions definitions) {
    if (auto valid = validate(definitions); !valid) return valid;
    std::lock_guard lock(state_->mutex);
    state_->definitions = std::move(definitions);
    state_->engine.reset();
    state_->cache.clear();
    state_->paragraphs.clear();
    ++state_->generation;
    return {};
}

FontDefinitions Fonts::definitions() const {
    std::lock_guard lock(state_->mutex);
    return state_->definitions;
}

std::shared_ptr<const Galley> Fonts::layout(const LayoutJob& job) {
    return state_->layout(job);
}

std::shared_ptr<const Galley> Fonts::layout(LayoutJob&& job) {
    return state_->layout(std::move(job));
}

FontMetrics Fonts::metrics(const TextFormat& format) {
    std::shared_ptr<const qt::TextEngine> text_engine;
    {
        std::lock_guard lock(state_->mutex);
        text_engine = state_->engine_locked();
    }
    return qt::font_metrics(*text_engine, format);
}

void Fonts::end_frame() {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->cache,
                  [&](const auto& item) { return item.second.last_used != state_->frame; });
    std::erase_if(state_->paragraphs,
                  [&](const auto& item) { return item.second.last_used != state_->frame; });
    ++state_->frame;
}

std::size_t Fonts::cached_galleys() const {
    std::lock_guard lock(state_->mutex);
    return state_->cache.size();
}

std::uint64_t Fonts::paragraphs_shaped() const {
    std::lock_guard lock(state_->mutex);
    return state_->shaped;
}

}  // namespace zorvane_ui
