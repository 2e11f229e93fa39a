#pragma once

#include <optional>

#include "live/tnc_source.h"

class QWidget;

namespace tervalis {

/// The "Connect to TNC" dialog: a TCP host and port, or a serial device and baud rate.
class TncDialog {
 public:
  virtual ~TncDialog() = default;
  /// Asks for a source, starting from current; nothing when the user cancels.
  virtual std::optional<TncSource> Ask(QWidget* parent, const TncSource& current) = 0;
};

/// The toolkit's dialog.
class QtTncDialog : public TncDialog {
 public:
  std::optional<TncSource> Ask(QWidget* parent, const TncSource& current) override;
};

}  // namespace tervalis
