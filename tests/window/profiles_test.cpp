// Each program's window unit against the program's own description: its
// caption the program's name, a selector entry per choice naming the digits
// the engine writes for it, START bound to the program's engine, the about
// text under the program's name and version.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "agm/driver.h"
#include "apps/noxel/noxel_p.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "apps/programs.h"
#include "arctan/combine.h"

namespace {

// "１３万桁" → 13: the count of ten thousands an entry names; -1 when it is
// no full-width number followed by "万桁".
int TenThousandsNamed(const std::string& entry) {
  const QString text = QString::fromStdString(entry);
  int value = 0;
  qsizetype i = 0;
  for (; i < text.size() && text[i] >= QChar(0xFF10) && text[i] <= QChar(0xFF19); ++i) {
    value = 10 * value + (text[i].unicode() - 0xFF10);
  }
  return i > 0 && text.mid(i) == QString::fromUtf8("万桁") ? value : -1;
}

TEST(Profiles, EachProgramsWindowFollowsItsDescription) {
  struct Case {
    const window::FormProfile& profile;
    const apps::Program& program;
    run::RunHandler engine;
  } cases[] = {
      {noxel::Profile(), apps::NoxelProgram(), &arctan::Button1Click},
      {noxel2m::Profile(), apps::Noxel2mProgram(), &agm::Button1Click},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.name);
    EXPECT_EQ(c.profile.caption, c.program.name);
    EXPECT_EQ(c.profile.run, c.engine);
    EXPECT_EQ(c.program.start, c.engine);
    // The name is followed by two blanks and the version, then a line end.
    EXPECT_EQ(c.profile.aboutText.rfind(std::string(c.program.name) + "  Ver.1.10\n", 0), 0u) << c.profile.aboutText;
    // Entry i names the decimals that choice i writes after "3.", in whole
    // ten thousands; one entry for every choice there is.
    std::size_t choices = 0;
    while (choices < 100 && c.program.exactPrefix(static_cast<int>(choices)).fileSize > 0) ++choices;
    ASSERT_EQ(c.profile.entries.size(), choices);
    for (std::size_t i = 0; i < choices; ++i) {
      const int decimals = c.program.exactPrefix(static_cast<int>(i)).fileSize - 2;
      EXPECT_EQ(TenThousandsNamed(c.profile.entries[i]), decimals / 10'000) << c.profile.entries[i];
    }
    // The window's digit check, results and stability test are the program's.
    EXPECT_TRUE(c.profile.check);
    EXPECT_TRUE(c.profile.record);
    EXPECT_TRUE(c.profile.openStabilityTest);
  }
}

}  // namespace
