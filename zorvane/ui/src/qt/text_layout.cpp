#include "qt/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>

#include "qt/galley_paint.hpp"
#include "zorvane_ui/text_cursor.hpp"

namespace zorvane_ui::qt {
namespace {

// Qt's widths are fixed-point numbers that end near 3.3e7; this stands for "no limit".
constexpr qreal unlimited_width = 1.0e6;
constexpr float min_font_size = 0.1f;
constexpr float max_font_size = 10000.0f;
constexpr float touching = 0.5f;  // glyph boxes this close share one underline or background

// ---- fonts handed to Qt ----

struct Registration {
    QString family;
    int weight = QFont::Normal;
    bool italic = false;
};

// ---- the faces of a font file: a single font or a collection of several ----

std::uint32_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return at + 2 <= bytes.size() ? (std::uint32_t{bytes[at]} << 8) | bytes[at + 1] : 0;
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (read_u16(bytes, at) << 16) | read_u16(bytes, at + 2);
}

// Where the table directory of face `index` starts; none when the file has no such face.
std::optional<std::size_t> face_offset(std::span<const std::uint8_t> bytes, std::uint32_t index) {
    if (bytes.size() < 12) return std::nullopt;
    if (std::memcmp(bytes.data(), "ttcf", 4) != 0)
        return index == 0 ? std::optional<std::size_t>(0) : std::nullopt;
    if (index >= read_u32(bytes, 8)) return std::nullopt;
    const std::size_t at = 12 + std::size_t{4} * index;
    if (at + 4 > bytes.size()) return std::nullopt;
    return read_u32(bytes, at);
}

// A table of the face whose directory starts at `face`; empty when it has none.
std::span<const std::uint8_t> face_table(std::span<const std::uint8_t> bytes, std::size_t face,
                                         std::string_view tag) {
    const std::uint32_t count = read_u16(bytes, face + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t record = face + 12 + std::size_t{16} * i;
        if (record + 16 > bytes.size()) break;
        if (std::memcmp(bytes.data() + record, tag.data(), 4) != 0) continue;
        const std::size_t offset = read_u32(bytes, record + 8);
        const std::size_t length = read_u32(bytes, record + 12);
        if (offset > bytes.size() || length > bytes.size() - offset) return {};
        return bytes.subspan(offset, length);
    }
    return {};
}

// The family names the face's name table gives, in any language: the typographic family
// first, then the legacy one.
QStringList face_family_names(std::span<const std::uint8_t> name) {
    QStringList names;
    const std::size_t count = read_u16(name, 2);
    const std::size_t strings = read_u16(name, 4);
    for (const std::uint32_t wanted : {16u, 1u}) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t record = 6 + 12 * i;
            if (record + 12 > name.size()) break;
            if (read_u16(name, record + 6) != wanted) continue;
            const std::uint32_t platform = read_u16(name, record);
            const std::size_t length = read_u16(name, record + 8);
            const std::size_t at = strings + read_u16(name, record + 10);
            if (at + length > name.size()) continue;
            QString text;
            if (platform == 0 || platform == 3) {  // UTF-16, big-endian
                for (std::size_t c = 0; c + 1 < length; c += 2)
                    text.append(QChar(static_cast<char16_t>(read_u16(name, at + c))));
            } else if (platform == 1) {
                text = QString::fromLatin1(reinterpret_cast<const char*>(name.data() + at),
                                           static_cast<qsizetype>(length));
            }
            if (!text.isEmpty() && !names.contains(text)) names.append(text);
        }
    }
    return names;
}

// What Qt calls face `index` of a file it registered with `families`, and its weight and slant.
std::optional<Registration> face_registration(std::span<const std::uint8_t> bytes,
                                              std::uint32_t index, const QStringList& families) {
    const std::optional<std::size_t> face = face_offset(bytes, index);
    if (!face || families.isEmpty()) return std::nullopt;
    Registration registration{.family = families.front()};
    // Qt names a file's faces by one of their own family names.
    const QStringList names = face_family_names(face_table(bytes, *face, "name"));
    for (const QString& name : names) {
        if (families.contains(name)) {
            registration.family = name;
            break;
        }
    }
    // The OS/2 table has the face's own weight, where Qt would round it to regular or bold.
    const std::span<const std::uint8_t> os2 = face_table(bytes, *face, "OS/2");
    if (os2.size() >= 64) {
        registration.weight = std::clamp(static_cast<int>(read_u16(os2, 4)), 1, 1000);
        registration.italic = (read_u16(os2, 62) & 0x0201) != 0;  // italic or oblique
    } else {
        const std::span<const std::uint8_t> head = face_table(bytes, *face, "head");
        registration.italic = head.size() >= 46 && (read_u16(head, 44) & 0x2) != 0;
    }
    return registration;
}

// Qt's font database is process-wide, so the record of what it was given is too: each font
// file's bytes go to it once, with every face of a collection, however many `Fonts` there are.
// Guarded by the text engine lock.
std::optional<Registration> register_font(const FontData& data) {
    struct Entry {
        QStringList families;               // of every face Qt took from the file
        std::shared_ptr<const void> owner;  // Qt reads the bytes for the rest of the program
    };
    static std::map<std::pair<const void*, std::size_t>, Entry> registered;

    const std::pair key{static_cast<const void*>(data.bytes.data()), data.bytes.size()};
    auto found = registered.find(key);
    if (found == registered.end()) {
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(data.bytes.data()),
                                    static_cast<qsizetype>(data.bytes.size()));
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        found = registered
                    .emplace(key, Entry{id >= 0 ? QFontDatabase::applicationFontFamilies(id)
                                                : QStringList{},
                                        data.owner})
                    .first;
    }
    return face_registration(data.bytes, data.index, found->second.families);
}

// ---- text as Qt sees it ----

// Appends one code point to `text` as UTF-16; returns how many code units it took.
int append_utf16(QString& text, char32_t cp) {
    if (QChar::requiresSurrogates(cp)) {
        text.append(QChar(QChar::highSurrogate(cp)));
        text.append(QChar(QChar::lowSurrogate(cp)));
        return 2;
    }
    text.append(QChar(static_cast<char16_t>(cp)));
    return 1;
}

char32_t code_point_at(const QString& text, int at) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[at + 1]);
    return c.unicode();
}

