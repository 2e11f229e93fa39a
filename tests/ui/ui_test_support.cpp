#include "ui_test_support.h"

#include <QFile>
#include <QLineEdit>

#include "capture/kiss_writer.h"
#include "model/channel_slot.h"

namespace tervalis::test {
namespace {

const Ax25Address kSatellite{"QTV7", 1};

std::string TelemetryRecordBytes(const char* callsign, uint32_t obc_time,
                                 const std::vector<uint16_t>& words) {
  const std::string info = EncodeTelemetryInfo(obc_time, words);
  return EncodeKissRecord(0, EncodeAx25Frame({callsign, 1}, kSatellite, {}, info));
}

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Tlm1Record(uint32_t obc_time, const std::vector<uint16_t>& words) {
  return TelemetryRecordBytes("TLMI", obc_time, words);
}

std::string Tlm2Record(uint32_t obc_time, const std::vector<uint16_t>& words) {
  return TelemetryRecordBytes("TLM2", obc_time, words);
}

std::string BulletinRecord(const std::string& destination, const std::string& text) {
  return EncodeKissRecord(0, EncodeAx25Frame({destination, 0}, kSatellite, {}, text));
}

std::string Timestamp(const std::string& text) { return EncodeTimestampRecord(text); }

std::vector<uint16_t> Words(int count, int first_slot,
                            std::initializer_list<std::pair<int, uint16_t>> set) {
  std::vector<uint16_t> words(static_cast<size_t>(count), 0);
  for (const auto& [slot, raw] : set) words[static_cast<size_t>(slot - first_slot)] = raw;
  return words;
}

std::string WodFile(int32_t start, int32_t end, int16_t sample, const std::vector<uint8_t>& slots,
                    const std::vector<std::vector<int16_t>>& records) {
  std::string out;
  PutLe(out, static_cast<uint32_t>(start), 4);
  PutLe(out, static_cast<uint32_t>(end), 4);
  PutLe(out, static_cast<uint16_t>(sample), 2);
  out += static_cast<char>(slots.size());
  for (uint8_t s : slots) out += static_cast<char>(s);
  for (const auto& record : records) {
    for (int16_t word : record) PutLe(out, static_cast<uint16_t>(word), 2);
  }
  return out;
}

QString WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  return path;
}

void RecordingForm::Record(const std::string& what) {
  std::string highlighted = "none";
  for (int s = 0; s < kSlotCount; ++s) {
    QLineEdit* box = Text1(s);
    if (box != nullptr && box->palette().color(QPalette::Base) == QColor(255, 255, 192)) {
      highlighted = std::to_string(s);
    }
  }
  calls.push_back(what + " [" + Text2()->text().toStdString() + "] hl " + highlighted);
}

}  // namespace tervalis::test
