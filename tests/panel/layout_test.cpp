// The window and its controls as laid out: rectangles, captions, kinds, tab
// order, colours by role, and that no caption or list item is cut off.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextEdit>

#include "controller/command_set.h"
#include "panel/message_box.h"
#include "panel/move_button.h"
#include "panel/twips.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

struct ControlRow {
  const char* name;
  const char* kind;              // class name
  const char* parent;            // object name of the parent
  const char* caption;           // text, title or (for text boxes) design-time contents
  int left, top, width, height;  // twips
};

// Captions as they stand before the start-up.
const ControlRow kControls[] = {
    {"Frame1", "QGroupBox", "T55T65Control", "Controller setting", 120, 120, 2895, 1695},
    {"Frame2", "QGroupBox", "T55T65Control", "Driving speed setting", 120, 1920, 2895, 1575},
    {"Frame3", "QGroupBox", "T55T65Control", "Driving method setting", 120, 3600, 2895, 1455},
    {"Label11", "QLabel", "T55T65Control", "Position", 3120, 3000, 735, 255},
    {"txtPosition", "QLineEdit", "T55T65Control", "", 4080, 2985, 1215, 270},
    {"Label12", "QLabel", "T55T65Control", "Status", 3120, 3600, 495, 255},
    {"txtStatus", "QTextEdit", "T55T65Control", "", 3840, 3480, 2775, 615},
    {"btnClose", "QPushButton", "T55T65Control", "Close", 5280, 240, 1335, 375},
    {"btnSetPosition", "QPushButton", "T55T65Control", "Position setting", 5400, 2760, 1215, 495},
    {"btnMove(1)", "panel::MoveButton", "T55T65Control", "<<<", 3120, 4200, 1215, 855},
    {"btnStop", "QPushButton", "T55T65Control", "STOP", 4320, 4200, 1095, 855},
    {"btnMove(0)", "panel::MoveButton", "T55T65Control", ">>>", 5400, 4200, 1215, 855},
    {"Label1", "QLabel", "Frame1", "Board number", 120, 240, 1335, 255},
    {"cmbBoardNumber", "QComboBox", "Frame1", "", 1440, 240, 1335, 300},
    {"Label2", "QLabel", "Frame1", "GP-IB Address", 120, 720, 1215, 255},
    {"cmbAddress", "QComboBox", "Frame1", "", 1440, 720, 1335, 300},
    {"Label3", "QLabel", "Frame1", "Axis", 120, 1200, 855, 255},
    {"cmbAxis", "QComboBox", "Frame1", "", 1440, 1200, 1335, 300},
    {"Label4", "QLabel", "Frame2", "Initial speed", 120, 360, 1095, 255},
    {"txtLSpeed", "QLineEdit", "Frame2", "", 1320, 360, 1095, 270},
    {"Label8", "QLabel", "Frame2", "pps", 2520, 480, 255, 255},
    {"Label5", "QLabel", "Frame2", "Acceleration", 120, 720, 1215, 255},
    {"txtRate", "QLineEdit", "Frame2", "", 1320, 720, 1095, 270},
    {"Label6", "QLabel", "Frame2", "Driving speed", 120, 1080, 1095, 255},
    {"txtSpeed", "QLineEdit", "Frame2", "", 1320, 1080, 1095, 270},
    {"Label9", "QLabel", "Frame2", "pps", 2520, 1200, 255, 255},
    {"optMoveStyle(0)", "QRadioButton", "Frame3", "Continuous movement", 120, 240, 2175, 255},
    {"optMoveStyle(1)", "QRadioButton", "Frame3", "Step movement", 120, 600, 1575, 255},
    {"txtStep", "QLineEdit", "Frame3", "", 1680, 600, 615, 270},
    {"Label10", "QLabel", "Frame3", "pulse", 2290, 720, 495, 255},
    {"optMoveStyle(2)", "QRadioButton", "Frame3", "Origin reversion", 120, 960, 1575, 255},
    {"cmbOrg", "panel::FaceList", "Frame3", "", 1680, 960, 1095, 315},
};