// A text without line feeds, in UTF-16, with the byte offset and section of each unit.
struct Paragraph {
    QString text;
    std::vector<std::uint32_t> byte_of;     // one per unit, plus the end
    std::vector<std::uint32_t> section_of;  // one per unit, plus the end
    bool rtl = false;
};

// Where the shaper may be spared a call per character: runs of characters that always make
// exactly one glyph each. Their strong direction lets a run be cut where the direction turns.
enum class Simple : std::uint8_t { No, Neutral, Ltr, Rtl };

Simple classify(char16_t c) {
    if (c < 0x20) return Simple::No;
    if (c < 0x7F) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        return alnum ? Simple::Ltr : Simple::Neutral;
    }
    if (c < 0xA0 || c == 0xAD) return Simple::No;  // controls and the soft hyphen
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return Simple::Neutral;
    if (c <= 0x24F) return Simple::Ltr;
    if (c >= 0x370 && c <= 0x3FF) return Simple::Ltr;
    if ((c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x52F)) return Simple::Ltr;
    if ((c >= 0x5D0 && c <= 0x5EA) || (c >= 0x5EF && c <= 0x5F2)) return Simple::Rtl;
    if ((c >= 0x620 && c <= 0x64A) || (c >= 0x66E && c <= 0x66F) || (c >= 0x671 && c <= 0x6D3))
        return Simple::Rtl;
    // Digits of right-to-left scripts still run left to right.
    if ((c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9)) return Simple::Ltr;
    if ((c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E)) return Simple::Neutral;
    if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF5E))
        return Simple::Ltr;
    return Simple::No;
}

}  // namespace

// A glyph to paint, before it has its final place.
struct PendingGlyph {
    std::uint32_t font = 0;  // index into the galley's fonts
    quint32 index = 0;
    float x = 0.0f;
    float dy = 0.0f;  // from the baseline
    std::uint32_t section = 0;
};

struct RowBuild {
    Row row;
    float width = 0.0f;
    std::size_t native_begin = 0;
    std::size_t native_end = 0;
};

// A paragraph laid out on its own, ready to be stacked with others and aligned: its rows all
// have their top at 0 (so a glyph's y counts from its row's top) and sit at x = 0.
struct ParagraphLayout {
    LayoutJob job;
    std::vector<RowBuild> rows;
    std::vector<Glyph> glyphs;
    std::vector<PendingGlyph> natives;
    std::vector<QRawFont> fonts;
    std::vector<QString> font_families;
};

const LayoutJob& job_of(const ParagraphLayout& paragraph) {
    return paragraph.job;
}

// ---- the engine ----

class TextEngine {
  public:
    struct Family {
        QStringList qt_families;
        int weight = QFont::Normal;
        bool italic = false;
        float scale = 1.0f;
        std::vector<std::pair<QString, FontTweak>> tweaks;  // by the family name Qt gives a font

        FontTweak tweak(const QString& qt_family) const {
            for (const auto& [name, tweak] : tweaks)
                if (name == qt_family) return tweak;
            return {};
        }
    };

    explicit TextEngine(const FontDefinitions& definitions) {
        // 72 dots per inch make one point of a QFont one interface point.
        device_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        device_.setDotsPerMeterX(2835);
        device_.setDotsPerMeterY(2835);

        std::map<std::string, Registration, std::less<>> faces;
        for (const auto& [name, data] : definitions.font_data) {
            auto registration = register_font(data);
            if (!registration) continue;
            faces.emplace(name, *registration);
        }
        for (const auto& [name, fonts] : definitions.families) {
            Family family;
            bool first = true;
            for (const auto& font : fonts) {
                const auto face = faces.find(font);
                if (face == faces.end()) continue;
                if (first) {
                    family.weight = face->second.weight;
                    family.italic = face->second.italic;
                    family.scale = definitions.font_data.find(font)->second.tweak.scale;
                    first = false;
                }
                if (family.qt_families.contains(face->second.family)) continue;
                family.qt_families.append(face->second.family);
                family.tweaks.emplace_back(face->second.family,
                                           definitions.font_data.find(font)->second.tweak);
            }
            families_.emplace(name, std::move(family));
        }
    }

    const QImage& device() const { return device_; }

    const Family& family(std::string_view name) const {
        if (auto found = families_.find(name); found != families_.end()) return found->second;
        if (auto found = families_.find(proportional_family); found != families_.end())
            return found->second;
        return default_family_;
    }

    QFont font(const TextFormat& format) const {
        const Family& fam = family(format.family);
        QFont font;
        if (!fam.qt_families.isEmpty()) font.setFamilies(fam.qt_families);
        const float size = std::isfinite(format.size) ? format.size * fam.scale : 14.0f;
        font.setPointSizeF(std::clamp(size, min_font_size, max_font_size));
        const int weight = format.weight ? int{*format.weight} : fam.weight;
        font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
        font.setItalic(format.italic || fam.italic);
        // Unhinted shapes keep their proportions at every zoom, so one layout serves them all.
        font.setHintingPreference(QFont::PreferNoHinting);
        return QFont(font, &device_);
    }

  private:
    QImage device_;
    std::map<std::string, Family, std::less<>> families_;
    Family default_family_;
};

namespace {

// The sections of the job as the layout resolves them: each byte belongs to the section that
// covers it, or else to the one before it (the first one for bytes before all).
class SectionRuns {
  public:
    explicit SectionRuns(const LayoutJob& job) {
        const std::size_t length = job.text.size();
        std::size_t covered = 0;
        for (std::size_t i = 0; i < job.sections.size(); ++i) {
            const std::size_t begin = std::max(job.sections[i].begin, covered);
            const std::size_t end = std::min(job.sections[i].end, length);
            if (begin < end) runs_.push_back({begin, static_cast<std::uint32_t>(i)});
            covered = std::max(covered, end);
        }
    }

    std::uint32_t at(std::size_t byte) const {
        const auto after = first_after(byte);
        if (after == runs_.begin()) return runs_.empty() ? 0 : runs_.front().section;
        return std::prev(after)->section;
    }

    // The sections of the bytes [begin, end) as (start, section) pairs, each up to the next.
    template <class F>
    void each(std::size_t begin, std::size_t end, F&& f) const {
        std::uint32_t current = at(begin);
        std::size_t start = begin;
        for (auto it = first_after(begin); it != runs_.end() && it->begin < end; ++it) {
            if (it->section == current) continue;
            f(start, it->begin, current);
            start = it->begin;
            current = it->section;
        }
        f(start, end, current);
    }

