#include "zorvane_ui/virtual_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zorvane_ui {
namespace {

std::size_t low_bit(std::size_t i) {
    return i & (~i + 1);
}

}  // namespace

RowRange uniform_rows_in(float pitch, std::size_t total, float top, float bottom) {
    if (total == 0 || !(bottom > top)) return {};
    if (!(pitch > 0.0f)) return {0, total};
    const auto clamp_index = [&](double value) {
        if (!(value > 0.0)) return std::size_t{0};
        if (value >= static_cast<double>(total)) return total;
        return static_cast<std::size_t>(value);
    };
    const std::size_t start = clamp_index(std::floor(static_cast<double>(top) / pitch));
    const std::size_t end = clamp_index(std::ceil(static_cast<double>(bottom) / pitch));
    return {std::min(start, end), end};
}

RowHeights::RowHeights(float estimate, float gap)
    : estimate_(std::max(estimate, 0.0f)), gap_(std::max(gap, 0.0f)) {}

void RowHeights::resize(std::size_t count) {
    const std::size_t old = heights_.size();
    if (count <= old) {
        // A node of the tree covers only rows at or before its own, so a prefix of the tree
        // is the tree of the prefix.
        heights_.resize(count);
        measured_.resize(count);
        tree_.resize(count + 1);
        return;
    }
    heights_.resize(count, estimate_);
    measured_.resize(count, 0);
    if (tree_.empty()) tree_.push_back(0.0);
    tree_.reserve(count + 1);
    for (std::size_t i = old + 1; i <= count; ++i) {
        // Node i covers the rows (i - lowbit(i), i]: row i itself and what the nodes below it
        // already sum.
        const double below = prefix(i - 1) - prefix(i - low_bit(i));
        tree_.push_back(estimate_ + below);
    }
}

void RowHeights::set_estimate(float estimate) {
    estimate_ = std::max(estimate, 0.0f);
    for (std::size_t row = 0; row < heights_.size(); ++row)
        if (!measured_[row]) heights_[row] = estimate_;
    rebuild();
}

bool RowHeights::set_height(std::size_t row, float height) {
    if (row >= heights_.size()) return false;
    height = std::max(height, 0.0f);
    const bool changed = heights_[row] != height || !measured_[row];
    measured_[row] = 1;
    if (heights_[row] != height) {
        add(row, static_cast<double>(height) - heights_[row]);
        heights_[row] = height;
    }
    return changed;
}

void RowHeights::forget_all() {
    std::fill(heights_.begin(), heights_.end(), estimate_);
    std::fill(measured_.begin(), measured_.end(), std::uint8_t{0});
    rebuild();
}

double RowHeights::offset_of(std::size_t row) const {
    row = std::min(row, heights_.size());
    return prefix(row) + static_cast<double>(row) * gap_;
}

std::size_t RowHeights::row_at(double y) const {
    const std::size_t n = heights_.size();
    if (n == 0) return 0;
    // Descends the tree for the most rows whose tops (gaps included) lie at or above `y`.
    std::size_t pos = 0;
    double sum = 0.0;
    for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
        const std::size_t next = pos + step;
        if (next > n) continue;
        const double top = sum + tree_[next] + static_cast<double>(next) * gap_;
        if (top <= y) {
            pos = next;
            sum += tree_[next];
        }
    }
    return std::min(pos, n - 1);
}

double RowHeights::total() const {
    const std::size_t n = heights_.size();
    return n == 0 ? 0.0 : prefix(n) + static_cast<double>(n - 1) * gap_;
}

double RowHeights::prefix(std::size_t count) const {
    double sum = 0.0;
    for (std::size_t i = count; i > 0; i -= low_bit(i)) sum += tree_[i];
    return sum;
}

void RowHeights::add(std::size_t row, double delta) {
    for (std::size_t i = row + 1; i < tree_.size(); i += low_bit(i)) tree_[i] += delta;
}

void RowHeights::rebuild() {
    const std::size_t n = heights_.size();
    tree_.assign(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
        tree_[i] += heights_[i - 1];
        const std::size_t parent = i + low_bit(i);
        if (parent <= n) tree_[parent] += tree_[i];
    }
}

}  // namespace zorvane_ui
