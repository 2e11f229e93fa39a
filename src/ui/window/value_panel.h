#pragma once

#include <QFont>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

#include "model/channel_slot.h"
#include "model/time_helpers.h"
#include "ui/program_state.h"

class QAbstractButton;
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
  /// The record on screen changed: the graph marks it.
  virtual void MarkRecord(int /*record*/) {}
};

/// The record counter's text for record r of a kind whose current load decoded count records:
/// "#7 / 59"; "#7 of 21,006: the first 1,000 are shown" past the 1000 the window keeps;
/// "TLM2-1: 59 records; #60 is not in this file" for a record the load does not hold; and
/// "TLM2-1: no records in this file". source names what the load read ("file" or "pass").
QString RecordCounterText(StoreKind kind, int r, int64_t count, const QString& source,
                          const QLocale& locale);

/// The value panel: the value boxes of all channel rows, the highlight of the selected one, the
/// record cursor, the record counter and the OBC time text. It shows one record number of all
/// three stores at once, each box only when its store holds that record in the current load
/// (an empty box otherwise), and runs the refresh that ends each load.
class ValuePanel {
 public:
  /// The controls the panel writes; they belong to the window. A slot without a box is nullptr.
  struct Controls {
    std::array<QLineEdit*, kSlotCount> boxes{};
    /// The channel rows' option buttons; the selected slot's carries the mark.
    std::array<QAbstractButton*, kSlotCount> options{};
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
  /// The tab in front shows the records of kind: the OBC time text follows its record. Other
  /// tabs (kNone) leave the text as it is.
  void SetFrontKind(StoreKind kind);
  /// What the stores were filled from, for the counter: "file" or "pass".
  void SetSource(const QString& source);
  /// The OBC time text of record r of kind, or empty when the current load does not hold it.
  QString HeldObcTimeText(StoreKind kind, int r) const;

  /// Called for every box ShowRecord writes, with the value it shows, or nullopt for a box left
  /// empty; the window colours the box by the channel's limits here.
  using ValueShown = std::function<void(int slot, QLineEdit* box, std::optional<double> value)>;
  void SetValueShown(ValueShown hook) { value_shown_ = std::move(hook); }
  /// The end of a capture load: the cursor runs over the records held, slot 3 is selected and
  /// the record under the cursor shows.
  void CaptureRefresh();
  /// The end of a WOD load: the cursor runs over the WOD records held, slots 203 and 207 are
  /// selected and the record under the cursor shows.
  void WodRefresh();
  /// The cursor runs from 1 to the largest number of records the window holds of the kinds
  /// given; a cursor above that moves down to it.
  void SetCursorRange(std::initializer_list<StoreKind> kinds);

  /// A value box text in the locale's decimal separator; empty optional when nothing is written.
  std::optional<QString> ValueText(int slot, double value) const;
  /// "OBC Time: " and "yyyy MMMM dd, HH:mm:ss" in the locale.
  QString ObcTimeText(const CivilDateTime& t) const;

 private:
  void UpdateCounter(StoreKind kind);
  void SetHighlight(int slot, bool on);
  void MarkOption(int slot);

  ProgramState& state_;
  QLocale locale_;
  QString decimal_point_;
  Controls controls_;
  PanelCharts& charts_;
  std::array<bool, kSlotCount> highlighted_{};
  ValueShown value_shown_;
  StoreKind front_kind_ = StoreKind::kTlm1;
  QString source_ = QStringLiteral("file");
};

}  // namespace tervalis