  private:
    struct Run {
        std::size_t begin;
        std::uint32_t section;
    };
    std::vector<Run>::const_iterator first_after(std::size_t byte) const {
        return std::upper_bound(runs_.begin(), runs_.end(), byte,
                                [](std::size_t b, const Run& r) { return b < r.begin; });
    }

    std::vector<Run> runs_;
};

// What one section of the job looks like to the shaper.
struct SectionFont {
    QFont font;
    TextFormat format;
    const TextEngine::Family* family = nullptr;
    std::vector<std::optional<FontTweak>> tweaks;  // by the galley's font index, once looked up
    float ascent = 0.0f;
    float descent = 0.0f;
    float cell = 0.0f;  // the height the section gives its row
    float underline_pos = 0.0f;
    float strike_pos = 0.0f;
    float line_width = 1.0f;
};

// A grapheme cluster placed on a line, in line coordinates.
struct Cluster {
    int begin = 0;  // UTF-16 units of the paragraph
    int end = 0;
    float left = 0.0f;
    float right = 0.0f;
    bool rtl = false;
    bool shares_previous = false;  // drawn by the previous cluster's glyphs (a ligature)
    bool hanging = false;          // white space where the row wraps: no box
};

class GalleyBuilder {
  public:
    GalleyBuilder(const TextEngine& engine, LayoutJob job) : engine_(engine) {
        galley_.job = std::move(job);
    }

    std::shared_ptr<const Galley> build();
    // The job as one paragraph (it has no line feed), its rows not stacked nor aligned.
    std::shared_ptr<const ParagraphLayout> build_paragraph();
    // The job from its paragraphs laid out one by one: the same galley as `build` makes.
    std::shared_ptr<const Galley> build_stitched(std::span<const ParagraphPart> parts);
    std::size_t paragraphs_shaped() const { return shaped_; }

  private:
    const LayoutJob& job() const { return galley_.job; }

    void resolve_sections();
    Paragraph make_paragraph(std::size_t begin, std::size_t end) const;
    std::unique_ptr<QTextLayout> shape(const Paragraph& p, qreal first_width, qreal width,
                                       QTextOption::WrapMode mode) const;
    float line_width(bool first_row) const;

    void extract_line(const QTextLayout& layout, const QTextLine& line, const Paragraph& p,
                      bool wrapped);
    void take_span(const QTextLine& line, const Paragraph& p, int begin, int end, float baseline);
    void take_cluster(const QTextLine& line, const Paragraph& p, int begin, int end,
                      float baseline);
    void push_cluster(Cluster cluster, std::size_t native_begin);
    std::uint32_t intern(const QRawFont& font);
    std::uint32_t intern(const QRawFont& font, const QString& family);
    void adopt(const ParagraphPart& part);
    std::shared_ptr<const Galley> finish();
    // A glyph run as the galley keeps it: its font's index, glyph indexes, positions and
    // design advances.
    struct RunGlyphs {
        std::uint32_t font_index;
        QList<quint32> indexes;
        QList<QPointF> positions;
        QList<QPointF> advances;

        float advance(qsizetype i) const {
            return i < advances.size() ? static_cast<float>(advances[i].x()) : 0.0f;
        }
    };
    RunGlyphs read_run(const QGlyphRun& run);
    FontTweak tweak_of(std::uint32_t section, std::uint32_t font);

    void place_empty_row(std::uint32_t byte, bool ends_with_newline);
    void finish_row(Row row, std::size_t glyph_begin, std::size_t native_begin,
                    std::uint32_t fallback_section);
    bool take_paragraph(std::size_t begin, std::size_t end, bool more, std::size_t& remaining);
    void elide_row(const Paragraph& p, const QTextLayout* layout, int begin, int end,
                   qreal available);
    void align_rows();
    void build_native();

    const TextEngine& engine_;
    Galley galley_;
    std::vector<SectionFont> sections_;
    std::vector<std::uint32_t> section_of_byte_;
    std::vector<QRawFont> fonts_;
    std::vector<QString> font_families_;  // of each of fonts_
    std::vector<PendingGlyph> natives_;
    std::vector<RowBuild> rows_;
    std::vector<Cluster> clusters_;  // of the line being taken
    // The glyphs of the line's last cluster that has any, which a ligature may repeat.
    std::size_t ligature_begin_ = 0;
    std::size_t ligature_end_ = 0;
    float row_top_ = 0.0f;
    bool stacked_ = true;  // rows go below each other; otherwise each has its top at 0
    std::size_t shaped_ = 0;
};

const SectionFont& section_font(const std::vector<SectionFont>& sections, std::uint32_t index) {
    return sections[std::min<std::size_t>(index, sections.size() - 1)];
}

void GalleyBuilder::resolve_sections() {
    const auto& sections = job().sections;
    const std::size_t count = std::max<std::size_t>(sections.size(), 1);
    sections_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        SectionFont& s = sections_[i];
        s.format = i < sections.size() ? sections[i].format : TextFormat{};
        s.font = engine_.font(s.format);
        s.family = &engine_.family(s.format.family);
        const QFontMetricsF metrics(s.font);
        s.ascent = static_cast<float>(metrics.ascent());
        s.descent = static_cast<float>(metrics.descent());
        const float natural = s.ascent + s.descent + static_cast<float>(std::max(0.0, metrics.leading()));
        s.cell = s.format.line_height && std::isfinite(*s.format.line_height)
                     ? std::max(*s.format.line_height, 0.0f)
                     : natural;
        s.underline_pos = static_cast<float>(metrics.underlinePos());
        s.strike_pos = static_cast<float>(metrics.strikeOutPos());
        s.line_width = std::max(static_cast<float>(metrics.lineWidth()), 0.5f);
    }

    // Which section each byte belongs to, the end of the text included.
    section_of_byte_.resize(job().text.size() + 1);
    const auto first = section_of_byte_.begin();
    SectionRuns(job()).each(0, section_of_byte_.size(),
                            [&](std::size_t from, std::size_t to, std::uint32_t section) {
                                std::fill(first + static_cast<std::ptrdiff_t>(from),
                                          first + static_cast<std::ptrdiff_t>(to), section);
                            });
}

