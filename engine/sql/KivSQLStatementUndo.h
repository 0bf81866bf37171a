// A statement that writes several rows is all or nothing: while the scope
// lives, the table notes every change made through the cursor, and a scope
// left without Keep (an exception on its way) takes them back. A single-row
// INSERT needs none: its one change either happens whole or not at all.
#pragma once

#include <exception>

#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"

class TKivStatementUndoScope {
 public:
  // cursor may be null or on a table that keeps no notes: then the scope
  // does nothing.
  explicit TKivStatementUndoScope(TKivCursor* cursor) {
    if (cursor == nullptr || cursor->TableData() == nullptr ||
        !cursor->TableData()->SupportsStatementUndo() || cursor->StatementUndo != nullptr)
      return;
    cursor_ = cursor;
    cursor_->StatementUndo = &undo_;
  }
  ~TKivStatementUndoScope() {
    if (cursor_ == nullptr) return;
    cursor_->StatementUndo = nullptr;
    TKivTableData* table = cursor_->TableData();
    if (table == nullptr) return;
    try {
      if (!kept_ && !undo_.Empty()) table->UndoStatement(*cursor_, undo_);
    } catch (const std::exception&) {
      // The statement's own failure is the one to report.
    }
    try {
      if (undo_.HoldsTable) table->EndStatementUndo(undo_);
    } catch (const std::exception&) {
      // Ending only lets the table tidy up.
    }
  }
  TKivStatementUndoScope(const TKivStatementUndoScope&) = delete;
  TKivStatementUndoScope& operator=(const TKivStatementUndoScope&) = delete;

  // The statement succeeded: its changes stay.
  void Keep() { kept_ = true; }

 private:
  TKivCursor* cursor_ = nullptr;  // not owned
  TKivStatementUndo undo_;
  bool kept_ = false;
};