QString caption(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* t = qobject_cast<const QTextEdit*>(w)) return t->toPlainText();
  return {};
}

class Layout : public PanelFixture {};

TEST_F(Layout, EveryControlSitsAtItsRectangleWithItsCaptionAndKind) {
  create();
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    auto* w = panel->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
    EXPECT_EQ(w->geometry(), TwipsRect(row.left, row.top, row.width, row.height));
    EXPECT_EQ(caption(w), row.caption);
  }
}

TEST_F(Layout, WindowHasItsCaptionFixedSizePositionAndBorder) {
  create();
  EXPECT_EQ(panel->windowTitle(), "T55/T65Controller sample program");
  EXPECT_EQ(panel->geometry(), QRect(237, 238, 450, 343));
  EXPECT_EQ(panel->minimumSize(), QSize(450, 343));
  EXPECT_EQ(panel->maximumSize(), QSize(450, 343));
  const Qt::WindowFlags flags = panel->windowFlags();
  // No task-bar button: a tool window, or on Windows a window given a hidden
  // owner (window_kind.h).
#ifdef Q_OS_WIN
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
#else
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
#endif
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(panel->font().pointSize(), kPanelFontPointSize);
  EXPECT_EQ(panel->font().family(), PanelFont().family());
}

TEST_F(Layout, ListsOfferTheirItemsWithItemNumbersAndSelectionOnly) {
  create();
  struct ListRow {
    QComboBox* list;
    QStringList items;
    int firstNumber;
  };
  QStringList addresses;
  for (int a = 0; a < 32; ++a) addresses << QString::number(a);
  const ListRow rows[] = {
      {panel->cmbBoardNumber, {"0", "1", "2", "3", "4", "5"}, 0},
      {panel->cmbAddress, addresses, 0},
      {panel->cmbAxis, {"Axis1(X)", "Axis2(Y)", "Axis3(Z)", "Axis4(W)"}, 1},
      {panel->cmbOrg, {"ORG 1", "ORG 2", "ORG 3", "ORG 4"}, 0},
  };
  for (const ListRow& r : rows) {
    SCOPED_TRACE(r.list->objectName().toStdString());
    EXPECT_FALSE(r.list->isEditable());
    EXPECT_EQ(r.list->currentIndex(), -1);  // nothing selected before the start-up
    ASSERT_EQ(r.list->count(), r.items.size());
    for (int i = 0; i < r.list->count(); ++i) {
      EXPECT_EQ(r.list->itemText(i), r.items[i]);
      EXPECT_EQ(r.list->itemData(i).toInt(), r.firstNumber + i);
    }
  }
}

TEST_F(Layout, TabOrderAndFocusOnTheMinusButtonAtOpen) {
  attachController();
  createLoaded();
  panel->show();
  EXPECT_EQ(panel->focusWidget(), panel->btnMove[1]);

  const std::vector<std::string> expected = {
      "btnMove(1)",      "btnStop",         "btnMove(0)",      "btnSetPosition", "btnClose",
      "optMoveStyle(0)", "optMoveStyle(1)", "optMoveStyle(2)", "txtStep",        "txtLSpeed",
      "txtRate",         "txtSpeed",        "cmbOrg",          "cmbBoardNumber", "cmbAddress",
      "cmbAxis",         "txtPosition",     "txtStatus"};
  std::vector<std::string> order;
  QWidget* w = panel->btnMove[1];
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().startsWith(QLatin1String("qt_")) &&
        !w->objectName().isEmpty()) {
      order.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  } while (w != panel->btnMove[1] && order.size() < 100);
  EXPECT_EQ(order, expected);

  for (const char* name : {"Frame1", "Label1", "Label11", "Label12"}) {
    EXPECT_FALSE(panel->findChild<QWidget*>(name)->focusPolicy() & Qt::TabFocus) << name;
  }
}