Paragraph GalleyBuilder::make_paragraph(std::size_t begin, std::size_t end) const {
    Paragraph p;
    const std::string_view text = job().text;
    p.text.reserve(static_cast<qsizetype>(end - begin));
    p.byte_of.reserve(end - begin + 1);
    p.section_of.reserve(end - begin + 1);
    for (std::size_t at = begin; at < end;) {
        const auto [cp, length] = decode_char(text.substr(0, end), at);
        const auto byte = static_cast<std::uint32_t>(at);
        const int units = append_utf16(p.text, cp);
        for (int u = 0; u < units; ++u) {
            p.byte_of.push_back(byte);
            p.section_of.push_back(section_of_byte_[at]);
        }
        at += length;
    }
    p.byte_of.push_back(static_cast<std::uint32_t>(end));
    p.section_of.push_back(section_of_byte_[end]);
    p.rtl = p.text.isRightToLeft();
    return p;
}

std::unique_ptr<QTextLayout> GalleyBuilder::shape(const Paragraph& p, qreal first_width,
                                                  qreal width, QTextOption::WrapMode mode) const {
    auto layout = std::make_unique<QTextLayout>(
        p.text, section_font(sections_, p.section_of.front()).font,
        const_cast<QImage*>(&engine_.device()));
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(mode);
    // Rows are aligned afterwards, over the whole galley.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setTextDirection(p.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const QFontMetricsF metrics(section_font(sections_, p.section_of.front()).font);
    option.setTabStopDistance(std::max(4.0 * metrics.horizontalAdvance(QChar(' ')), 1.0));
    layout->setTextOption(option);

    QList<QTextLayout::FormatRange> formats;
    const int units = static_cast<int>(p.text.size());
    for (int start = 0; start < units;) {
        int stop = start + 1;
        while (stop < units && p.section_of[stop] == p.section_of[start]) ++stop;
        QTextCharFormat format;
        format.setFont(section_font(sections_, p.section_of[start]).font);
        formats.append(QTextLayout::FormatRange{start, stop - start, format});
        start = stop;
    }
    layout->setFormats(formats);
    layout->setCacheEnabled(true);

    layout->beginLayout();
    for (bool first = true;; first = false) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(first ? first_width : width);
        line.setPosition(QPointF(0.0, 0.0));  // rows are stacked afterwards
    }
    layout->endLayout();
    return layout;
}

GalleyBuilder::RunGlyphs GalleyBuilder::read_run(const QGlyphRun& run) {
    const QRawFont font = run.rawFont();
    QList<quint32> indexes = run.glyphIndexes();
    QList<QPointF> advances = font.advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics);
    return {intern(font), std::move(indexes), run.positions(), std::move(advances)};
}

std::uint32_t GalleyBuilder::intern(const QRawFont& font) {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == font) return static_cast<std::uint32_t>(i);
    return intern(font, font.familyName());
}

std::uint32_t GalleyBuilder::intern(const QRawFont& font, const QString& family) {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == font) return static_cast<std::uint32_t>(i);
    fonts_.push_back(font);
    font_families_.push_back(family);
    return static_cast<std::uint32_t>(fonts_.size() - 1);
}

// The tweak of the font among the fonts of the section's family; a font the family does not list
// (one of the system's) has none.
FontTweak GalleyBuilder::tweak_of(std::uint32_t section, std::uint32_t font) {
    SectionFont& s = sections_[std::min<std::size_t>(section, sections_.size() - 1)];
    if (s.tweaks.size() <= font) s.tweaks.resize(fonts_.size());
    auto& tweak = s.tweaks[font];
    if (!tweak) tweak = s.family->tweak(font_families_[font]);
    return *tweak;
}

// Appends a cluster whose glyphs were just appended from `native_begin` on. A glyph that the
// last cluster with glyphs already has (the same glyph at the same place) belongs to a ligature
// of both; it is dropped here, and a cluster left without glyphs shares that cluster's box.
void GalleyBuilder::push_cluster(Cluster cluster, std::size_t native_begin) {
    if (native_begin < natives_.size()) {
        const auto same = [](const PendingGlyph& a, const PendingGlyph& b) {
            return a.font == b.font && a.index == b.index && std::abs(a.x - b.x) < 0.01f &&
                   std::abs(a.dy - b.dy) < 0.01f;
        };
        const auto previous_begin = natives_.begin() + static_cast<std::ptrdiff_t>(ligature_begin_);
        const auto previous_end = natives_.begin() + static_cast<std::ptrdiff_t>(ligature_end_);
        const auto kept = std::remove_if(
            natives_.begin() + static_cast<std::ptrdiff_t>(native_begin), natives_.end(),
            [&](const PendingGlyph& g) {
                return std::any_of(previous_begin, previous_end,
                                   [&](const PendingGlyph& p) { return same(p, g); });
            });
        natives_.erase(kept, natives_.end());
        if (natives_.size() == native_begin) {
            cluster.shares_previous = true;
        } else {
            ligature_begin_ = native_begin;
            ligature_end_ = natives_.size();
        }
    }
    clusters_.push_back(cluster);
}

void GalleyBuilder::take_cluster(const QTextLine& line, const Paragraph& p, int begin, int end,
                                 float baseline) {
    const std::size_t native_begin = natives_.size();
    Cluster cluster{.begin = begin, .end = end};
    float left = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    for (const QGlyphRun& run : line.glyphRuns(begin, end - begin)) {
        const RunGlyphs g = read_run(run);
        for (qsizetype i = 0; i < g.indexes.size(); ++i) {
            const auto x = static_cast<float>(g.positions[i].x());
            left = std::min(left, x);
            right = std::max(right, x + g.advance(i));
            natives_.push_back({g.font_index, g.indexes[i], x,
                                static_cast<float>(g.positions[i].y()) - baseline,
                                p.section_of[static_cast<std::size_t>(begin)]});
        }
        cluster.rtl = cluster.rtl || run.isRightToLeft();
    }
    if (natives_.size() == native_begin) {
        // Qt draws nothing here (a tab, say); the cursor positions still give the box.
        const auto a = static_cast<float>(line.cursorToX(begin));
        const auto b = static_cast<float>(line.cursorToX(end));
        left = std::min(a, b);
        right = std::max(a, b);
    }
    cluster.left = left;
    cluster.right = std::max(left, right);
    push_cluster(cluster, native_begin);
}

