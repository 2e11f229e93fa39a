#pragma once

#include <QString>
#include <cstdint>

#include "capture/kiss_reader.h"
#include "model/channel_rows.h"
#include "model/telemetry_record.h"

namespace tervalis {

/// The program's state that lives as long as the window: stores, reader state, row texts and
/// settings.
struct ProgramState {
  QString CurrentFile;
  QString ImagePath;
  /// The path of the last text report.
  QString ReportPath;
  int32_t SelectedChannel = 0;
  bool PngBuiltin = false;
  TelemetryStores Stores;
  KissReaderState Reader;
  ChannelRowTexts Rows;
};

}  // namespace tervalis
