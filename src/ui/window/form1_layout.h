#pragma once

#include <cstddef>
#include <vector>

namespace tervalis {

/// Where a channel row lives on the window.
enum class RowHost {
  kTlm1Page,   ///< tab "TLMI-1"
  kTlm2Page,   ///< tab "TLM2-1"
  kWodPage,    ///< tab "WOD"
  kOffWindow,  ///< on the window, right of its client area: exists, never shows
};

/// One channel row: its slot and the (left, top) of its row in twips, relative to the tab
/// control for the pages and to the client area for the off-window rows.
struct RowPlace {
  int slot;
  int left;
  int top;
  RowHost host;
};

/// A control's rectangle in twips.
struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

namespace layout {

inline constexpr int kClientWidth = 10665;
inline constexpr int kClientHeight = 11055;
/// How much lower than the design the client area may get: the channel graph gives up this much
/// of its height, so the window fits a 1366x768 screen with a desktop panel.
inline constexpr int kClientShrink = 1800;
/// Of the height the client area gains over the design, the tab control takes this share (in
/// percent) and the channel graph the rest.
inline constexpr int kTabShareOfGrowth = 40;
inline constexpr int kRowFirstTop = 480;
inline constexpr int kRowStep = 240;
inline constexpr int kColumnLefts[3] = {120, 3600, 7080};
inline constexpr int kOffWindowLeft = 12720;
inline constexpr int kOffWindowColumnStep = 3480;
inline constexpr int kOffWindowRowsPerColumn = 20;

// The four controls of a row, relative to the row's left edge and top.
inline constexpr TwipsRect kOption1{0, 0, 255, 255};
inline constexpr TwipsRect kLabel1{240, 0, 1455, 255};
inline constexpr TwipsRect kText1{1800, 0, 735, 285};
inline constexpr TwipsRect kLabel2{2640, 0, 615, 255};

inline constexpr TwipsRect kSSTab1{120, 0, 10455, 5415};
inline constexpr TwipsRect kLogBox{120, 360, 10215, 4935};
inline constexpr TwipsRect kList1{120, 3600, 3015, 1620};
inline constexpr TwipsRect kMSChart2{3240, 480, 7095, 4815};
inline constexpr TwipsRect kLabel2Slot138{2760, 1200, 615, 255};
inline constexpr TwipsRect kText5{5640, 5520, 4575, 270};
inline constexpr TwipsRect kFrame1{120, 5760, 10455, 4695};
inline constexpr TwipsRect kMSChart1{120, 240, 10215, 4335};  // inside Frame1
inline constexpr TwipsRect kCheck1{9960, 4320, 375, 255};     // inside Frame1
inline constexpr TwipsRect kCommand1{120, 10560, 495, 315};
inline constexpr TwipsRect kText4{720, 10560, 7455, 285};
inline constexpr TwipsRect kText2{8160, 10560, 975, 285};
inline constexpr TwipsRect kHScroll1{9240, 10560, 1335, 375};
inline constexpr TwipsRect kCommand2{14280, 1080, 975, 435};
inline constexpr TwipsRect kCommand3{14280, 1680, 975, 375};

}  // namespace layout

/// Every channel row of the window, page by page, each page top to bottom.
const std::vector<RowPlace>& ChannelRowPlaces();

}  // namespace tervalis
