// The value boxes and the record counter show their whole text, however wide.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <array>
#include <map>
#include <memory>
#include <tuple>

#include "model/calibration.h"
#include "model/channel_catalogue.h"
#include "model/channel_slot.h"
#include "ui/form1.h"
#include "ui/record_scroll_bar.h"

namespace tervalis {
namespace {

// Raw ranges: capture words are unsigned, WOD samples signed.
constexpr int kCaptureLow = 0;
constexpr int kCaptureHigh = 65535;
constexpr int kWodLow = -32768;
constexpr int kWodHigh = 32767;
// A WOD file's slot list can name any slot a byte holds.
constexpr int kNameableSlots = 256;

// The pixels in which a line edit lays out its text: the contents rectangle inside its frame,
// less its text margins and the 2 pixels QLineEdit keeps free on each side of the text.
int TextRoom(const QLineEdit& box) {
  QStyleOptionFrame option;
  option.initFrom(&box);
  option.rect = box.rect();
  option.lineWidth =
      box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
  const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
  return contents.width() - box.textMargins().left() - box.textMargins().right() - 2 * 2;
}

void ExpectWhole(const QLineEdit& box) {
  EXPECT_LE(QFontMetrics(box.font()).horizontalAdvance(box.text()), TextRoom(box))
      << box.objectName().toStdString() << " \"" << box.text().toStdString() << "\" in "
      << box.font().pointSizeF() << " pt";
}

struct Widest {
  double value = 0;
  std::string text;  // with a decimal point
  int pixels = -1;
};

// The widest text that the calibration of slot `calibrated` gives in format over the raw counts
// low to high. Texts are ranked by the sum of their characters' advances, which for digits and
// signs is their width; every text of a format has the same one decimal separator, so the
// ranking holds for a comma as well.
Widest WidestText(int calibrated, ValueFormat format, int low, int high,
                  const QFontMetrics& metrics) {
  std::array<int, 128> advance{};
  for (char c : std::string("0123456789-.")) advance[c] = metrics.horizontalAdvance(QChar(c));
  Widest best;
  for (int raw = low; raw <= high; ++raw) {
    const double value = Calibrate(calibrated, raw);
    const std::optional<std::string> text = FormatValue(value, format, '.');
    if (!text) continue;
    int pixels = 0;
    for (char c : *text) pixels += advance[static_cast<unsigned char>(c) & 0x7F];
    if (pixels > best.pixels) best = {value, *text, pixels};
  }
  return best;
}

class ValueBoxTest : public ::testing::TestWithParam<QLocale> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Form1Options options;
    options.program_dir = dir_.path();
    options.locale = GetParam();
    form_ = std::make_unique<Form1>(options);
  }

  QTemporaryDir dir_;
  std::unique_ptr<Form1> form_;
};