// A run of characters that make one glyph each. When Qt's glyphs bear that out (as many glyphs
// as characters, one direction) they are paired in order; otherwise the run is halved until they
// do, down to single characters.
void GalleyBuilder::take_span(const QTextLine& line, const Paragraph& p, int begin, int end,
                              float baseline) {
    if (end - begin == 1) {
        take_cluster(line, p, begin, end, baseline);
        return;
    }
    const QList<QGlyphRun> runs = line.glyphRuns(begin, end - begin);
    qsizetype total = 0;
    bool mixed = false;
    for (const auto& run : runs) {
        total += run.glyphIndexes().size();
        mixed = mixed || run.isRightToLeft() != runs.front().isRightToLeft();
    }
    if (total != end - begin || mixed) {
        const int middle = begin + (end - begin) / 2;
        take_span(line, p, begin, middle, baseline);
        take_span(line, p, middle, end, baseline);
        return;
    }
    // Runs come in visual order with their glyphs in text order, so a right-to-left span reads
    // its runs backwards.
    const bool rtl = !runs.isEmpty() && runs.front().isRightToLeft();
    int unit = begin;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const QGlyphRun& run = runs[rtl ? runs.size() - 1 - r : r];
        const RunGlyphs g = read_run(run);
        for (qsizetype i = 0; i < g.indexes.size(); ++i, ++unit) {
            const std::size_t native_begin = natives_.size();
            const auto x = static_cast<float>(g.positions[i].x());
            const float advance = g.advance(i);
            natives_.push_back({g.font_index, g.indexes[i], x,
                                static_cast<float>(g.positions[i].y()) - baseline,
                                p.section_of[static_cast<std::size_t>(unit)]});
            push_cluster({.begin = unit, .end = unit + 1, .left = x, .right = x + std::max(advance, 0.0f),
                          .rtl = rtl},
                         native_begin);
        }
    }
}

// Turns one line of Qt's layout into glyphs: clusters in text order, boxes in line coordinates
// moved so that the line starts at x = 0.
void GalleyBuilder::extract_line(const QTextLayout& layout, const QTextLine& line,
                                 const Paragraph& p, bool wrapped) {
    clusters_.clear();
    const std::size_t line_natives = natives_.size();
    ligature_begin_ = ligature_end_ = line_natives;
    const int begin = line.textStart();
    const int end = begin + line.textLength();
    // Qt gives no glyphs to the spaces at which a line wraps; they hang past its edge.
    int content_end = end;
    if (wrapped)
        while (content_end > begin && p.text[content_end - 1].isSpace()) --content_end;
    const auto baseline = static_cast<float>(line.ascent());

    int span_begin = -1;
    Simple span_direction = Simple::Neutral;
    const auto flush = [&](int at) {
        if (span_begin >= 0) take_span(line, p, span_begin, at, baseline);
        span_begin = -1;
        span_direction = Simple::Neutral;
    };
    for (int at = begin; at < content_end;) {
        int next = std::min(layout.nextCursorPosition(at), content_end);
        if (next <= at) next = at + 1;
        const Simple kind = next - at == 1 ? classify(p.text[at].unicode()) : Simple::No;
        if (kind == Simple::No) {
            flush(at);
            take_cluster(line, p, at, next, baseline);
        } else {
            const bool strong = kind != Simple::Neutral;
            if (strong && span_direction != Simple::Neutral && kind != span_direction) flush(at);
            if (span_begin < 0) span_begin = at;
            if (strong) span_direction = kind;
        }
        at = next;
    }
    flush(content_end);
    for (int at = content_end; at < end;) {
        const int next = std::max(std::min(layout.nextCursorPosition(at), end), at + 1);
        clusters_.push_back({.begin = at, .end = next, .rtl = p.rtl, .hanging = true});
        at = next;
    }

    // Letters of one ligature split its box between them.
    for (std::size_t i = 0; i < clusters_.size();) {
        std::size_t last = i;
        while (last + 1 < clusters_.size() && clusters_[last + 1].shares_previous) ++last;
        if (last > i) {
            const Cluster head = clusters_[i];
            const float share = (head.right - head.left) / static_cast<float>(last - i + 1);
            for (std::size_t k = i; k <= last; ++k) {
                const auto n = static_cast<float>(k - i);
                Cluster& c = clusters_[k];
                c.rtl = head.rtl;
                c.left = head.rtl ? head.right - (n + 1.0f) * share : head.left + n * share;
                c.right = c.left + share;
            }
        }
        i = last + 1;
    }

    float left = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    for (const auto& c : clusters_) {
        if (c.hanging) continue;
        left = std::min(left, c.left);
        right = std::max(right, c.right);
    }
    if (!(left <= right)) left = right = 0.0f;
    for (auto& c : clusters_) {
        if (c.hanging) c.left = c.right = p.rtl ? left : right;
        c.left -= left;
        c.right -= left;
    }
    for (std::size_t i = line_natives; i < natives_.size(); ++i) natives_[i].x -= left;

    for (const auto& c : clusters_) {
        bool first = true;
        for (int unit = c.begin; unit < c.end;) {
            const char32_t cp = code_point_at(p.text, unit);
            const SectionFont& s = section_font(sections_, p.section_of[static_cast<std::size_t>(unit)]);
            galley_.glyphs.push_back(Glyph{
                .chr = cp,
                .pos = {c.left, 0.0f},
                .advance = first ? c.right - c.left : 0.0f,
                .ascent = s.ascent,
                .descent = s.descent,
                .byte_offset = p.byte_of[static_cast<std::size_t>(unit)],
                .section = p.section_of[static_cast<std::size_t>(unit)],
                .rtl = c.rtl,
                .cluster_start = first,
            });
            first = false;
            unit += QChar::requiresSurrogates(cp) ? 2 : 1;
        }
    }
}

float GalleyBuilder::line_width(bool first_row) const {
    const float wrap = job().wrap_width;
    if (!(wrap < std::numeric_limits<float>::infinity())) return static_cast<float>(unlimited_width);
    const float indent = first_row ? std::max(job().first_row_indent, 0.0f) : 0.0f;
    return std::max(std::max(wrap, 0.0f) - indent, 0.0f);
}

