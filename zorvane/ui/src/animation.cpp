#include "zorvane_ui/animation.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane_ui {
namespace {

struct Track {
    float from = 0.0f;
    float to = 0.0f;
    double start = 0.0;
    double duration = 0.0;

    bool running(double now) const {
        return from != to && duration > 0.0 && now < start + duration;
    }

    float value_at(double now, Easing easing) const {
        if (!running(now)) return to;  // exactly the target at the end, whatever the rounding
        const auto t = static_cast<float>((now - start) / duration);
        return from + (to - from) * ease(easing, t);
    }

    Animated at(double now, Easing easing) const { return {value_at(now, easing), running(now)}; }
};

// Separate types, so a bool and a value animation under one id keep separate entries.
struct BoolTrack : Track {};
struct ValueTrack : Track {};

// `duration_for` gives the duration of a move from the value shown to the new target.
template <class T, class DurationFor>
Animated advance(IdMemory& memory, Id id, float target, double now, Easing easing,
                 DurationFor duration_for) {
    T* track = memory.get_mut<T>(id);
    if (!track) {
        memory.insert(id, T{{target, target, now, 0.0}});
        return {target, false};
    }
    if (track->to != target) {
        const float shown = track->value_at(now, easing);
        *track = T{{shown, target, now, duration_for(shown)}};
    }
    return track->at(now, easing);
}

}  // namespace

float ease(Easing easing, float t) {
    if (!(t > 0.0f)) return 0.0f;  // also for NaN
    if (t >= 1.0f) return 1.0f;
    switch (easing) {
        case Easing::Linear:
            return t;
        case Easing::CubicOut: {
            const float rest = 1.0f - t;
            return 1.0f - rest * rest * rest;
        }
    }
    return t;
}

Animated animate_bool(IdMemory& memory, Id id, bool value, double duration, double now,
                      Easing easing) {
    const float target = value ? 1.0f : 0.0f;
    return advance<BoolTrack>(memory, id, target, now, easing, [&](float shown) {
        return duration * std::abs(static_cast<double>(target) - shown);
    });
}

Animated animate_value(IdMemory& memory, Id id, float target, double duration, double now,
                       Easing easing) {
    return advance<ValueTrack>(memory, id, target, now, easing, [&](float) { return duration; });
}

}  // namespace zorvane_ui
