/*
 * Draws and scrolls a read-only table whose header row stays at the top while the rows below it
 * scroll one whole row at a time. Every setter clamps the row numbers into range, then
 * UpdateScrollBar copies TopRow into the vertical bar and decides whether the bar shows, and a
 * repaint follows. paintEvent reads only the stored widths, height, texts and row numbers. The
 * bar's value is a row number, so a user's scrolling arrives through scrollContentsBy, while
 * updatingBar_ keeps the bar changes made in code from coming back that way. Keys and clicks all
 * go through SetRow, which scrolls the current row into view.
 */
#include "platform/string_grid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace platform {

namespace {
constexpr int kLine = 1;        // grid line width
constexpr int kTextInset = 2;   // text offset from the cell's left and top edges
constexpr int kBorder = 2;      // sunken edge on each side
}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(kBorder);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  // One arrow click on the bar moves one row, because the bar's values are row numbers.
  verticalScrollBar()->setSingleStep(1);
  colWidths_ = {64, 64};
  UpdateScrollBar();
}

// Widths only move x positions, so rows, TopRow and the bar need no update; texts in columns past
// the list are not drawn.
void TStringGrid::SetColWidths(const std::vector<int>& widths) {
  colWidths_ = widths;
  viewport()->update();
}

void TStringGrid::SetDefaultRowHeight(int height) {
  rowHeight_ = std::max(1, height);
  UpdateScrollBar();
  viewport()->update();
}

int TStringGrid::ClientHeight() const {
  // The horizontal scroll bar is never shown, so only the border takes room.
  return height() - 2 * frameWidth();
}

int TStringGrid::FittingRows() const {
  // Row j below the header (j = 0, 1, ...) starts at (rowHeight + 1) * (1 + j)
  // and fits when its cell ends inside the client area.
  int pitch = rowHeight_ + kLine;
  // Example: RowHeight 24 (pitch 25) in a client area 100 high gives room 51 and 3 rows, starting
  // at 25, 50 and 75; the third ends at 99.
  int room = ClientHeight() - pitch - rowHeight_;  // room for rows after the first
  int rows = room < 0 ? 0 : room / pitch + 1;
  return std::max(1, rows);
}

// Example: 10 rows with 3 fitting give 7, so rows 7 to 9 fill the view; when every row fits it
// stays 1.
int TStringGrid::MaxTopRow() const { return std::max(1, rowCount_ - FittingRows()); }

int TStringGrid::VisibleRowCount() const { return std::min(FittingRows(), rowCount_ - topRow_); }

void TStringGrid::UpdateScrollBar() {
  // The bar is shown exactly when there are rows to scroll to.  Qt would
  // decide that only from its event loop, which a run never enters; the
  // policy is set here so that the forced repaints already show it.
  const int top = topRow_;
  const int maxTop = MaxTopRow();
  QScrollBar* bar = verticalScrollBar();
  updatingBar_ = true;
  bar->setRange(1, maxTop);
  bar->setPageStep(FittingRows());
  bar->setValue(top);
  updatingBar_ = false;
  topRow_ = top;
  // The bar takes width, not height, so showing it leaves ClientHeight and FittingRows unchanged.
  Qt::ScrollBarPolicy policy = maxTop > 1 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
}

void TStringGrid::SetRowCount(int rows) {
  // At least 2 keeps rowCount_ - 1 >= 1, so the upper bounds of the clamps below never fall under
  // their lower bound of 1.
  rowCount_ = std::max(2, rows);
  row_ = std::clamp(row_, 1, rowCount_ - 1);
  topRow_ = std::clamp(topRow_, 1, MaxTopRow());
  UpdateScrollBar();
  viewport()->update();
}

void TStringGrid::SetTopRow(int row) {
  topRow_ = std::clamp(row, 1, MaxTopRow());
  UpdateScrollBar();
  viewport()->update();
}

void TStringGrid::SetRow(int row) {
  row_ = std::clamp(row, 1, rowCount_ - 1);
  ScrollRowIntoView(row_);
  viewport()->update();
}

void TStringGrid::ScrollRowIntoView(int row) {
  if (row < topRow_) {
    SetTopRow(row);
  } else if (row >= topRow_ + FittingRows()) {
    // A row past the view becomes the last fitting row: with 3 fitting rows, row 9 gives TopRow 7.
    SetTopRow(row - FittingRows() + 1);
  }
}

std::string TStringGrid::Cells(int col, int row) const {
  // Cells never written, or out of range, read as an empty string.
  if (row < 0 || row >= static_cast<int>(texts_.size())) return {};
  const std::vector<QString>& cells = texts_[row];
  if (col < 0 || col >= static_cast<int>(cells.size())) return {};
  return cells[col].toStdString();
}