// Gives the glyphs taken since `glyph_begin` their vertical place: every section present gets a
// cell of its line height, aligned in the row as its format says, with the glyphs in the middle.
// The row is as wide as its glyphs' boxes reach.
void GalleyBuilder::finish_row(Row row, std::size_t glyph_begin, std::size_t native_begin,
                               std::uint32_t fallback_section) {
    std::vector<std::uint32_t> present;
    float width = 0.0f;
    for (std::size_t i = glyph_begin; i < galley_.glyphs.size(); ++i) {
        const Glyph& g = galley_.glyphs[i];
        if (std::find(present.begin(), present.end(), g.section) == present.end())
            present.push_back(g.section);
        width = std::max(width, g.pos.x + g.advance);
    }
    if (present.empty()) present.push_back(fallback_section);
    float height = 0.0f;
    for (auto s : present) height = std::max(height, section_font(sections_, s).cell);

    // From the row's top; added to the top last, so that a paragraph laid out on its own and
    // stacked later gets the very same numbers.
    const auto baseline = [&](std::uint32_t section) {
        const SectionFont& s = section_font(sections_, section);
        const float cell_top = s.format.valign == VAlign::Top      ? 0.0f
                               : s.format.valign == VAlign::Center ? (height - s.cell) / 2.0f
                                                                   : height - s.cell;
        return cell_top + (s.cell - (s.ascent + s.descent)) / 2.0f + s.ascent;
    };
    for (std::size_t i = glyph_begin; i < galley_.glyphs.size(); ++i)
        galley_.glyphs[i].pos.y = row_top_ + baseline(galley_.glyphs[i].section);
    for (std::size_t i = native_begin; i < natives_.size(); ++i) {
        PendingGlyph& g = natives_[i];
        const FontTweak tweak = tweak_of(g.section, g.font);
        const float size = section_font(sections_, g.section).format.size;
        const float shift = baseline(g.section) + tweak.y_offset_factor * size + tweak.y_offset;
        g.dy = row_top_ + (g.dy + shift);
    }

    row.glyph_begin = static_cast<std::uint32_t>(glyph_begin);
    row.glyph_end = static_cast<std::uint32_t>(galley_.glyphs.size());
    row.rect = Rect{{0.0f, row_top_}, {width, row_top_ + height}};
    rows_.push_back(RowBuild{row, width, native_begin, natives_.size()});
    if (stacked_) row_top_ += height;
}

void GalleyBuilder::place_empty_row(std::uint32_t byte, bool ends_with_newline) {
    Row row;
    row.byte_begin = row.byte_end = byte;
    row.ends_with_newline = ends_with_newline;
    finish_row(row, galley_.glyphs.size(), natives_.size(), section_of_byte_[byte]);
}

// Lays the row [begin, end) of `layout` out again, as much of it as fits in `available` together
// with the overflow character. An empty paragraph has no layout and shows the character alone.
void GalleyBuilder::elide_row(const Paragraph& p, const QTextLayout* layout, int begin, int end,
                              qreal available) {
    // Where the row may be cut: cluster boundaries, not right after white space.
    std::vector<int> cuts{begin};
    for (int at = begin; layout && at < end;) {
        const int next = std::max(std::min(layout->nextCursorPosition(at), end), at + 1);
        if (!p.text[next - 1].isSpace()) cuts.push_back(next);
        at = next;
    }
    const char32_t mark = *job().overflow_character;
    const auto candidate = [&](int cut) {
        Paragraph q;
        q.text = p.text.mid(begin, cut - begin);
        q.byte_of.assign(p.byte_of.begin() + begin, p.byte_of.begin() + cut);
        q.section_of.assign(p.section_of.begin() + begin, p.section_of.begin() + cut);
        const std::uint32_t section = cut > begin ? p.section_of[static_cast<std::size_t>(cut - 1)]
                                                  : p.section_of[static_cast<std::size_t>(begin)];
        const int units = append_utf16(q.text, mark);
        for (int u = 0; u <= units; ++u) {
            q.byte_of.push_back(p.byte_of[static_cast<std::size_t>(cut)]);
            q.section_of.push_back(section);
        }
        q.rtl = p.rtl;  // the direction of the whole paragraph, not of what is left of it
        return q;
    };
    const auto fits = [&](const QTextLayout& l) {
        return l.lineCount() == 0 || l.lineAt(0).naturalTextWidth() <= available + 0.01;
    };

    std::size_t best = cuts.size() - 1;
    if (available < unlimited_width) {
        std::size_t low = 0;  // the row start always stays, even when the mark alone is too wide
        std::size_t high = cuts.size() - 1;
        while (low < high) {
            const std::size_t middle = (low + high + 1) / 2;
            const Paragraph q = candidate(cuts[middle]);
            if (fits(*shape(q, unlimited_width, unlimited_width, QTextOption::NoWrap)))
                low = middle;
            else
                high = middle - 1;
        }
        best = low;
    }
    const Paragraph q = candidate(cuts[best]);
    const auto elided = shape(q, unlimited_width, unlimited_width, QTextOption::NoWrap);
    const std::size_t glyph_begin = galley_.glyphs.size();
    const std::size_t native_begin = natives_.size();
    if (elided->lineCount() > 0) extract_line(*elided, elided->lineAt(0), q, false);

    Row row;
    row.byte_begin = p.byte_of[static_cast<std::size_t>(begin)];
    row.byte_end = p.byte_of[static_cast<std::size_t>(cuts[best])];
    row.rtl = p.rtl;
    finish_row(row, glyph_begin, native_begin, q.section_of.front());
}

void GalleyBuilder::align_rows() {
    const float wrap = job().wrap_width;
    const float indent = std::max(job().first_row_indent, 0.0f);
    const auto start_of = [&](std::size_t i) { return i == 0 ? indent : 0.0f; };
    float widest = 0.0f;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        widest = std::max(widest, start_of(i) + rows_[i].width);
    const float span = wrap < std::numeric_limits<float>::infinity() ? std::max(wrap, 0.0f) : widest;
    const bool reads_from_right =
        job().halign == HAlign::Left && QString::fromUtf8(job().text).isRightToLeft();

    for (std::size_t i = 0; i < rows_.size(); ++i) {
        RowBuild& r = rows_[i];
        const float start = start_of(i);
        float offset = start;
        switch (job().halign) {
            case HAlign::Left:
                if (reads_from_right) offset = widest - r.width;
                break;
            case HAlign::Center:
                offset = start + (span - start - r.width) / 2.0f;
                break;
            case HAlign::Right:
                offset = span - r.width;
                break;
        }
        offset = std::max(offset, start);
        for (std::uint32_t g = r.row.glyph_begin; g < r.row.glyph_end; ++g)
            galley_.glyphs[g].pos.x += offset;
        for (std::size_t n = r.native_begin; n < r.native_end; ++n) natives_[n].x += offset;
        r.row.rect = r.row.rect.translate({offset, 0.0f});
    }
}