TEST_F(Layout, ColoursComeFromThePaletteByRoleAndFollowItsChanges) {
  create().load();
  const QPalette original = QApplication::palette();
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "after a palette change" : "at start");
    if (changed) {
      QPalette p = original;
      p.setColor(QPalette::Button, QColor(10, 20, 30));
      p.setColor(QPalette::Base, QColor(200, 210, 220));
      QApplication::setPalette(p);
      // What the running event loop delivers on a change of the desktop's scheme.
      QEvent event(QEvent::ApplicationPaletteChange);
      QApplication::sendEvent(panel.get(), &event);
    }
    const QColor face = QApplication::palette().color(QPalette::Button);
    const QColor window = QApplication::palette().color(QPalette::Base);
    EXPECT_EQ(panel->palette().color(QPalette::Window), face);
    EXPECT_EQ(panel->txtPosition->palette().color(QPalette::Base), face);
    EXPECT_EQ(panel->txtStatus->palette().color(QPalette::Base), face);
    EXPECT_EQ(panel->txtStep->palette().color(QPalette::Base), face);
    EXPECT_EQ(panel->cmbOrg->palette().color(QPalette::Button), face);
    EXPECT_EQ(panel->txtLSpeed->palette().color(QPalette::Base), window);
    EXPECT_EQ(panel->txtSpeed->palette().color(QPalette::Base), window);
  }
  QApplication::setPalette(original);
}

TEST_F(Layout, DisplaysAreReadOnlyAndAligned) {
  create();
  EXPECT_TRUE(panel->txtPosition->isReadOnly());
  EXPECT_TRUE(panel->txtStatus->isReadOnly());
  EXPECT_TRUE(panel->txtPosition->alignment() & Qt::AlignRight);
  EXPECT_TRUE(panel->txtStatus->document()->defaultTextOption().alignment() & Qt::AlignHCenter);
  for (QLineEdit* e : {panel->txtLSpeed, panel->txtRate, panel->txtSpeed, panel->txtStep}) {
    EXPECT_FALSE(e->isReadOnly());
    EXPECT_TRUE(e->alignment() & Qt::AlignRight) << e->objectName().toStdString();
  }
}

// --- nothing cut off -------------------------------------------------------

// Width of the text as drawn, ink included.
int inkWidth(const QFontMetrics& m, const QString& text) {
  return std::max(m.horizontalAdvance(text), m.boundingRect(text).right() + 1);
}

QRect contentsRect(const QWidget* w, QStyle::SubElement element) {
  QStyleOptionButton option;
  option.initFrom(w);
  option.rect = w->rect();
  option.text = qobject_cast<const QAbstractButton*>(w)->text();
  return w->style()->subElementRect(element, &option, w);
}