TEST_P(ValueBoxTest, WidestTextOfEverySlotShowsWhole) {
  const QFontMetrics metrics(form_->Text1(3)->font());
  // Slots share their widest text when they share a calibration, a format and a raw range; the
  // search over every raw count is made once for both decimal separators.
  static std::map<std::tuple<int, ValueFormat, int>, Widest> known;
  auto widest = [&](int calibrated, ValueFormat format, int low, int high) {
    const auto key = std::make_tuple(detail::kCalibrationRow[calibrated], format, low);
    auto it = known.find(key);
    if (it == known.end()) {
      it = known.emplace(key, WidestText(calibrated, format, low, high, metrics)).first;
    }
    return it->second;
  };

  TelemetryStores& stores = form_->State().Stores;
  stores.Tlm1Count = stores.Tlm2Count = stores.WodCount = 1;
  std::map<int, QString> expected;
  for (int s = 0; s < kSlotCount; ++s) {
    const ValueFormat format = FormatOfSlot(s);
    const StoreKind kind = StoreOfSlot(s);
    if (form_->Text1(s) == nullptr || kind == StoreKind::kNone || format == ValueFormat::kNone) {
      continue;
    }
    Widest w;
    if (kind == StoreKind::kWod) {
      // A WOD column is calibrated as the slot that the file names for it.
      for (int named = 0; named < kNameableSlots; ++named) {
        const Widest candidate = widest(named, format, kWodLow, kWodHigh);
        if (candidate.pixels > w.pixels) w = candidate;
      }
    } else {
      w = widest(s, format, kCaptureLow, kCaptureHigh);
    }
    ASSERT_FALSE(w.text.empty()) << s;
    TelemetryStore& store = kind == StoreKind::kTlm1   ? stores.Tlm1Store
                            : kind == StoreKind::kTlm2 ? stores.Tlm2Store
                                                       : stores.WodStore;
    store.At(1)->Values[ValueIndexOfSlot(s)] = w.value;
    expected[s] = QString::fromStdString(w.text).replace('.', GetParam().decimalPoint());
  }

  form_->ShowRecord(1);
  for (const auto& [slot, text] : expected) {
    const QLineEdit& box = *form_->Text1(slot);
    EXPECT_EQ(box.text().toStdString(), text.toStdString()) << slot;
    ExpectWhole(box);
  }
  // The thermistor polynomial runs far out at the ends of the raw range.
  EXPECT_EQ(expected[38].size(), 15) << expected[38].toStdString();
}

TEST_P(ValueBoxTest, ARecordOfOrdinaryValuesShowsWhole) {
  // PDB Data of the sample pass's first record, and values of every width up to it.
  TelemetryStores& stores = form_->State().Stores;
  stores.Tlm1Count = 1;
  const double values[] = {54970, 59986, 4970, 123.456, -12.5, 0};
  for (size_t i = 0; i < std::size(values); ++i) {
    stores.Tlm1Store.At(1)->Values[30] = values[i];
    form_->ShowRecord(1);
    ExpectWhole(*form_->Text1(30));
  }
  EXPECT_EQ(form_->Text1(30)->text(), "0" + GetParam().decimalPoint() + "00");
  EXPECT_EQ(form_->Text1(30)->font(), form_->Text1(31)->font())
      << "a text that fits again gets the row font back";
}

INSTANTIATE_TEST_SUITE_P(DecimalPointAndComma, ValueBoxTest,
                         ::testing::Values(QLocale(QLocale::English, QLocale::UnitedStates),
                                           QLocale(QLocale::German, QLocale::Germany)),
                         [](const ::testing::TestParamInfo<QLocale>& info) {
                           return info.param.decimalPoint() == "," ? "Comma" : "Point";
                         });

TEST(RecordCounterTest, WidestCountsShowWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Form1Options options;
  options.program_dir = dir.path();
  options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  Form1 form(options);
  struct Case {
    int cursor;
    int64_t count;
    const char* text;
  };
  // The longest texts the counter can get: it grows over the status line to show them whole.
  const Case cases[] = {
      {1, 0, "TLMI-1: no records in this file"},
      {1000, 500, "TLMI-1: 500 records; #1000 is not in this file"},
      {1000, 84206, "#1000 of 84,206: the first 1,000 are shown"},
      {1000, 99999999, "#1000 of 99,999,999: the first 1,000 are shown"},
      {2, 7, "#2 / 7"},
  };
  for (const Case& c : cases) {
    form.State().Stores.Tlm1Count = c.count;
    form.HScroll1()->SetValue(c.cursor == 1 ? 2 : 1);
    form.HScroll1()->SetValue(c.cursor);
    EXPECT_EQ(form.Text2()->text(), c.text);
    ExpectWhole(*form.Text2());
    // The box grows for its text rather than shrinking the type.
    EXPECT_EQ(form.Text2()->font().pointSizeF(), form.Text4()->font().pointSizeF()) << c.text;
  }
}

}  // namespace
}  // namespace tervalis