void GalleyBuilder::build_native() {
    auto native = std::make_shared<GalleyNative>();

    // Underlines, strike-throughs and backgrounds follow the boxes of their section's glyphs,
    // joined where boxes touch.
    for (const auto& r : rows_) {
        struct Span {
            float left;
            float right;
            std::uint32_t section;
        };
        std::vector<Span> spans;
        for (std::uint32_t i = r.row.glyph_begin; i < r.row.glyph_end; ++i) {
            const Glyph& g = galley_.glyphs[i];
            if (!(g.advance > 0.0f)) continue;
            const TextFormat& f = section_font(sections_, g.section).format;
            if (!f.underline && !f.strikethrough && f.background.a == 0) continue;
            const float left = g.pos.x;
            const float right = g.pos.x + g.advance;
            if (!spans.empty() && spans.back().section == g.section &&
                std::abs(left - spans.back().right) < touching) {
                spans.back().right = right;
            } else if (!spans.empty() && spans.back().section == g.section &&
                       std::abs(right - spans.back().left) < touching) {
                spans.back().left = left;
            } else {
                spans.push_back({left, right, g.section});
            }
        }
        for (const auto& span : spans) {
            const SectionFont& s = section_font(sections_, span.section);
            const float width = span.right - span.left;
            if (s.format.background.a != 0)
                native->backgrounds.push_back(
                    {QRectF(span.left, r.row.rect.min.y, width, r.row.rect.height()), span.section});
            float baseline = r.row.rect.max.y;
            for (std::uint32_t i = r.row.glyph_begin; i < r.row.glyph_end; ++i) {
                if (galley_.glyphs[i].section == span.section) {
                    baseline = galley_.glyphs[i].pos.y;
                    break;
                }
            }
            if (s.format.underline)
                native->strokes.push_back({QRectF(span.left, baseline + s.underline_pos - s.line_width / 2.0f,
                                                  width, s.line_width),
                                           span.section});
            if (s.format.strikethrough)
                native->strokes.push_back({QRectF(span.left, baseline - s.strike_pos - s.line_width / 2.0f,
                                                  width, s.line_width),
                                           span.section});
        }
    }

    // One glyph run per font and section.
    struct Collected {
        std::uint32_t section;
        std::uint32_t font;
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    std::vector<Collected> collected;
    for (const auto& g : natives_) {
        auto it = std::find_if(collected.begin(), collected.end(), [&](const Collected& c) {
            return c.section == g.section && c.font == g.font;
        });
        if (it == collected.end()) {
            collected.push_back({g.section, g.font, {}, {}});
            it = collected.end() - 1;
        }
        it->indexes.append(g.index);
        it->positions.append(QPointF(g.x, g.dy));
    }
    native->runs.reserve(collected.size());
    for (auto& c : collected) {
        QGlyphRun run;
        run.setRawFont(fonts_[c.font]);
        run.setGlyphIndexes(c.indexes);
        run.setPositions(c.positions);
        native->runs.push_back({std::move(run), c.section});
    }
    galley_.native = std::move(native);
}

// Lays out the paragraph [begin, end) of the text in as many rows as remain; false when it had to
// cut rows.
bool GalleyBuilder::take_paragraph(std::size_t begin, std::size_t end, bool more,
                                   std::size_t& remaining) {
    ++shaped_;
    const Paragraph p = make_paragraph(begin, end);
    std::unique_ptr<QTextLayout> layout;
    std::size_t lines = 1;  // an empty paragraph still makes a row
    if (begin != end) {
        const bool wraps = job().wrap_width < std::numeric_limits<float>::infinity();
        const QTextOption::WrapMode mode = !wraps                 ? QTextOption::NoWrap
                                           : job().break_anywhere ? QTextOption::WrapAnywhere
                                                                  : QTextOption::WrapAtWordBoundaryOrAnywhere;
        layout = shape(p, line_width(rows_.empty()), line_width(false), mode);
        lines = static_cast<std::size_t>(layout->lineCount());
    }
    const bool cut = lines > remaining || (lines == remaining && more);
    const std::size_t kept = cut ? remaining : lines;
    for (std::size_t i = 0; i < kept; ++i) {
        const QTextLine line = layout ? layout->lineAt(static_cast<int>(i)) : QTextLine();
        const int line_begin = layout ? line.textStart() : 0;
        const int line_end = layout ? line_begin + line.textLength() : 0;
        const bool ends_with_newline = more && i + 1 == lines;
        if (cut && i + 1 == kept && job().overflow_character) {
            elide_row(p, layout.get(), line_begin, line_end, line_width(rows_.empty()));
            break;
        }
        if (!layout) {
            place_empty_row(static_cast<std::uint32_t>(begin), ends_with_newline);
            continue;
        }
        const std::size_t glyph_begin = galley_.glyphs.size();
        const std::size_t native_begin = natives_.size();
        extract_line(*layout, line, p, i + 1 < lines);
        Row row;
        row.byte_begin = p.byte_of[static_cast<std::size_t>(line_begin)];
        row.byte_end = p.byte_of[static_cast<std::size_t>(line_end)];
        row.ends_with_newline = ends_with_newline;
        row.rtl = p.rtl;
        finish_row(row, glyph_begin, native_begin,
                   p.section_of[static_cast<std::size_t>(line_begin)]);
    }
    remaining -= kept;
    return !cut;
}

std::shared_ptr<const Galley> GalleyBuilder::build() {
    resolve_sections();
    const std::string_view text = job().text;
    std::size_t remaining = job().max_rows;
    for (std::size_t begin = 0;;) {
        const std::size_t newline = text.find('\n', begin);
        const bool more = newline != std::string_view::npos;
        const std::size_t end = more ? newline : text.size();
        if (remaining == 0) {  // no rows at all
            galley_.elided = !text.empty();
            break;
        }
        if (!take_paragraph(begin, end, more, remaining)) {
            galley_.elided = true;
            break;
        }
        if (!more) break;
        begin = end + 1;
    }

    return finish();
}

std::shared_ptr<const Galley> GalleyBuilder::finish() {
    align_rows();
    build_native();
    galley_.rows.reserve(rows_.size());
    galley_.rect = Rect::nothing();
    for (const auto& r : rows_) {
        galley_.rows.push_back(r.row);
        galley_.rect = galley_.rect.union_with(r.row.rect);
    }
    if (rows_.empty()) galley_.rect = Rect{};
    return std::make_shared<const Galley>(std::move(galley_));
}

std::shared_ptr<const ParagraphLayout> GalleyBuilder::build_paragraph() {
    resolve_sections();
    stacked_ = false;
    std::size_t remaining = std::numeric_limits<std::size_t>::max();
    take_paragraph(0, job().text.size(), false, remaining);
    auto paragraph = std::make_shared<ParagraphLayout>();
    paragraph->job = std::move(galley_.job);
    paragraph->rows = std::move(rows_);
    paragraph->glyphs = std::move(galley_.glyphs);
    paragraph->natives = std::move(natives_);
    paragraph->fonts = std::move(fonts_);
    paragraph->font_families = std::move(font_families_);
    return paragraph;
}

// Stacks the rows of one paragraph below those taken so far, with its bytes, sections and fonts
// turned into the whole job's.
void GalleyBuilder::adopt(const ParagraphPart& part) {
    const ParagraphLayout& paragraph = *part.layout;
    std::vector<std::uint32_t> font_index(paragraph.fonts.size());
    for (std::size_t i = 0; i < paragraph.fonts.size(); ++i)
        font_index[i] = intern(paragraph.fonts[i], paragraph.font_families[i]);
    const auto section = [&](std::uint32_t s) {
        return part.sections[std::min<std::size_t>(s, part.sections.size() - 1)];
    };
    for (std::size_t r = 0; r < paragraph.rows.size(); ++r) {
        const RowBuild& from = paragraph.rows[r];
        const std::size_t glyph_begin = galley_.glyphs.size();
        const std::size_t native_begin = natives_.size();
        for (std::uint32_t g = from.row.glyph_begin; g < from.row.glyph_end; ++g) {
            Glyph glyph = paragraph.glyphs[g];
            glyph.pos.y = row_top_ + glyph.pos.y;
            glyph.byte_offset += part.byte_begin;
            glyph.section = section(glyph.section);
            galley_.glyphs.push_back(glyph);
        }
        for (std::size_t n = from.native_begin; n < from.native_end; ++n) {
            PendingGlyph native = paragraph.natives[n];
            native.font = font_index[native.font];
            native.dy = row_top_ + native.dy;
            native.section = section(native.section);
            natives_.push_back(native);
        }
        Row row = from.row;
        row.glyph_begin = static_cast<std::uint32_t>(glyph_begin);
        row.glyph_end = static_cast<std::uint32_t>(galley_.glyphs.size());
        row.byte_begin += part.byte_begin;
        row.byte_end += part.byte_begin;
        row.ends_with_newline = part.ends_with_newline && r + 1 == paragraph.rows.size();
        const float height = from.row.rect.max.y;  // the row's top is 0
        row.rect = Rect{{0.0f, row_top_}, {from.width, row_top_ + height}};
        rows_.push_back(RowBuild{row, from.width, native_begin, natives_.size()});
        row_top_ += height;
    }
}

std::shared_ptr<const Galley> GalleyBuilder::build_stitched(std::span<const ParagraphPart> parts) {
    resolve_sections();
    for (const auto& part : parts) adopt(part);
    return finish();
}

}  // namespace