TEST_F(Layout, NoCaptionListItemOrStatusTextIsCutOff) {
  attachController();
  create().load();
  panel->show();
  std::vector<std::string> cut;
  auto check = [&cut](const QWidget* w, const QString& text, int width, int height) {
    const QFontMetrics m(w->font());
    if (inkWidth(m, text) > width || m.height() > height) {
      cut.push_back(w->objectName().toStdString() + ": \"" + text.toStdString() + "\" needs " +
                    std::to_string(inkWidth(m, text)) + "x" + std::to_string(m.height()) +
                    ", has " + std::to_string(width) + "x" + std::to_string(height));
    }
  };

  for (QLabel* l : panel->findChildren<QLabel*>()) check(l, l->text(), l->width(), l->height());
  for (QGroupBox* g : panel->findChildren<QGroupBox*>()) {
    check(g, g->title(), g->width() - 16, g->height());
  }
  for (QRadioButton* o : panel->optMoveStyle) {
    const QRect r = contentsRect(o, QStyle::SE_RadioButtonContents);
    check(o, o->text(), r.width(), o->height());
  }
  std::vector<QPushButton*> buttons = {panel->btnClose, panel->btnSetPosition, panel->btnStop,
                                       panel->btnMove[0], panel->btnMove[1]};
  const QStringList moveCaptions = {"<<< (-)", "(+) >>>", "Origin GO"};
  for (QPushButton* b : buttons) {
    const QRect r = contentsRect(b, QStyle::SE_PushButtonContents);
    const QStringList texts =
        qobject_cast<MoveButton*>(b) != nullptr ? moveCaptions : QStringList{b->text()};
    for (const QString& t : texts) check(b, t, r.width(), r.height());
  }
  for (QComboBox* c : {panel->cmbBoardNumber, panel->cmbAddress, panel->cmbAxis, panel->cmbOrg}) {
    QStyleOptionComboBox option;
    option.initFrom(c);
    option.rect = c->rect();
    option.editable = false;
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
    for (int i = 0; i < c->count(); ++i) check(c, c->itemText(i), field.width(), field.height());
  }
  check(panel->txtPosition, "-9999999", panel->txtPosition->width() - 6,
        panel->txtPosition->height() - 2);

  // Every text the Status box can show fits without scrolling.
  std::vector<std::string> statusTexts = {
      "GPIB transmission error has occurred.", "GPIB receiving error has occurred.",
      "GPIB board is not found.", "GPIB connection error", "The device is not found."};
  for (int b0 : {0x00, 0x08, 0x10, 0x18, 0x40, 0x80}) {
    for (int b1 : {0x00, 0x80}) {
      statusTexts.push_back(
          controller::DecodeStatus(static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1)));
    }
  }
  QTextEdit* box = panel->txtStatus;
  for (const std::string& text : statusTexts) {
    box->setPlainText(QString::fromStdString(text));
    box->document()->setTextWidth(box->viewport()->width());
    if (box->document()->size().height() > box->viewport()->height()) {
      cut.push_back("txtStatus: \"" + text + "\" needs " +
                    std::to_string(box->document()->size().height()) + " px");
    }
  }
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

// The columns, 2 pixels or more inside the image's edges (inside an
// entry's frame), in which the image has ink (dark pixels).
int inkColumns(const QImage& image) {
  int left = image.width();
  int right = -1;
  for (int y = 3; y < image.height() - 3; ++y) {
    for (int x = 2; x < image.width() - 2; ++x) {
      if (qGray(image.pixel(x, y)) >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return right < left ? 0 : right - left + 1;
}

// The ink columns of `text` drawn whole in `font`, black on white.
int inkColumns(const QFont& font, const QString& text) {
  const QFontMetrics metrics(font);
  QImage image(metrics.horizontalAdvance(text) + 20, metrics.height() + 8, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(10, 4 + metrics.ascent(), text);
  painter.end();
  return inkColumns(image);
}

// An entry shows its longest text whole: the ink drawn spans the text's whole
// width (a text too long is scrolled and cut to what the entry has room for).
TEST_F(Layout, EveryEntryShowsItsLongestValueWhole) {
  attachController();
  create().load();
  panel->show();
  panel->optMoveStyle[1]->setChecked(true);  // the step entry enabled
  struct Row {
    QLineEdit* entry;
    const char* text;
  };
  const Row rows[] = {{panel->txtStep, "9999999"}, {panel->txtLSpeed, "9999"},
                      {panel->txtRate, "9999"},    {panel->txtSpeed, "240000"},
                      {panel->txtPosition, "-9999999"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.entry->objectName().toStdString());
    const QString text = QString::fromLatin1(r.text);
    r.entry->setText(text);
    r.entry->setCursorPosition(0);
    const int whole = inkColumns(r.entry->font(), text);
    EXPECT_GE(inkColumns(r.entry->grab().toImage()), whole);
    r.entry->setCursorPosition(static_cast<int>(text.size()));
    EXPECT_GE(inkColumns(r.entry->grab().toImage()), whole);
  }
  // Its rectangle is the given one; the letters are narrowed, not enlarged.
  EXPECT_EQ(panel->txtStep->geometry(), TwipsRect(1680, 600, 615, 270));
  EXPECT_EQ(panel->txtStep->font().pointSize(), kPanelFontPointSize);
  EXPECT_EQ(panel->txtStep->font().family(), PanelFont().family());
}

}  // namespace
}  // namespace panel::testing
