// String grid: a table of texts with one fixed header row, whole-row
// vertical scrolling and no editing.
//
// Geometry (in screen pixels): row 0, the header, is always at the top of the
// client area; below it rows TopRow, TopRow + 1, ... follow.  Every row is
// RowHeight pixels high plus a 1-pixel grid line below it, every column its
// width plus a 1-pixel line to its right.  A row counts as fully visible when
// its cell fits in the client area, even if its line does not.
// Invariants: RowCount >= 2 (header and at least one row), 1 <= TopRow <=
// MaxTopRow, 1 <= Row < RowCount.  Texts are kept for every cell ever written,
// also for rows that a smaller RowCount hides; they show again when the count
// grows.  Cell texts are drawn 2 pixels in from the cell's left and top
// edges, clipped to the cell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QAbstractScrollArea>
#include <QString>

namespace platform {

class TStringGrid : public QAbstractScrollArea {
 public:
  explicit TStringGrid(QWidget* parent);

  int ColCount() const { return static_cast<int>(colWidths_.size()); }
  void SetColWidths(const std::vector<int>& widths);  // also sets ColCount
  int RowHeight() const { return rowHeight_; }
  void SetDefaultRowHeight(int height);

  int RowCount() const { return rowCount_; }
  // Changes the number of rows; TopRow and the current row are brought back
  // into the new range.
  void SetRowCount(int rows);
  int TopRow() const { return topRow_; }
  // Scrolls so that `row` is the first row below the header (clamped).
  void SetTopRow(int row);
  // Non-fixed rows from TopRow that are fully visible (at least 1, so that a
  // scroll loop ends even in a grid too small for a whole row), at most the
  // rows that exist from TopRow on.
  int VisibleRowCount() const;
  // The current row: highlighted while the grid has no focus.
  int Row() const { return row_; }
  void SetRow(int row);

  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, std::string_view text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int ClientHeight() const;
  // Rows below the header that fit in the client area, at least 1.
  int FittingRows() const;
  int MaxTopRow() const;
  void UpdateScrollBar();
  void ScrollRowIntoView(int row);

  std::vector<int> colWidths_;
  int rowHeight_ = 24;
  int rowCount_ = 2;
  int topRow_ = 1;
  int row_ = 1;
  bool updatingBar_ = false;  // scroll bar being set from TopRow, not by the user
  std::vector<std::vector<QString>> texts_;  // [row][col], grows, never shrinks
};

}  // namespace platform
