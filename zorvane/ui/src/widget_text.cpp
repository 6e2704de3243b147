#include "zorvane_ui/widget_text.hpp"


#include "zorvane_ui/fonts.hpp"

namespace zorvane_ui {

TextFormat RichText::format(const Style& style, const TextStyle& fallback, Color32 color) const {
    const TextStyle& named =
        text_style_ ? *text_style_
                    : (style.override_text_style ? *style.override_text_style : fallback);
    const FontId font = style.font(named);
    TextFormat format;
    format.family = family_.value_or(font.family);
    format.size = size_.value_or(font.size);
    format.line_height = line_height_;
    if (color_) {
        format.color = *color_;
    } else if (strong_) {
        format.color = style.visuals.strong_text_color();
    } else if (weak_) {
        format.color = style.visuals.weak_text_color();
    } else {
        format.color = color;
    }
    if (background_) format.background = *background_;
    format.italic = italic_;
    format.underline = underline_;
    format.strikethrough = strikethrough_;
    format.weight = weight_;
    return format;
}

std::string_view WidgetText::text() const {
    if (const auto* rich = std::get_if<RichText>(&kind_)) return rich->text();
    if (const auto* job = std::get_if<LayoutJob>(&kind_)) return job->text;
    const auto& galley = std::get<std::shared_ptr<const Galley>>(kind_);
    return galley ? std::string_view(galley->job.text) : std::string_view{};
}

bool WidgetText::has_own_color() const {
    if (const auto* rich = std::get_if<RichText>(&kind_)) return rich->has_own_color();
    return true;  // a job or a galley brings its own colours
}

std::shared_ptr<const Galley> WidgetText::layout(Fonts& fonts, const Style& style,
                                                 const TextStyle& fallback, Color32 color,
                                                 TextWrapMode mode, float wrap_width) const {
    if (const auto* galley = std::get_if<std::shared_ptr<const Galley>>(&kind_)) return *galley;
    LayoutJob job;
    if (const auto* rich = std::get_if<RichText>(&kind_)) {
        job = LayoutJob::single_section(rich->text(), rich->format(style, fallback, color));
    } else {
        job = std::get<LayoutJob>(kind_);
    }
    switch (mode) {
        case TextWrapMode::Extend:
            break;
        case TextWrapMode::Wrap:
            job.wrap_width = wrap_width;
            break;
        case TextWrapMode::Truncate:
            job.wrap_width = wrap_width;
            job.max_rows = 1;
            job.break_anywhere = true;
            break;
    }
    return fonts.layout(std::move(job));
}

}  // namespace zorvane_ui
