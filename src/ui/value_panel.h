#pragma once

#include <QFont>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "model/channel_slot.h"
#include "model/time_helpers.h"
#include "ui/program_state.h"

class QLineEdit;

namespace tervalis {

class RecordScrollBar;

/// What the value panel draws through: the window's channel graph and WOD comparison charts.
class PanelCharts {
 public:
  virtual ~PanelCharts() = default;
  virtual void PlotChannel(int slot) = 0;
  virtual void PlotWodQuad() = 0;
  virtual void PlotWodTriple() = 0;
};

/// The value panel: the value boxes of all channel rows, the highlight of the selected one, the
/// record cursor, the record counter and the OBC time text. It shows one record number of all
/// three stores at once and runs the refresh that ends each load.
class ValuePanel {
 public:
  /// The controls the panel writes; they belong to the window. A slot without a box is nullptr.
  struct Controls {
    std::array<QLineEdit*, kSlotCount> boxes{};
    QLineEdit* counter = nullptr;
    QLineEdit* obc_time = nullptr;
    RecordScrollBar* cursor = nullptr;
    /// The font the counter and the value boxes start from; a text that does not fit in it is
    /// shown whole in a narrower or smaller cut.
    QFont font;
  };

  ValuePanel(ProgramState& state, const QLocale& locale, const Controls& controls,
             PanelCharts& charts);

  /// Selects slot: highlight, record counter, comparison chart and graph.
  void Select(int slot);
  /// The record cursor moved: counter, then the record under it.
  void CursorMoved();
  /// Writes record r of the three stores into the boxes and the OBC time text.
  void ShowRecord(int record);

  /// Called for every box ShowRecord writes, with the value it shows; the window colours the box
  /// by the channel's limits here.
  using ValueShown = std::function<void(int slot, QLineEdit* box, double value)>;
  void SetValueShown(ValueShown hook) { value_shown_ = std::move(hook); }
  /// The end of a capture load: the cursor's range, slot 3, the record under the cursor.
  void CaptureRefresh();
  /// The end of a WOD load: slots 203 and 207, the record under the cursor.
  void WodRefresh();

  /// A value box text in the locale's decimal separator; empty optional when nothing is written.
  std::optional<QString> ValueText(int slot, double value) const;
  /// "OBC Time: " and "yyyy MMMM dd, HH:mm:ss" in the locale.
  QString ObcTimeText(const CivilDateTime& t) const;

 private:
  void SetCounter(int64_t count);
  void SetHighlight(int slot, bool on);

  ProgramState& state_;
  QLocale locale_;
  QString decimal_point_;
  Controls controls_;
  PanelCharts& charts_;
  std::array<bool, kSlotCount> highlighted_{};
  ValueShown value_shown_;
};

}  // namespace tervalis
