#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ui/file_dialog.h"
#include "ui/form1.h"

namespace tervalis::test {

/// A TLMI-1 frame record with the given on-board time and raw words by slot (72 words).
std::string Tlm1Record(uint32_t obc_time, const std::vector<uint16_t>& words);
/// A TLM2-1 frame record (63 words, word i is slot 72 + i).
std::string Tlm2Record(uint32_t obc_time, const std::vector<uint16_t>& words);
/// A bulletin frame from the satellite to destination with the information field text.
std::string BulletinRecord(const std::string& destination, const std::string& text);
/// A capture-tool timestamp record.
std::string Timestamp(const std::string& text);
/// 72 (or 63) words, all zero except the given slot.
std::vector<uint16_t> Words(int count, int first_slot,
                            std::initializer_list<std::pair<int, uint16_t>> set);

/// A WOD file: header, slot list, then records of n signed words.
std::string WodFile(int32_t start, int32_t end, int16_t sample, const std::vector<uint8_t>& slots,
                    const std::vector<std::vector<int16_t>>& records);

/// Writes bytes to a file; returns its path.
QString WriteFile(const QString& path, const std::string& bytes);

/// An Open dialog that answers from a script and remembers the filters it was shown.
class ScriptedDialog : public FileDialog {
 public:
  QString GetOpenFileName(QWidget* /*parent*/, const QString& qt_filter) override {
    filters.append(qt_filter);
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<QString> answers;
  QStringList filters;
};

/// The main window with its drawing hooks recorded, and what the panel showed when each ran.
class RecordingForm : public Form1 {
 public:
  using Form1::Form1;
  std::vector<std::string> calls;

 protected:
  void PlotChannel(int slot) override { Record("PlotChannel " + std::to_string(slot)); }
  void PlotWodQuad() override { Record("PlotWodQuad"); }
  void PlotWodTriple() override { Record("PlotWodTriple"); }

 private:
  void Record(const std::string& what);
};

}  // namespace tervalis::test
