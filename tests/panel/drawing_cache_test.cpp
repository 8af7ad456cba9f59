// A long session changes the origin-type list's face with every change of
// drive method. The style caches its drawings under the identity of the
// palette drawn with, so that identity must not be new with every change.
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QTest>
#include <set>

#include "panel/face_list.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

// Notes the identity of every palette a list is drawn with.
class PaletteWatch final : public QProxyStyle {
 public:
  PaletteWatch() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    if (control == CC_ComboBox) identities.insert(option->palette.cacheKey());
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

  mutable std::set<qint64> identities;
};

class DrawingCache : public PanelFixture {
 protected:
  PaletteWatch watch;
};

TEST_F(DrawingCache, FaceChangesDrawTheOriginTypeListWithFewPaletteIdentities) {
  attachController();
  createLoaded();
  panel->cmbOrg->setStyle(&watch);
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  for (int round = 0; round < 50; ++round) {
    for (int index : {2, 1, 0}) {  // the list's face changes twice
      QTest::mouseClick(panel->optMoveStyle[static_cast<std::size_t>(index)], Qt::LeftButton);
      panel->repaint();
    }
  }
  EXPECT_FALSE(watch.identities.empty());
  EXPECT_LE(watch.identities.size(), FaceList::kKeptPalettes);
  panel->cmbOrg->setStyle(nullptr);
}

}  // namespace
}  // namespace panel::testing