std::shared_ptr<const TextEngine> make_text_engine(const FontDefinitions& definitions) {
    std::lock_guard lock(text_engine_mutex());
    return std::make_shared<const TextEngine>(definitions);
}

std::shared_ptr<const Galley> layout_galley(const TextEngine& engine, LayoutJob job,
                                            std::size_t* paragraphs_shaped) {
    std::lock_guard lock(text_engine_mutex());
    GalleyBuilder builder(engine, std::move(job));
    auto galley = builder.build();
    if (paragraphs_shaped) *paragraphs_shaped += builder.paragraphs_shaped();
    return galley;
}

std::vector<ParagraphJob> split_paragraphs(const LayoutJob& job) {
    std::vector<ParagraphJob> parts;
    const std::string_view text = job.text;
    // A limit on rows counts them over the whole text, and a cut row is elided in place.
    if (job.max_rows != std::numeric_limits<std::size_t>::max()) return parts;
    if (text.find('\n') == std::string_view::npos) return parts;
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return parts;

    const SectionRuns runs(job);
    for (std::size_t begin = 0;;) {
        const std::size_t newline = text.find('\n', begin);
        const bool more = newline != std::string_view::npos;
        const std::size_t end = more ? newline : text.size();
        ParagraphJob part;
        part.byte_begin = static_cast<std::uint32_t>(begin);
        part.ends_with_newline = more;
        LayoutJob& p = part.job;
        p.text.assign(text.substr(begin, end - begin));
        p.wrap_width = job.wrap_width;
        p.overflow_character.reset();
        p.break_anywhere = job.break_anywhere;
        // Only the galley's first row is indented; alignment is the whole galley's business.
        p.first_row_indent = begin == 0 ? job.first_row_indent : 0.0f;
        const auto add = [&](std::size_t from, std::size_t to, std::uint32_t section) {
            if (job.sections.empty()) {
                part.sections.push_back(0);
                return;
            }
            p.sections.push_back(
                TextSection{from - begin, to - begin, job.sections[section].format});
            part.sections.push_back(section);
        };
        if (begin == end)
            add(begin, end, runs.at(end));  // an empty row takes its height from the line feed's
        else
            runs.each(begin, end, add);
        parts.push_back(std::move(part));
        if (!more) break;
        begin = end + 1;
    }
    return parts;
}

std::shared_ptr<const ParagraphLayout> layout_paragraph(const TextEngine& engine, LayoutJob job) {
    std::lock_guard lock(text_engine_mutex());
    return GalleyBuilder(engine, std::move(job)).build_paragraph();
}

std::shared_ptr<const Galley> stitch_paragraphs(const TextEngine& engine, LayoutJob job,
                                                std::span<const ParagraphPart> parts) {
    std::lock_guard lock(text_engine_mutex());
    return GalleyBuilder(engine, std::move(job)).build_stitched(parts);
}

FontMetrics font_metrics(const TextEngine& engine, const TextFormat& format) {
    std::lock_guard lock(text_engine_mutex());
    const QFontMetricsF metrics(engine.font(format));
    return FontMetrics{
        .ascent = static_cast<float>(metrics.ascent()),
        .descent = static_cast<float>(metrics.descent()),
        .line_gap = static_cast<float>(std::max(0.0, metrics.leading())),
    };
}

}  // namespace zorvane_ui::qt
