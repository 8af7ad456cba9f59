#pragma once

#include <QFont>
#include <QString>
#include <functional>

class QWidget;

namespace panel {

// The application's title: the main window's caption and the caption of every
// message box.
inline constexpr char kApplicationTitle[] = "T55/T65Controller sample program";

// The font of both windows and of the message boxes: the toolkit's default
// family at the size whose captions fit the rectangles. Those were drawn for an
// 8-point face narrower than the usual default families here (DejaVu Sans):
// at 8 pt "Step movement", "Driving speed", "Status" and "pps" would be cut
// off, at 7 pt every caption fits.
inline constexpr int kPanelFontPointSize = 7;
QFont PanelFont();

// Shows `text` in a modal message box: the text alone, one OK button, no
// icon, the application's title as caption. Returns when it is dismissed.
void ShowMessage(QWidget* parent, const QString& text);

// Tests replace the modal box with a hook that records what would be shown.
// Returns the previous hook; an empty hook restores the real box.
using MessageHook = std::function<void(QWidget* parent, const QString& text)>;
MessageHook SetMessageHook(MessageHook hook);

}  // namespace panel
