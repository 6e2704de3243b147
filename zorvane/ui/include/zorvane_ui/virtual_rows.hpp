#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane_ui {

// A run of rows by index, from `start` up to `end`.
struct RowRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end > start ? end - start : 0; }
    bool empty() const { return end <= start; }

    friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The rows of `total` rows `pitch` points apart (a row's height plus the gap after it) that
// meet the span [top, bottom) of the content.
RowRange uniform_rows_in(float pitch, std::size_t total, float top, float bottom);

// The heights of a long list of rows whose heights differ: measured once a row has been laid
// out, estimated until then. Rows follow one another `gap` points apart.
//
// The top of a row and the row at a position both cost O(log n) (a Fenwick tree over the
// heights), so a list of a hundred thousand rows costs per frame only what its visible rows
// cost. Sums are kept in double precision: far down such a list a float would lose fractions.
class RowHeights {
  public:
    explicit RowHeights(float estimate = 40.0f, float gap = 0.0f);

    std::size_t size() const { return heights_.size(); }
    // Rows added at the end start estimated; rows past `count` are dropped.
    void resize(std::size_t count);

    float estimate() const { return estimate_; }
    // Re-estimates the rows not measured yet (O(n)).
    void set_estimate(float estimate);
    float gap() const { return gap_; }
    void set_gap(float gap) { gap_ = gap; }

    float height(std::size_t row) const { return heights_[row]; }
    bool measured(std::size_t row) const { return measured_[row] != 0; }
    // Records the height `row` was laid out with; true when that changed anything.
    bool set_height(std::size_t row, float height);
    // Every row back to the estimate, as when the width the rows wrap to changes (O(n)).
    void forget_all();

    // The top of `row` from the top of the first; `size()` gives the end of the last row plus
    // the gap.
    double offset_of(std::size_t row) const;
    // The row whose span (with the gap after it) holds `y`: the first row above its top, the
    // last row past its end. Zero for an empty list.
    std::size_t row_at(double y) const;
    // The height of all rows and the gaps between them.
    double total() const;

  private:
    double prefix(std::size_t count) const;  // the sum of the first `count` heights
    void add(std::size_t row, double delta);
    void rebuild();

    float estimate_;
    float gap_;
    std::vector<float> heights_;
    std::vector<std::uint8_t> measured_;
    std::vector<double> tree_;  // Fenwick tree over `heights_`, index 1 for row 0
};

}  // namespace zorvane_ui