void TStringGrid::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0) return;
  // Each row grows on its own, so rows of texts_ can differ in length.
  if (row >= static_cast<int>(texts_.size())) texts_.resize(row + 1);
  std::vector<QString>& cells = texts_[row];
  if (col >= static_cast<int>(cells.size())) cells.resize(col + 1);
  cells[col] = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  viewport()->update();
}

void TStringGrid::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& pal = palette();
  const int width = viewport()->width();
  const int height = viewport()->height();
  painter.fillRect(0, 0, width, height, pal.color(QPalette::Base));

  const int pitch = rowHeight_ + kLine;

  // Rows on screen: the header, then TopRow onwards while they start inside.
  // y is the top of the row's cell, 0 <= y < height.
  for (int screenRow = 0;; ++screenRow) {
    // Screen row k >= 1 shows row TopRow + k - 1; a row cut off at the bottom edge is still drawn,
    // clipped by the viewport.
    int row = screenRow == 0 ? 0 : topRow_ + screenRow - 1;
    int y = screenRow * pitch;
    if (y >= height || row >= rowCount_) break;
    bool fixed = row == 0;
    int x = 0;
    for (int col = 0; col < ColCount(); ++col) {
      int w = colWidths_[col];
      QRect cell(x, y, w, rowHeight_);
      // Only column 0 of the current row is marked: highlight colours without focus, a dotted
      // outline with focus.
      bool current = !fixed && row == row_ && col == 0;
      QColor background = fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base);
      QColor text = fixed ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Text);
      if (current && !hasFocus()) {
        background = pal.color(QPalette::Highlight);
        text = pal.color(QPalette::HighlightedText);
      }
      painter.fillRect(cell, background);
      if (fixed) {  // raised look of the header cells
        painter.setPen(pal.color(QPalette::Light));
        painter.drawLine(cell.topLeft(), cell.topRight());
        painter.drawLine(cell.topLeft(), cell.bottomLeft());
      }
      QString content = row < static_cast<int>(texts_.size()) && col < static_cast<int>(texts_[row].size())
                            ? texts_[row][col]
                            : QString();
      if (!content.isEmpty()) {
        painter.save();
        painter.setClipRect(cell);
        painter.setPen(text);
        painter.drawText(QRect(x + kTextInset, y + kTextInset, w, rowHeight_), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         content);
        painter.restore();
      }
      if (current && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
        // Shrunk by one pixel so that the 1-pixel outline covers exactly the cell's w by RowHeight
        // pixels.
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
      }
      // Grid lines right of and below the cell.
      painter.setPen(fixed ? pal.color(QPalette::Shadow) : pal.color(QPalette::Mid));
      painter.drawLine(x + w, y, x + w, y + rowHeight_);
      painter.drawLine(x, y + rowHeight_, x + w, y + rowHeight_);
      x += w + kLine;
    }
  }
}

void TStringGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new height changes FittingRows and so MaxTopRow; TopRow is clamped before the bar takes it.
  topRow_ = std::clamp(topRow_, 1, MaxTopRow());
  UpdateScrollBar();
}

void TStringGrid::scrollContentsBy(int, int) {
  // Otherwise the user moved the bar; its value is a row number, so the pixel deltas are not
  // needed.
  if (updatingBar_) return;
  topRow_ = std::clamp(verticalScrollBar()->value(), 1, MaxTopRow());
  viewport()->update();
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  int page = FittingRows();
  switch (event->key()) {
    case Qt::Key_Up: SetRow(row_ - 1); break;
    case Qt::Key_Down: SetRow(row_ + 1); break;
    // SetRow clamps, so PageUp near the top lands on row 1 and PageDown near the end on the last
    // row.
    case Qt::Key_PageUp: SetRow(row_ - page); break;
    case Qt::Key_PageDown: SetRow(row_ + page); break;
    case Qt::Key_Home: SetRow(1); break;
    case Qt::Key_End: SetRow(rowCount_ - 1); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  event->accept();
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  int y = event->position().toPoint().y();
  // With RowHeight 24, y = 60 gives screen row 2, row TopRow + 1; header clicks and clicks below
  // the last row only take focus.
  int screenRow = y / (rowHeight_ + kLine);
  if (screenRow >= 1) {
    int row = topRow_ + screenRow - 1;
    if (row < rowCount_) SetRow(row);
  }
  event->accept();
}

// Focus switches the current row between highlight and dotted outline, so both focus events
// repaint.
void TStringGrid::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TStringGrid::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

}  // namespace platform
