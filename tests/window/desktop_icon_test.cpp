// The window icon: the icon theme's where it has one, else the copy compiled
// into the program (this binary links Noxel's and Noxel-2M's).
#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "platform/application.h"

namespace {

std::vector<int> Sizes(const QIcon& icon) {
  std::vector<int> sides;
  for (const QSize& size : icon.availableSizes()) {
    EXPECT_EQ(size.width(), size.height());
    sides.push_back(size.width());
  }
  std::sort(sides.begin(), sides.end());
  return sides;
}

// The theme an X11 session without a desktop's own theme has (the offscreen
// platform names none); search paths and theme name restored afterwards.
class DesktopIconTest : public testing::Test {
 protected:
  void SetUp() override { QIcon::setThemeName("hicolor"); }
  void TearDown() override {
    QIcon::setThemeSearchPaths(paths_);
    QIcon::setThemeName(theme_);
  }

 private:
  QStringList paths_ = QIcon::themeSearchPaths();
  QString theme_ = QIcon::themeName();
};

TEST_F(DesktopIconTest, CompiledInSizesWhereNoThemeHasTheIcon) {
  QTemporaryDir empty;
  QIcon::setThemeSearchPaths({empty.path()});
  for (const char* id : {"io.github.noxel.Noxel", "io.github.noxel.Noxel2M"}) {
    const QIcon icon = platform::DesktopIcon(id);
    EXPECT_EQ(Sizes(icon), (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256})) << id;
    // Drawn, not blank: the corners are clear, the middle is not.
    const QImage image = icon.pixmap(48, 48).toImage();
    ASSERT_EQ(image.size(), QSize(48, 48)) << id;
    int opaque = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(opaque, 48 * 48 / 10) << id;
  }
  EXPECT_TRUE(platform::DesktopIcon("io.github.noxel.Unknown").isNull());
}

TEST_F(DesktopIconTest, TheThemesIconWhereItHasOne) {
  // A hicolor theme with the icon at one size no compiled-in copy has.
  QTemporaryDir themes;
  const QDir root(themes.path());
  ASSERT_TRUE(root.mkpath("hicolor/20x20/apps"));
  QFile index(root.filePath("hicolor/index.theme"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("[Icon Theme]\nName=Hicolor\nDirectories=20x20/apps\n\n[20x20/apps]\nSize=20\nType=Fixed\n");
  index.close();
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(root.filePath("hicolor/20x20/apps/io.github.noxel.Noxel.png")));
  QIcon::setThemeSearchPaths({themes.path()});
  EXPECT_EQ(Sizes(platform::DesktopIcon("io.github.noxel.Noxel")), std::vector<int>{20});
  // The other program's icon is not in it: its own copy.
  EXPECT_EQ(Sizes(platform::DesktopIcon("io.github.noxel.Noxel2M")).size(), 8u);
}

}  // namespace
