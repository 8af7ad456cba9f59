#pragma once

#include <array>

// The environment the widget tests run in and the end-to-end tests start the
// program with, whatever the caller's: a window is then laid out, scaled and
// styled the same on every machine, and a test that clicks a point of it
// clicks the control it means.
namespace toolkit_environment {

// Removed: what scales the window or its fonts, picks a platform theme or a
// widget style, or lets the toolkit guess a desktop's theme.
inline constexpr std::array kRemoved = {
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_USE_PHYSICAL_DPI",
    "QT_DEVICE_PIXEL_RATIO",
    "QT_FONT_DPI",
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    "KDE_FULL_SESSION",
    "GNOME_DESKTOP_SESSION_ID",
};

// Set, name and value: one locale for every category.
inline constexpr std::array<std::array<const char*, 2>, 1> kSet = {{{"LC_ALL", "C.UTF-8"}}};

}  // namespace toolkit_environment
